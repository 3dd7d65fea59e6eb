// Many texts learnt in one library call leave exactly the bytes of an `A`
// run for each in turn: each text is a pass of its own (no character pair or
// line spans two texts, the header's average is the one each run's opening
// sets), whatever mix of short and long, plain and rough texts, and whether
// the base starts empty, sorted or unsorted. A text that fails stops the
// call there, the texts before it learnt, as the runs leave them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "nerith/nerith.h"
#include "support/run.h"
#include "support/snapshot.h"

using namespace testsupport;

namespace {

const std::string verse =
    "In the beginning God created the heaven and the earth.\n"
    "And the earth was without form, and void; and darkness was upon the face of the deep.\n";

std::string manywords(int n, int distinct) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "w" + std::to_string(i % distinct) + ((i % 11 == 10) ? "\n" : " ");
  return s + "\n";
}

// Texts in the order they are learnt, made when the test runs: every test
// process registers every case, and the long one is megabytes.
struct series {
  const char* name;
  std::vector<std::string> (*texts)();
  const char* before;  // learnt (and sorted, with S) before the series; none when empty
};

const std::vector<series>& cases() {
  static const std::vector<series> c = {
      {"repeats",
       [] { return std::vector<std::string>{verse, verse + "Gryphon and the earth\n", "the the the\nGryphon\n", verse}; },
       ""},
      {"edges",
       [] {
         return std::vector<std::string>{"no line end at the close: ab",
                                         "cd ef\n",
                                         "",
                                         "crlf\r\nand\rlone cr\n",
                                         std::string(900, 'q') + " x\n",
                                         manywords(450, 450),
                                         "  ,.;!?  \n--//\n\n",
                                         std::string("zero\0byte\n", 10),
                                         "ab"};
       },
       ""},
      {"onsorted", [] { return std::vector<std::string>{verse, "Basilisk earth heaven\n", manywords(300, 120)}; }, "S"},
      {"onunsorted", [] { return std::vector<std::string>{"Wyvern heaven\n", verse, manywords(300, 140)}; }, "A"},
      // A text long enough for the pass on threads, between short ones.
      {"long", [] { return std::vector<std::string>{verse, manywords(400000, 50000), "w7 w8 Gryphon\n", verse}; }, ""},
  };
  return c;
}

std::vector<std::string> writetexts(const scratch& s, const std::vector<std::string>& texts) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < texts.size(); ++i) {
    paths.push_back(s.path("t" + std::to_string(i) + ".txt"));
    writefile(paths.back(), texts[i]);
  }
  return paths;
}

// A new base "fz" in dir, with what the case learns before the series.
void newbase(const std::string& dir, const series& c) {
  ASSERT_EQ(run({"N", "fz"}, dir, "described\n").code, 0);
  if (!*c.before) return;
  writefile(dir + "/before.txt", verse + "Basilisk Wyvern heaven heaven\n" + manywords(200, 90));
  ASSERT_EQ(run({"A", "fz", "before.txt"}, dir).code, 0);
  if (std::string_view(c.before) == "S") {
    ASSERT_EQ(run({"S", "fz"}, dir).code, 0);
  }
}

dirbytes basefiles(const std::string& dir) {
  dirbytes all = snapshot(dir), base;
  for (const auto& [name, bytes] : all)
    if (name.rfind("fz.", 0) == 0) base[name] = bytes;
  return base;
}

void PrintTo(const series& c, std::ostream* os) { *os << c.name; }

class learnmany : public ::testing::TestWithParam<series> {};

TEST_P(learnmany, pathsInOneCallLeaveTheBytesOfARunForEach) {
  const series& c = GetParam();
  scratch bytool, bycall;
  const std::vector<std::string> texts = c.texts();
  const std::vector<std::string> toolpaths = writetexts(bytool, texts);
  const std::vector<std::string> callpaths = writetexts(bycall, texts);
  newbase(bytool.dir, c);
  newbase(bycall.dir, c);
  for (const std::string& p : toolpaths) ASSERT_EQ(run({"A", "fz", p}, bytool.dir).code, 0) << p;
  nerith::fuzzybase fb = nerith::fuzzybase::open(bycall.path("fz"), nerith::mode::readwrite);
  fb.learn(callpaths);
  fb.close();
  EXPECT_EQ(changes(basefiles(bytool.dir), basefiles(bycall.dir)), std::vector<std::string>{});
}

TEST_P(learnmany, textsInOneCallLeaveTheBytesOfARunForEach) {
  const series& c = GetParam();
  scratch bytool, bycall;
  const std::vector<std::string> texts = c.texts();
  const std::vector<std::string> toolpaths = writetexts(bytool, texts);
  newbase(bytool.dir, c);
  newbase(bycall.dir, c);
  for (const std::string& p : toolpaths) ASSERT_EQ(run({"A", "fz", p}, bytool.dir).code, 0) << p;
  std::vector<std::string_view> views(texts.begin(), texts.end());
  nerith::fuzzybase fb = nerith::fuzzybase::open(bycall.path("fz"), nerith::mode::readwrite);
  fb.learn_texts(views);
  fb.close();
  EXPECT_EQ(changes(basefiles(bytool.dir), basefiles(bycall.dir)), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(series, learnmany, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(learnmanyfailure, stopsAtTheTextThatFailsWithTheTextsBeforeItLearnt) {
  scratch bytool, bycall;
  const std::vector<std::string> texts = {verse, "Gryphon earth\n"};
  std::vector<std::string> toolpaths = writetexts(bytool, texts);
  std::vector<std::string> callpaths = writetexts(bycall, texts);
  toolpaths.push_back(bytool.path("missing.txt"));
  callpaths.push_back(bycall.path("missing.txt"));
  toolpaths.push_back(toolpaths[0]);
  callpaths.push_back(callpaths[0]);
  ASSERT_EQ(run({"N", "fz"}, bytool.dir, "described\n").code, 0);
  ASSERT_EQ(run({"N", "fz"}, bycall.dir, "described\n").code, 0);
  int failedwith = 0;
  for (const std::string& p : toolpaths) {
    const result r = run({"A", "fz", p}, bytool.dir);
    if (r.code == 0) continue;
    failedwith = r.code;
    break;
  }
  ASSERT_NE(failedwith, 0);
  nerith::fuzzybase fb = nerith::fuzzybase::open(bycall.path("fz"), nerith::mode::readwrite);
  size_t learnt = 99;
  try {
    fb.learn(callpaths, &learnt);
    ADD_FAILURE() << "a missing text was learnt";
  } catch (const nerith::error& e) {
    EXPECT_EQ(e.code(), failedwith);
  }
  EXPECT_EQ(learnt, 2u);
  fb.close();
  EXPECT_EQ(changes(basefiles(bytool.dir), basefiles(bycall.dir)), std::vector<std::string>{});
}

}  // namespace
