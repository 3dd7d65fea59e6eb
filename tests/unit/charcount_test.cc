// Character and pair counting by batches of lines, held against counting
// every character and every pair one by one.
#include "store/charcount.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "store/layout.h"

using namespace nerith;

namespace {

constexpr int nq = charslots * charslots;

// The tables as wide counts, filled the plain way.
struct wide {
  std::vector<int64_t> single = std::vector<int64_t>(charslots);
  std::vector<int64_t> pair = std::vector<int64_t>(nq);
  void add(const std::string& line) {
    for (size_t k = 0; k < line.size(); ++k) {
      int s = charslot(line[k]);
      ++single[s];
      if (k + 1 < line.size()) ++pair[s * charslots + charslot(line[k + 1])];
    }
  }
};

struct tables {
  std::vector<int32_t> single = std::vector<int32_t>(charslots);
  std::vector<int32_t> pair = std::vector<int32_t>(nq);
  bool operator==(const tables&) const = default;
};

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string randomline(std::mt19937& rng) {
  std::string s(rng() % 4 == 0 ? rng() % 513 : rng() % 90, ' ');
  unsigned narrow = rng() % 3;  // a few characters often, or any byte
  for (char& c : s) c = static_cast<char>(narrow ? "ab \n.\x80\x7f~"[rng() % 8] : rng() % 256);
  return s;
}

std::unique_ptr<charcounts> fresh() {
  auto c = std::make_unique<charcounts>();
  clearcounts(*c);
  return c;
}

}  // namespace

TEST(charcount, a_batch_of_lines_counts_what_each_character_and_pair_adds) {
  std::mt19937 rng(2024u);
  for (int t = 0; t < 300; ++t) {
    auto c = fresh();
    wide want;
    tables got;
    // The tables start anywhere a fuzzybase's may be, crafted ones included.
    for (int s = 0; s < charslots; ++s) got.single[s] = static_cast<int32_t>(rng() % 1000) - 100;
    for (int q = 0; q < nq; ++q) got.pair[q] = rng() % 7 == 0 ? static_cast<int32_t>(rng() % 100) : 0;
    for (int s = 0; s < charslots; ++s) want.single[s] = got.single[s];
    for (int q = 0; q < nq; ++q) want.pair[q] = got.pair[q];
    uint64_t chars = 0;
    for (int n = static_cast<int>(rng() % 60); n > 0; --n) {
      std::string line = randomline(rng);
      countline(*c, bytes(line), line.size());
      want.add(line);
      chars += line.size();
    }
    EXPECT_EQ(c->chars, chars);
    const tables before = got;
    // The addition unchecked, for a caller that knows every cell fits, adds the same.
    tables unchecked = got;
    addcountsfit(*c, unchecked.single.data(), unchecked.pair.data());
    ASSERT_EQ(addcounts(*c, got.single.data(), got.pair.data()), charfit::fits);
    for (int s = 0; s < charslots; ++s) ASSERT_EQ(got.single[s], want.single[s]) << "slot " << s;
    for (int q = 0; q < nq; ++q) ASSERT_EQ(got.pair[q], want.pair[q]) << "pair " << q;
    ASSERT_TRUE(unchecked == got);
    // Taken back, the tables are as they were.
    takecounts(*c, got.single.data(), got.pair.data());
    ASSERT_TRUE(got == before);
  }
}

TEST(charcount, the_examples_of_the_pass) {
  // "ab" and a line feed: slots 65, 66 and 0; pairs [65][66] and [66][0].
  auto c = fresh();
  std::string ab = "ab\n";
  countline(*c, bytes(ab), ab.size());
  EXPECT_EQ(singlecount(*c, 65), 1u);
  EXPECT_EQ(singlecount(*c, 66), 1u);
  EXPECT_EQ(singlecount(*c, 0), 1u);
  EXPECT_EQ(c->pair[65 * charslots + 66], 1u);
  EXPECT_EQ(c->pair[66 * charslots + 0], 1u);
  // "The cat, the hat." and a line feed: 18 characters, 17 pairs.
  c = fresh();
  std::string cat = "The cat, the hat.\n";
  countline(*c, bytes(cat), cat.size());
  uint64_t singles = 0, pairs = 0;
  for (int s = 0; s < charslots; ++s) singles += singlecount(*c, s);
  for (int q = 0; q < nq; ++q) pairs += c->pair[q];
  EXPECT_EQ(singles, 18u);
  EXPECT_EQ(pairs, 17u);
  EXPECT_EQ(singlecount(*c, 't' - 32), 3u);
  EXPECT_EQ(c->pair[('a' - 32) * charslots + ('t' - 32)], 2u);
  // An empty line counts nothing; a single character no pair.
  c = fresh();
  countline(*c, bytes(""), 0);
  countline(*c, bytes("x"), 1);
  EXPECT_EQ(c->chars, 1u);
  EXPECT_EQ(singlecount(*c, 'x' - 32), 1u);
  for (int q = 0; q < nq; ++q) EXPECT_EQ(c->pair[q], 0u);
}

// A cell near the limit: the addition goes in whole when every cell fits, and
// is refused with nothing changed when one would pass, single counts first.
struct nearlimit {
  const char* name;
  const char* text;
  int single;  // slot set near the limit, or -1
  int32_t svalue;
  int pairq;  // pair set near the limit, or -1
  int32_t pvalue;
  charfit want;
};

void PrintTo(const nearlimit& c, std::ostream* os) { *os << c.name; }

class charlimit : public testing::TestWithParam<nearlimit> {};

TEST_P(charlimit, an_addition_that_would_pass_the_limit_changes_nothing) {
  const nearlimit& k = GetParam();
  const std::string text = k.text;
  for (bool byline : {false, true}) {
    SCOPED_TRACE(byline ? "addline" : "addcounts");
    tables t;
    if (k.single >= 0) t.single[k.single] = k.svalue;
    if (k.pairq >= 0) t.pair[k.pairq] = k.pvalue;
    const tables before = t;
    charfit fit;
    if (byline) {
      fit = addline(bytes(text), text.size(), t.single.data(), t.pair.data());
    } else {
      auto c = fresh();
      countline(*c, bytes(text), text.size());
      fit = addcounts(*c, t.single.data(), t.pair.data());
    }
    EXPECT_EQ(fit, k.want);
    if (k.want != charfit::fits) {
      EXPECT_TRUE(t == before);
    } else {
      wide w;
      w.add(text);
      for (int s = 0; s < charslots; ++s) EXPECT_EQ(t.single[s], before.single[s] + w.single[s]);
      for (int q = 0; q < nq; ++q) EXPECT_EQ(t.pair[q], before.pair[q] + w.pair[q]);
    }
  }
}

constexpr int A = 'a' - 32, B = 'b' - 32, P = 'p' - 32, Q = 'q' - 32;

INSTANTIATE_TEST_SUITE_P(
    cases, charlimit,
    testing::Values(
        nearlimit{"one_more_fits", "ab", A, INT_MAX - 1, A* charslots + B, INT_MAX - 1, charfit::fits},
        nearlimit{"a_single_passes", "a a", A, INT_MAX - 1, -1, 0, charfit::character},
        nearlimit{"a_pair_passes", "xppy", -1, 0, P* charslots + P, INT_MAX, charfit::pair},
        nearlimit{"both_pass_the_single_is_named", "pp", P, INT_MAX, P* charslots + P, INT_MAX, charfit::character},
        nearlimit{"the_last_character_passes", "zq", Q, INT_MAX, -1, 0, charfit::character},
        nearlimit{"negative_cells_count_like_any_other", "qqq", Q, INT_MIN, Q* charslots + Q, -5, charfit::fits},
        nearlimit{"a_cell_at_the_limit_the_line_does_not_touch", "abc", B + 1, INT_MAX, -1, 0, charfit::character},
        nearlimit{"untouched_pair_at_the_limit", "abc", -1, 0, P* charslots + P, INT_MAX, charfit::fits}),
    [](const testing::TestParamInfo<nearlimit>& i) { return std::string(i.param.name); });

// Line by line against the batch, on tables close to the limit: the same
// refusals on the same lines, the same tables after.
TEST(charcount, line_by_line_and_by_batch_agree_near_the_limit) {
  std::mt19937 rng(515u);
  for (int t = 0; t < 200; ++t) {
    tables byline, bybatch;
    for (int s = 0; s < charslots; ++s) byline.single[s] = INT_MAX - static_cast<int32_t>(rng() % 3000);
    for (int q = 0; q < nq; ++q) byline.pair[q] = rng() % 50 == 0 ? INT_MAX - static_cast<int32_t>(rng() % 40) : 0;
    bybatch = byline;
    for (int n = 0; n < 20; ++n) {
      std::string line = randomline(rng);
      tables keep = byline;
      charfit a = addline(bytes(line), line.size(), byline.single.data(), byline.pair.data());
      auto c = fresh();
      countline(*c, bytes(line), line.size());
      charfit b = addcounts(*c, bybatch.single.data(), bybatch.pair.data());
      ASSERT_EQ(a, b);
      ASSERT_TRUE(byline == bybatch);
      if (a != charfit::fits) {
        ASSERT_TRUE(byline == keep);
      }
    }
  }
}

TEST(charcount, counting_by_byte_pairs_then_folding_gives_the_counts_by_slots) {
  std::mt19937 rng(77u);
  auto raw = std::make_unique<rawcounts>();
  clearraw(*raw);
  for (int t = 0; t < 50; ++t) {
    // Folded into counts that already hold a batch, as a block's are not.
    auto want = fresh();
    auto got = fresh();
    for (int n = static_cast<int>(rng() % 5); n > 0; --n) {
      std::string line = randomline(rng);
      countline(*want, bytes(line), line.size());
      countline(*got, bytes(line), line.size());
    }
    for (int n = static_cast<int>(rng() % 60); n > 0; --n) {
      std::string line = randomline(rng);
      countline(*want, bytes(line), line.size());
      countraw(*raw, bytes(line), line.size());
    }
    foldraw(*raw, *got);
    ASSERT_EQ(got->chars, want->chars) << "batch " << t;
    ASSERT_EQ(0, std::memcmp(got->pair, want->pair, sizeof want->pair)) << "batch " << t;
    ASSERT_EQ(0, std::memcmp(got->last, want->last, sizeof want->last)) << "batch " << t;
    // The fold leaves nothing behind for the next batch.
    ASSERT_EQ(raw->chars, 0u);
  }
}
