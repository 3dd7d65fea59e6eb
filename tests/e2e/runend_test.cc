// How a run ends when something outside the base gives way: memory that
// runs out while a text is learnt, a text cut short while it is read,
// standard output that cannot be written.
// Each is said on standard error with exit status 1, and the base is left
// closed and whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/faultrun.h"
#include "support/fzbuild.h"
#include "support/killrun.h"
#include "support/run.h"

namespace {

using testsupport::readfile;
using testsupport::result;
using testsupport::run;
using testsupport::runoptions;
using testsupport::runwith;
using testsupport::scratch;
using testsupport::writefile;

bool endswith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The words of the base's export, in no particular order.
std::set<std::string> exported(const scratch& s) {
  EXPECT_EQ(run({"O", "fz", "all.sdf"}, s.dir).code, 0);
  std::set<std::string> words;
  std::istringstream in(readfile(s.path("all.sdf")));
  std::string line;
  while (std::getline(in, line)) {
    // The words of these texts; the separators learnt beside them are not.
    std::string w = line.substr(1, line.find('"', 1) - 1);
    if (w.ends_with("^J")) w.resize(w.size() - 2);  // the line end, as the export writes it
    if (w.starts_with("w")) words.insert(w);
  }
  return words;
}

// --- Memory --------------------------------------------------------------------

TEST(outofmemory, a_growing_vocabulary_is_reported_and_leaves_a_prefix) {
  // Every word starts with w, so all go to one bucket, whose lookup table
  // must grow past 4 MiB after 262144 words; the test program refuses that.
  // The pass by blocks holds a block of a mebibyte and the words of a block,
  // which fit under that limit.
  scratch s;
  ASSERT_EQ(run({"N", "fz"}, s.dir, "big\n").code, 0);
  std::string text;
  std::vector<std::string> order;
  for (int i = 0; i < 300000; ++i) {
    order.push_back("w" + std::to_string(i));
    text += order.back() + (i % 10 == 9 ? "\n" : " ");
  }
  writefile(s.path("t.txt"), text);
  runoptions how;
  how.program = testsupport::faultbin();
  how.env = {"NERITH_FAULT_NEW_OVER=5242880"};
  result r = runwith({"A", "fz", "t.txt"}, s.dir, "", how);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Not enough memory for operation: " + std::string(std::strerror(ENOMEM)) + "\n");
  EXPECT_TRUE(endswith(r.out, "Fuzzybase closed\n")) << r.out.substr(r.out.size() - 200);
  EXPECT_EQ(r.out.find("Append operation completed."), std::string::npos);
  // What was stored are the text's first words, each once, and the base opens.
  const std::set<std::string> got = exported(s);
  ASSERT_GT(got.size(), 60000u);
  ASSERT_LT(got.size(), order.size());
  const std::set<std::string> prefix(order.begin(), order.begin() + static_cast<long>(got.size()));
  EXPECT_EQ(got, prefix);
}

TEST(outofmemory, under_an_address_space_limit_the_run_ends_with_a_message) {
#ifdef NERITH_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than any such limit";
#endif
  // The vocabulary outgrows 200 MB of address space: whichever request meets
  // the limit first, a table or a mapping, the run says so and ends with 1,
  // never by an abort, and the base opens afterwards.
  scratch s;
  ASSERT_EQ(run({"N", "fz"}, s.dir, "big\n").code, 0);
  std::string text;
  testsupport::seeded r(77);
  while (text.size() < 24u << 20) {
    for (int i = 0; i < 8; ++i) text += "w" + std::to_string(r.next() % 100000000000ull) + " ";
    text += "\n";
  }
  writefile(s.path("t.txt"), text);
  runoptions how;
  how.memlimit = 200000ull << 10;
  result out = runwith({"A", "fz", "t.txt"}, s.dir, "", how);
  EXPECT_EQ(out.code, 1) << out.err;
  const std::string enomem = std::strerror(ENOMEM);
  EXPECT_TRUE(out.err == "Not enough memory for operation: " + enomem + "\n" ||
              (out.err.rfind("ERROR WRITING FUZZYBASE [fz.0", 0) == 0 && endswith(out.err, ": " + enomem + "\n")))
      << out.err;
  EXPECT_TRUE(endswith(out.out, "Fuzzybase closed\n"));
  EXPECT_EQ(run({"O", "fz", "/dev/null"}, s.dir).code, 0);
}

// --- A text that changes -------------------------------------------------------

TEST(textchanged, a_text_cut_while_it_is_read_is_said_and_leaves_a_prefix) {
  // Three blocks of the reader; before the second is read the test program
  // cuts the file where the reader stands, as another process might.
  std::string text;
  for (int i = 0; text.size() < 3u << 20; ++i) text += "w" + std::to_string(i) + "\n";
  const std::string held = std::to_string(text.size());
  for (const std::string cmd : {"A", "G"}) {
    SCOPED_TRACE(cmd);
    scratch s;
    ASSERT_EQ(run({"N", "fz"}, s.dir, "cut\n").code, 0);
    writefile(s.path("t.txt"), text);
    runoptions how;
    how.program = testsupport::faultbin();
    how.env = {"NERITH_FAULT_SHRINK_AT=2"};
    std::vector<std::string> args = {cmd, "fz", "t.txt"};
    if (cmd == "G") args.push_back("cmp.txt");
    result r = runwith(args, s.dir, "", how);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "The text file [t.txt] changed while it was read: it held " + held +
                         " bytes when opened, 1048576 could be read\n");
    EXPECT_TRUE(endswith(r.out, "Fuzzybase closed\n")) << r.out.substr(r.out.size() - 100);
    EXPECT_EQ(r.out.find(cmd == "A" ? "Append operation completed." : "Pass 1 completed."), std::string::npos);
    if (cmd == "G") {
      EXPECT_FALSE(testsupport::exists(s.path("cmp.txt")));
      continue;
    }
    // Learnt: the words of the part that was read, the last one as far as it went.
    std::set<std::string> prefix;
    std::istringstream in(text.substr(0, 1u << 20));
    for (std::string w; std::getline(in, w);) prefix.insert(w);
    EXPECT_TRUE(exported(s) == prefix);
  }
}

// --- Standard output -------------------------------------------------------------

struct outcase {
  std::string name;
  std::vector<std::string> args;
  std::string input;
};

void PrintTo(const outcase& c, std::ostream* os) { *os << c.name; }

class fullout : public ::testing::TestWithParam<outcase> {};

TEST_P(fullout, the_run_fails_after_closing_the_base) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no full device here";
  const outcase& c = GetParam();
  scratch s;
  ASSERT_EQ(run({"N", "fz"}, s.dir, "kept\n").code, 0);
  writefile(s.path("t.txt"), "the cat in the hat\n");
  ASSERT_EQ(run({"A", "fz", "t.txt"}, s.dir).code, 0);
  runoptions how;
  how.outpath = "/dev/full";
  result r = runwith(c.args, s.dir, c.input, how);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ERROR WRITING STANDARD OUTPUT: " + std::string(std::strerror(ENOSPC)) + "\n");
  // The work itself was done and the base closed whole: it opens.
  EXPECT_EQ(run({"O", "fz", "check.sdf"}, s.dir).code, 0);
}

INSTANTIATE_TEST_SUITE_P(commands, fullout,
                         ::testing::Values(outcase{"A", {"A", "fz", "t.txt"}, ""},
                                           outcase{"G", {"G", "fz", "t.txt", "cmp.txt"}, ""},
                                           outcase{"O", {"O", "fz", "out.sdf"}, ""}, outcase{"S", {"S", "fz"}, ""},
                                           outcase{"N", {"N", "other"}, "a\nb\nc\nd\n"}),
                         [](const auto& info) { return info.param.name; });

TEST(fullout, the_help_screen_too) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no full device here";
  scratch s;
  runoptions how;
  how.outpath = "/dev/full";
  result r = runwith({}, s.dir, "", how);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ERROR WRITING STANDARD OUTPUT: " + std::string(std::strerror(ENOSPC)) + "\n");
}

}  // namespace
