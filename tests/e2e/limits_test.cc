// A fuzzybase whose counts stand at the edge of 32 bits: learning a text that
// would carry one past 2147483647 is refused with exit code 1 at that word or
// line, and the count stays where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "store/layout.h"
#include "support/fzbuild.h"
#include "support/run.h"
#include "support/snapshot.h"

namespace {

using namespace testsupport;

// A base whose master header holds the totals an opening computes, so a run
// that changes nothing leaves every byte as it was.
fzb consistent(std::vector<bucketfile> buckets, const std::function<void(nerith::masterheader&)>& tables = {}) {
  fzb f;
  std::strcpy(f.mh.description[0], "at the limit\n");
  int64_t sum = 0, n = 0;
  int32_t high = 0;
  for (size_t b = 0; b < buckets.size(); ++b) {
    f.buckets[b] = buckets[b];
    for (const rec& r : buckets[b].recs) {
      sum += r.masterfreq;
      ++n;
      high = std::max(high, r.masterfreq);
    }
  }
  f.mh.mastersum = static_cast<int32_t>(sum);
  f.mh.totalwords = static_cast<int32_t>(n);
  f.mh.highestfreq = high;
  f.mh.avefreq = n ? static_cast<double>(f.mh.mastersum) / f.mh.totalwords : 0.0;
  if (tables) tables(f.mh);
  return f;
}

// The base fz and the text t.txt in s.
void place(const scratch& s, const fzb& base, const std::string& text) {
  writefzb(s.path("fz"), base);
  writefile(s.path("t.txt"), text);
}

TEST(limits, learning_refuses_a_count_past_32_bits_and_changes_nothing) {
  struct tcase {
    const char* name;
    fzb base;
    std::string text;
    std::string what;  // the count the message names
  };
  const int32_t half = INT_MAX / 2;
  const std::vector<tcase> cases = {
      // A marked record with a negative count keeps the master sum below the
      // limit, so the word's own count is the one that would pass.
      {"a word at the limit in the sorted part", consistent({{}, {}, {}, sorted({{"cq", INT_MAX}, {"cz", -10, 0, 1}})}),
       "cq", "a word's master frequency"},
      {"a word at the limit in the tail",
       consistent({{}, {}, {}, unsorted({{"aa", 1}, {"cq", INT_MAX}, {"cz", -10, 0, 1}})}), "cq",
       "a word's master frequency"},
      {"the master sum at the limit, a new word",
       consistent({{}, {}, {}, sorted({{"aa", half}, {"bb", INT_MAX - half}})}), "new", "the master sum"},
      {"the master sum at the limit, a stored word",
       consistent({{}, {}, {}, sorted({{"aa", half}, {"bb", INT_MAX - half}})}), "aa", "the master sum"},
      {"a character count at the limit",
       consistent({{}, {}, {}, sorted({{"cq", 5}})}, [](nerith::masterheader& m) { m.cfreq['q' - 32] = INT_MAX; }),
       "cq", "a character count"},
      {"a pair count at the limit",
       consistent({{}, {}, {}, sorted({{"cq", 5}})},
                  [](nerith::masterheader& m) { m.tfreq['c' - 32]['q' - 32] = INT_MAX; }),
       "cq", "a character-pair count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch s;
    place(s, c.base, c.text);
    const dirbytes before = snapshot(s.dir);
    result r = run({"A", "fz", "t.txt"}, s.dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "ERROR: COUNT OVERFLOW: " + c.what + " would pass 2147483647\n");
    EXPECT_EQ(r.out.find("Append operation completed."), std::string::npos);
    // The one word of the text is the one refused, so neither a record nor a
    // total moves.
    const fzb after = readfzb(s.path("fz"));
    for (int b = 0; b < nerith::nbuckets; ++b) EXPECT_EQ(after.buckets[b], c.base.buckets[b]) << "bucket " << b;
    EXPECT_EQ(after.mh.mastersum, c.base.mh.mastersum);
    EXPECT_EQ(after.mh.totalwords, c.base.mh.totalwords);
    EXPECT_EQ(after.mh.highestfreq, c.base.mh.highestfreq);
    // A refused line leaves the character tables as they were; a refused
    // word comes after its line was counted.
    if (c.what.find("character") != std::string::npos) {
      EXPECT_EQ(changes(before, snapshot(s.dir)), std::vector<std::string>{});
    }
    result o = run({"O", "fz", "out.sdf"}, s.dir);
    EXPECT_EQ(o.code, 0) << o.err;
  }
}

// Every word and its master count, across the buckets.
std::map<std::string, int32_t> mastercounts(const fzb& f) {
  std::map<std::string, int32_t> m;
  for (const auto& b : f.buckets)
    for (const rec& r : b.recs) m[r.word] += r.masterfreq;
  return m;
}

TEST(limits, learning_accepts_a_count_that_lands_on_2147483647) {
  struct tcase {
    const char* name;
    fzb base;
    std::string text;
    std::map<std::string, int32_t> counts;  // every word's master count afterwards
    int32_t mastersum;
    std::string what;  // the count a second learning of the text would carry past
  };
  const int32_t half = INT_MAX / 2;
  const std::vector<tcase> cases = {
      {"a word in the sorted part",
       consistent({{}, {}, {}, sorted({{"cq", INT_MAX - 1}, {"cz", -10, 0, 1}})}),
       "cq",
       {{"cq", INT_MAX}, {"cz", -10}},
       INT_MAX - 10,
       "a word's master frequency"},
      {"a word in the tail",
       consistent({{}, {}, {}, unsorted({{"aa", 1}, {"cq", INT_MAX - 1}, {"cz", -10, 0, 1}})}),
       "cq",
       {{"aa", 1}, {"cq", INT_MAX}, {"cz", -10}},
       INT_MAX - 9,
       "a word's master frequency"},
      // The second sighting finds the word by the index the first one left.
      {"a word met twice in the text",
       consistent({{}, {}, {}, sorted({{"cq", INT_MAX - 2}, {"cz", -10, 0, 1}})}),
       "cq cq",
       {{" ", 1}, {"cq", INT_MAX}, {"cz", -10}},
       INT_MAX - 9,
       "a word's master frequency"},
      {"the master sum, a new word",
       consistent({{}, {}, {}, sorted({{"aa", half}, {"bb", INT_MAX - half - 1}})}),
       "new",
       {{"aa", half}, {"bb", INT_MAX - half - 1}, {"new", 1}},
       INT_MAX,
       "the master sum"},
      {"the master sum, a stored word",
       consistent({{}, {}, {}, sorted({{"aa", half}, {"bb", INT_MAX - half - 1}})}),
       "aa",
       {{"aa", half + 1}, {"bb", INT_MAX - half - 1}},
       INT_MAX,
       "the master sum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch s;
    place(s, c.base, c.text);
    result r = run({"A", "fz", "t.txt"}, s.dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Append operation completed."), std::string::npos);
    const fzb after = readfzb(s.path("fz"));
    EXPECT_EQ(mastercounts(after), c.counts);
    EXPECT_EQ(after.mh.mastersum, c.mastersum);
    result o = run({"O", "fz", "out.sdf"}, s.dir);
    EXPECT_EQ(o.code, 0) << o.err;
    // The count stands at the limit itself: one more of the text passes it.
    result again = run({"A", "fz", "t.txt"}, s.dir);
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.err, "ERROR: COUNT OVERFLOW: " + c.what + " would pass 2147483647\n");
  }
}

// A word refused past the first line of a text: the lines before it are
// learnt, its own line is counted and drawn, and nothing after it is. A
// line's last token holds its line feed; a line that starts with a
// separator gives none.
TEST(limits, a_refused_word_in_a_later_line_keeps_the_lines_before_it) {
  struct tcase {
    const char* name;
    std::string text;
    int32_t taken;                          // "aa\n" learnt before the refused token
    size_t drawn;                           // lines drawn, the refused one's included
    int32_t counted;                        // a's counted: those of the lines drawn
    std::map<std::string, int32_t> others;  // the other tokens learnt before it
  };
  std::string lines;
  for (int i = 0; i < 800000; ++i) lines += "aa\n";
  // The line that starts with a blank gives its run and its word.
  const std::map<std::string, int32_t> indented = {{" ", 1}, {"zz\n", 1}};
  const std::vector<tcase> cases = {
      {"a repeat refused", "aa\n zz\naa\naa\naa\naa\n", 3, 5, 8, indented},
      {"a new word refused", "aa\n zz\naa\naa\nnew\naa\n", 3, 5, 6, indented},
      {"a repeat refused in a text of several blocks", lines, 500000, 500001, 1000002, {}},
  };
  const int32_t half = INT_MAX / 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t taken = c.taken;
    for (const auto& [w, n] : c.others) taken += n;
    scratch s;
    place(s, consistent({{}, {}, {}, sorted({{"aa", half}, {"bb", INT_MAX - half - taken}})}), c.text);
    result r = run({"A", "fz", "t.txt"}, s.dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "ERROR: COUNT OVERFLOW: the master sum would pass 2147483647\n");
    EXPECT_EQ(static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\b')), c.drawn);
    const fzb after = readfzb(s.path("fz"));
    std::map<std::string, int32_t> want = {{"aa", half}, {"aa\n", c.taken}, {"bb", INT_MAX - half - taken}};
    want.insert(c.others.begin(), c.others.end());
    EXPECT_EQ(mastercounts(after), want);
    EXPECT_EQ(after.mh.mastersum, INT_MAX);
    EXPECT_EQ(after.mh.cfreq['a' - 32], c.counted);
  }
}

}  // namespace
