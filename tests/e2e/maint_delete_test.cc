#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "e2e/maintcase.h"

namespace {

using maintcase::base;
using testsupport::bucketfile;
using testsupport::rec;
using testsupport::sorted;
using testsupport::unsorted;

// mastersum 200: alpha 0.5 %, beta 1.5 %, gamma 2 %, delta 96 %; "old" is
// marked already and counts nothing.
std::vector<bucketfile> shares() {
  return {sorted({{"alpha", 1}, {"beta", 3}}),
          unsorted({{"gamma", 4}}),
          {},
          unsorted({{"delta", 192}, {"old", 0, 0, 1}}),
          {}};
}
// One word holds every occurrence; the other has none and is marked on opening.
std::vector<bucketfile> alone() { return {sorted({{"solo", 7}}), unsorted({{"ghost", 0}})}; }
// The counts cancel out: mastersum 0.
std::vector<bucketfile> cancelling() { return {sorted({{"neg", -5}, {"pos", 5}})}; }

std::set<std::string> marked(const base& b) {
  std::set<std::string> words;
  for (int i = 0; i < nerith::nbuckets; ++i)
    for (const rec& r : b.read(i).recs)
      if (r.flag & 1) words.insert(r.word);
  return words;
}

TEST(deleterecs, marks_words_strictly_below_the_share) {
  struct tcase {
    std::vector<bucketfile> (*fixture)();
    std::string pct;
    std::set<std::string> newly;
  };
  const std::vector<tcase> cases = {
      {shares, "0", {}},
      {shares, "0.5", {}},  // alpha's share equals the limit
      {shares, "1.5", {"alpha"}},
      {shares, "2", {"alpha", "beta"}},
      {shares, "1e0", {"alpha"}},
      {shares, " 2xyz", {"alpha", "beta"}},  // the number ends where the text stops being one
      {shares, "abc", {}},
      // Names of values are not decimal numbers: they read as 0.
      {shares, "inf", {}},
      {shares, "-INFINITY", {}},
      {shares, "NaN", {}},
      {shares, "0x10", {}},  // a hexadecimal text reads as its leading 0
      {shares, "+.5e1", {"alpha", "beta", "gamma"}},
      {shares, "1e", {"alpha"}},  // an exponent without digits is not part of the number
      {shares, ".", {}},
      {alone, "1e999", {"solo"}},  // an exponent too large still gives infinity
      {shares, "100", {"alpha", "beta", "gamma", "delta"}},
      {alone, "100", {}},
      {alone, "100.0001", {"solo"}},
      {alone, "1e9", {"solo"}},
      {cancelling, "0", {}},
      {cancelling, "0.001", {"pos"}},  // a share of a zero total is 0
  };
  for (const tcase& c : cases) {
    base b(c.fixture());
    SCOPED_TRACE("'" + c.pct + "'");
    std::set<std::string> want = c.newly;
    for (const char* w : {"old", "ghost", "neg"}) want.insert(w);
    auto r = b.run({"D", "base", c.pct}, "n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    const std::string out = maintcase::afterbanner(r.out);
    EXPECT_EQ(out.rfind("Delete Records...\nOpening Fuzzybase base.\n", 0), 0u) << out;
    EXPECT_TRUE(out.ends_with("\nFuzzybase closed\nPurge deleted records? [y/n]")) << out;
    std::set<std::string> got = marked(b);
    for (const char* w : {"old", "ghost", "neg"}) got.insert(w);
    EXPECT_EQ(got, want);
  }
}

TEST(deleterecs, a_negative_percentage_stops_before_any_record_changes) {
  for (const std::string pct : {"-1", "-0.5", "-1e-9"}) {
    SCOPED_TRACE(pct);
    base b(shares());
    std::vector<std::string> before;
    for (int i = 0; i < nerith::nbuckets; ++i) before.push_back(b.bytes(i));
    auto r = b.run({"DP", "base", pct}, "y");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.ends_with("\nI can't use negative percentagesFuzzybase closed\n")) << r.out;
    for (int i = 0; i < nerith::nbuckets; ++i) EXPECT_EQ(b.bytes(i), before[i]) << i;
  }
}

const char* const purgelines =
    "        1 words deleted from base.00.\n"
    "        0 words deleted from base.01.\n"
    "        0 words deleted from base.02.\n"
    "        1 words deleted from base.03.\n"
    "        0 words deleted from base.04.\n";

TEST(deleterecs, the_question_purges_on_y_only) {
  struct tcase {
    std::string word;
    std::string input;
    bool purged;
  };
  const std::vector<tcase> cases = {
      {"D", "y", true},   {"D", "Y", true}, {"DX", "y", true},  {"D", "n", false},
      {"D", "\n", false}, {"D", "", false}, {"D", "yes", true},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.word + " '" + c.input + "'");
    base b(shares());
    auto r = b.run({c.word, "base", "1.5"}, c.input);
    EXPECT_EQ(r.code, 0);
    // What the purge prints continues the question's line; no line of its own
    // announces it.
    const std::string tail = "Fuzzybase closed\nPurge deleted records? [y/n]" + std::string(c.purged ? purgelines : "");
    EXPECT_TRUE(r.out.ends_with(tail)) << r.out;
    EXPECT_EQ(r.out.find("Purging fuzzybase"), std::string::npos);
    if (c.purged) {
      EXPECT_EQ(b.read(0), sorted({{"beta", 3}}));
      EXPECT_EQ(b.read(3), unsorted({{"delta", 192}}));
    } else {
      EXPECT_EQ(marked(b), (std::set<std::string>{"alpha", "old"}));
    }
  }
}

TEST(deleterecs, dp_purges_without_asking) {
  base b(shares());
  auto r = b.run({"DP", "base", "1.5"}, "n");
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.ends_with("Fuzzybase closed\nPurging fuzzybase\n" + std::string(purgelines))) << r.out;
  EXPECT_EQ(r.out.find("[y/n]"), std::string::npos);
  EXPECT_EQ(b.read(0), sorted({{"beta", 3}}));
  EXPECT_EQ(b.read(1), unsorted({{"gamma", 4}}));
}

}  // namespace
