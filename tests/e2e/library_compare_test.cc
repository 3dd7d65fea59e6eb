// The library against the tool: a comparison made read-only, with the text's
// counts beside the base, gives the figures and the block that G gives on a
// copy of the base; several bases live in one process; one read-only base
// serves comparisons from several threads at once.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "nerith/nerith.h"
#include "support/fzbuild.h"
#include "support/run.h"
#include "support/snapshot.h"

using namespace testsupport;

namespace {

const std::string realtext =
    "In the beginning God created the heaven and the earth.\n"
    "And the earth was without form, and void; and darkness was upon the face of the deep.\n"
    "And the Spirit of God moved upon the face of the waters.\n"
    "And God said, Let there be light: and there was light.\n"
    "And God saw the light, that it was good: and God divided the light from the darkness.\n";

// The text the bases learn: the real text, and words met once.
const std::string learnt = realtext + "zygote quokka 'Xenon' ~tilde 12345 rare\n" + realtext;

std::string manywords(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "w" + std::to_string(i % 37) + " ";
  return s + "\n";
}

struct textcase {
  const char* name;
  std::string bytes;
};

const std::vector<textcase>& texts() {
  static const std::vector<textcase> t = {
      {"real", realtext},
      {"newwords", "Gryphon Basilisk and the Wyvern flew; Gryphon again.\nquokka zygote\n"},
      {"over400tokens", manywords(450) + realtext},
      {"over767bytes", std::string(900, 'q') + " light " + std::string(300, 'r') + "\nthe end\n"},
      {"crlf", "And God said,\r\nLet there be light\r\n\r\nthe end"},
      {"empty", ""},
      {"separatorsonly", "  ,.;!?  \n--//\n\n  \t\n"},
  };
  return t;
}

enum class kind { unsorted, sorted, marked, crafted, empty };

const char* kindname(kind k) {
  switch (k) {
    case kind::unsorted: return "unsorted";
    case kind::sorted: return "sorted";
    case kind::marked: return "marked";
    case kind::crafted: return "crafted";
    case kind::empty: return "empty";
  }
  return "?";
}

// A base of the kind under dir/fz, made by the tool (or as bytes).
void makebase(kind k, const std::string& dir) {
  if (k == kind::crafted) {
    // Duplicates in both parts, records without a positive master count (read
    // as marked), one marked by its flag, stale current counts, a word
    // without its terminator and bytes after a terminator.
    fzb f;
    f.buckets[3] = bucketfile{3,
                              4,
                              {{"God", 4, 7, 0},
                               {"God", 2, 0, 0},
                               {std::string("and\0junk", 8), 9, 0, 0},
                               {"light", 0, 3, 0},
                               {"God", 5, 0, 0},
                               {"earth", -2, 0, 0},
                               {"face", 3, 0, 1}}};
    f.buckets[4] = bucketfile{0, 3, {{"the", 6, 0, 0}, {std::string(57, 'w'), 1, 0, 0}, {"was", 2, 2, 0}}};
    f.mh.cfreq['e' - 32] = 40;
    f.mh.cfreq['t' - 32] = 30;
    f.mh.tfreq['t' - 32]['h' - 32] = 12;
    f.mh.toklist[0] = {0, 0, 3};
    writefzb(dir + "/fz", f);
    return;
  }
  writefzb(dir + "/fz", fzb{});
  if (k == kind::empty) return;
  writefile(dir + "/learn.txt", learnt);
  ASSERT_EQ(run({"A", "fz", "learn.txt"}, dir).code, 0);
  if (k == kind::sorted) {
    ASSERT_EQ(run({"S", "fz"}, dir).code, 0);
  }
  // Words below 2 percent marked, not purged.
  if (k == kind::marked) {
    ASSERT_EQ(run({"D", "fz", "2"}, dir, "n").code, 0);
  }
  std::filesystem::remove(dir + "/learn.txt");
}

void copybase(const std::string& from, const std::string& to) {
  for (const char* ext : {".msf", ".00", ".01", ".02", ".03", ".04"})
    writefile(to + "/fz" + ext, readfile(from + "/fz" + ext));
}

// The block G appends to a fresh comparison file, run on a copy of the base
// in dir, with the FUZZYBASE line naming shownas.
std::string blockofg(const std::string& dir, const std::string& textpath, const std::string& shownas) {
  scratch copy;
  copybase(dir, copy.dir);
  const result r = run({"G", "fz", textpath, "out.cmp"}, copy.dir);
  EXPECT_EQ(r.code, 0) << r.err;
  std::string block = readfile(copy.path("out.cmp"));
  const std::string line = "FUZZYBASE  : fz\n";
  const size_t at = block.find(line);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) block.replace(at, line.size(), "FUZZYBASE  : " + shownas + "\n");
  return block;
}

// The figure a block line shows after its label.
std::string shown(const std::string& block, const std::string& label) {
  const size_t at = block.find(label);
  if (at == std::string::npos) return "(no " + label + ")";
  const size_t from = at + label.size();
  return block.substr(from, block.find_first_of(" \n", from + 1) - from);
}

std::string formatted(double v) {
  char s[64];
  std::snprintf(s, sizeof s, "%10.8f", v);
  std::string t = s;
  return t.substr(t.find_first_not_of(' '));
}

void expectfigures(const nerith::comparison& c, const std::string& block) {
  EXPECT_EQ(formatted(c.fig.sfreq), shown(block, "Sfreq: "));
  EXPECT_EQ(formatted(c.fig.l1), shown(block, "L1: "));
  EXPECT_EQ(formatted(c.fig.l2), shown(block, "L2: "));
  EXPECT_EQ(formatted(c.fig.l3), shown(block, "L3: "));
  EXPECT_EQ(formatted(c.fig.l4), shown(block, "L4: "));
}

using comparecase = std::tuple<kind, size_t>;

struct readonlycompare : ::testing::TestWithParam<comparecase> {};

TEST_P(readonlycompare, figures_and_block_are_those_of_g_on_a_copy) {
  const auto [k, t] = GetParam();
  scratch dir;
  makebase(k, dir.dir);
  const std::string textpath = dir.path("text.txt");
  writefile(textpath, texts()[t].bytes);
  const std::string name = dir.path("fz");
  const dirbytes before = snapshot(dir.dir);

  const std::string want = blockofg(dir.dir, textpath, name);
  {
    nerith::fuzzybase fz = nerith::fuzzybase::open(name, nerith::mode::readonly);
    const nerith::comparison c = fz.compare(textpath);
    EXPECT_EQ(c.block, want);
    expectfigures(c, want);
    // Counted once from the bytes, under a name of the caller's.
    const nerith::comparison d = fz.compare(nerith::count_bytes(texts()[t].bytes), textpath);
    EXPECT_EQ(d.block, want);
    // Summed in record order the block is the same; the figures of the
    // sums from the totals are within a rounding per record of G's, the
    // others G's own.
    const nerith::comparison e = fz.compare(textpath, nerith::summing::record_order);
    EXPECT_EQ(e.block, want);
    expectfigures(e, want);
    EXPECT_NEAR(c.fig.sfreq, e.fig.sfreq, 1e-12 * std::fabs(e.fig.sfreq));
    EXPECT_NEAR(c.fig.l2, e.fig.l2, 1e-12 * std::fabs(e.fig.l2));
    EXPECT_EQ(c.fig.l1, e.fig.l1);
    EXPECT_EQ(c.fig.l3, e.fig.l3);
    EXPECT_EQ(c.fig.l4, e.fig.l4);
    // Its pages given back, the base reads its records from the files again.
    const nerith::statistics st = fz.stats();
    fz.release_pages();
    EXPECT_EQ(fz.compare(textpath).block, want);
    EXPECT_EQ(fz.compare(textpath, nerith::summing::record_order).fig.sfreq, e.fig.sfreq);
    EXPECT_EQ(fz.stats().marked, st.marked);
    fz.close();
  }
  EXPECT_EQ(changes(before, snapshot(dir.dir)), std::vector<std::string>{});
}

std::string casename(const comparecase& c) {
  return std::string(kindname(std::get<0>(c))) + "_" + texts()[std::get<1>(c)].name;
}

// The kind of base and the text by name, as in the test's name.
void PrintTo(const comparecase& c, std::ostream* os) { *os << casename(c); }

INSTANTIATE_TEST_SUITE_P(table, readonlycompare,
                         ::testing::Combine(::testing::Values(kind::unsorted, kind::sorted, kind::marked, kind::crafted,
                                                              kind::empty),
                                            ::testing::Range(size_t{0}, size_t{7})),
                         [](const auto& info) { return casename(info.param); });

TEST(library, two_bases_open_at_once) {
  scratch dir;
  // The learner, made by the library as N and A make it by the tool.
  const std::array<std::string, 4> description = {"first line\n", "second\n", "\n", "last\n"};
  scratch bytool;
  writefile(bytool.path("learn.txt"), learnt);
  ASSERT_EQ(run({"N", "fz"}, bytool.dir, "first line\nsecond\n\nlast\n").code, 0);
  ASSERT_EQ(run({"A", "fz", "learn.txt"}, bytool.dir).code, 0);
  // The other, compared read-only while the first learns.
  makebase(kind::sorted, dir.dir);
  const std::string textpath = dir.path("text.txt");
  writefile(textpath, realtext);
  const std::string want = blockofg(dir.dir, textpath, dir.path("fz"));

  writefile(dir.path("learn.txt"), learnt);
  {
    nerith::fuzzybase learner = nerith::fuzzybase::create(dir.path("new"), description);
    nerith::fuzzybase other = nerith::fuzzybase::open(dir.path("fz"), nerith::mode::readonly);
    EXPECT_FALSE(learner.readonly());
    EXPECT_TRUE(other.readonly());
    learner.learn(dir.path("learn.txt"));
    EXPECT_EQ(other.compare(textpath).block, want);
    EXPECT_EQ(learner.stats().totalwords, other.stats().totalwords);
    // A base open for writing compares the same way, and changes nothing.
    const std::string learnt = learner.compare(textpath).block;
    learner.close();
    other.close();
    EXPECT_EQ(learnt, blockofg(bytool.dir, textpath, dir.path("new")));
  }
  for (const char* ext : {".msf", ".00", ".01", ".02", ".03", ".04"})
    EXPECT_EQ(readfile(dir.path("new") + ext), readfile(bytool.path("fz") + ext)) << ext;
}

TEST(library, a_text_its_counts_refuse_is_refused_by_the_comparison) {
  scratch dir;
  makebase(kind::unsorted, dir.dir);
  nerith::fuzzybase fz = nerith::fuzzybase::open(dir.path("fz"), nerith::mode::readonly);
  // As counting stops at a count that would pass the limit: the tokens
  // before it, and the refusal G would end with.
  nerith::text_counts text = nerith::count_bytes("Gryphon and God\n");
  text.refused_at = 2;
  text.refusal = "ERROR: COUNT OVERFLOW: the current sum would pass 2147483647";
  try {
    (void)fz.compare(text, "t");
    ADD_FAILURE() << "not refused";
  } catch (const nerith::error& e) {
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(std::string(e.what()), text.refusal);
  }
}

// A text of n distinct words, the i-th of them i % 7 + 1 times, the words in
// the order given by at(i).
template <class At>
std::string counted_words(int n, At at) {
  std::string s;
  for (int k = 0; k < n; ++k) {
    const int i = at(k);
    for (int r = 0; r <= i % 7; ++r) s += "word" + std::to_string(i) + (r % 9 == 8 ? "\n" : " ");
    s += "\n";
  }
  return s;
}

TEST(library, the_same_words_stored_in_another_order_give_the_same_word_figures) {
  scratch dir;
  constexpr int n = 3000;
  const std::array<std::string, 4> description = {"", "", "", ""};
  {
    nerith::fuzzybase up = nerith::fuzzybase::create(dir.path("up"), description);
    up.learn_bytes(counted_words(n, [](int k) { return k; }));
    up.close();
    nerith::fuzzybase down = nerith::fuzzybase::create(dir.path("down"), description);
    down.learn_bytes(counted_words(n, [](int k) { return n - 1 - k; }));
    down.close();
  }
  nerith::fuzzybase up = nerith::fuzzybase::open(dir.path("up"));
  nerith::fuzzybase down = nerith::fuzzybase::open(dir.path("down"));
  for (const textcase& t :
       {textcase{"known", "word17 word17 word2999 word5\n"}, textcase{"new", "Gryphon word17 Basilisk\n"}}) {
    const nerith::text_counts text = nerith::count_bytes(t.bytes);
    const nerith::comparison a = up.compare(text, t.name), b = down.compare(text, t.name);
    EXPECT_EQ(a.fig.sfreq, b.fig.sfreq) << t.name;
    EXPECT_EQ(a.fig.l2, b.fig.l2) << t.name;
  }
}

TEST(library, a_base_that_changes_is_compared_as_it_stands_after_the_change) {
  scratch dir;
  writefile(dir.path("text.txt"), realtext);
  nerith::fuzzybase fz = nerith::fuzzybase::create(dir.path("fz"), {"", "", "", ""});
  fz.learn_bytes(learnt);
  const auto same_as_record_order = [&](const char* when) {
    const nerith::comparison a = fz.compare(dir.path("text.txt"));
    const nerith::comparison b = fz.compare(dir.path("text.txt"), nerith::summing::record_order);
    EXPECT_EQ(a.block, b.block) << when;
    EXPECT_NEAR(a.fig.sfreq, b.fig.sfreq, 1e-12 * b.fig.sfreq) << when;
    return a.block;
  };
  const std::string first = same_as_record_order("learnt");
  fz.learn_bytes(manywords(300));
  const std::string second = same_as_record_order("learnt again");
  EXPECT_NE(first, second);
  // Marking changes no sum and no record count.
  fz.mark_below("5");
  EXPECT_NE(same_as_record_order("marked"), second);
  fz.close();
}

// What counting a text leaves out is counted as A and G count it: the tails
// past the cut, and apart from those what a zero byte ends.
TEST(library, counting_says_what_the_text_lost) {
  struct {
    std::string text;
    int64_t cut, dropped, zero, afterzero;
  } cases[] = {
      {"plain\n", 0, 0, 0, 0},
      {std::string(600, 'x') + "\n", 1, 89, 0, 0},
      {std::string("ab\0cd\nef\n", 9), 0, 0, 1, 4},
      {std::string("a\0b\0\n\0c\0\n\0", 10), 0, 0, 3, 9},
      {std::string(600, 'x') + std::string("\0yy\n\0\n", 6), 1, 88, 2, 6},
  };
  for (const auto& c : cases) {
    const nerith::text_counts t = nerith::count_bytes(c.text);
    EXPECT_EQ(t.lines_cut, c.cut) << testing::PrintToString(c.text);
    EXPECT_EQ(t.chars_dropped, c.dropped) << testing::PrintToString(c.text);
    EXPECT_EQ(t.lines_zero, c.zero) << testing::PrintToString(c.text);
    EXPECT_EQ(t.chars_after_zero, c.afterzero) << testing::PrintToString(c.text);
  }
  // A line that starts with a separator is counted from its run on.
  const nerith::text_counts t = nerith::count_bytes("  indented\n");
  EXPECT_EQ(t.tokens, (std::vector<std::pair<std::string, int32_t>>{{"  ", 1}, {"indented\n", 1}}));
  EXPECT_EQ(t.total, 2);
}

TEST(library, one_readonly_base_compares_in_several_threads) {
  scratch dir;
  makebase(kind::unsorted, dir.dir);
  nerith::fuzzybase fz = nerith::fuzzybase::open(dir.path("fz"), nerith::mode::readonly);
  std::vector<nerith::text_counts> counted;
  std::vector<std::string> want;
  for (const textcase& t : texts()) {
    counted.push_back(nerith::count_bytes(t.bytes));
    want.push_back(fz.compare(counted.back(), t.name).block);
  }
  constexpr int nthreads = 8;
  std::vector<std::vector<std::string>> got(nthreads);
  std::vector<std::thread> threads;
  for (int n = 0; n < nthreads; ++n) {
    threads.emplace_back([&, n] {
      for (int round = 0; round < 10; ++round)
        for (size_t t = 0; t < counted.size(); ++t) {
          // Each thread starts at another text, so different comparisons overlap.
          const size_t i = (t + static_cast<size_t>(n)) % counted.size();
          const std::string block = fz.compare(counted[i], texts()[i].name).block;
          if (block != want[i]) got[static_cast<size_t>(n)].push_back(texts()[i].name);
        }
    });
  }
  // Pages given back while the comparisons read them: read again.
  for (int round = 0; round < 20; ++round) fz.release_pages();
  for (std::thread& th : threads) th.join();
  for (int n = 0; n < nthreads; ++n) EXPECT_EQ(got[static_cast<size_t>(n)], std::vector<std::string>{}) << n;
}

TEST(library, readonly_base_refuses_every_write) {
  scratch dir;
  makebase(kind::unsorted, dir.dir);
  const dirbytes before = snapshot(dir.dir);
  writefile(dir.path("learn.txt"), realtext);
  const dirbytes withtext = snapshot(dir.dir);
  {
    nerith::fuzzybase fz = nerith::fuzzybase::open(dir.path("fz"), nerith::mode::readonly);
    // Readers share the lock.
    nerith::fuzzybase again = nerith::fuzzybase::open(dir.path("fz"), nerith::mode::readonly);
    const std::string refused = "ERROR: FUZZYBASE [" + dir.path("fz") + "] IS OPEN READ-ONLY: ";
    auto refusal = [&](auto f) -> std::string {
      try {
        f();
      } catch (const nerith::error& e) {
        EXPECT_EQ(e.code(), 1);
        return e.what();
      }
      return "(not refused)";
    };
    EXPECT_EQ(refusal([&] { fz.learn(dir.path("learn.txt")); }), refused + "learning a text would write to it");
    EXPECT_EQ(refusal([&] { fz.learn_bytes("a b c"); }), refused + "learning a text would write to it");
    EXPECT_EQ(refusal([&] { fz.sort(); }), refused + "maintenance would write to it");
    EXPECT_EQ(refusal([&] { fz.purge(); }), refused + "maintenance would write to it");
    EXPECT_EQ(refusal([&] { fz.mark_below("5"); }), refused + "marking records would write to it");
    EXPECT_EQ(fz.stats().totalwords, again.stats().totalwords);
    fz.release_pages();  // nothing written either
    EXPECT_EQ(fz.compare(dir.path("learn.txt")).block, again.compare(dir.path("learn.txt")).block);
  }
  EXPECT_EQ(changes(withtext, snapshot(dir.dir)), std::vector<std::string>{});
  (void)before;
}

}  // namespace
