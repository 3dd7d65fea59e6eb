/*
 * Pairs sample lines with the counts they must leave and checks a master header against them,
 * naming a few cells exactly and letting sums over the whole tables catch counts that strayed
 * elsewhere.
 */
#include "support/charcounts.h"

#include <gtest/gtest.h>

namespace testsupport {

namespace {

// Holds for bytes 32 to 126 only: it does not clamp, so the cases write the line feed's slot as 0
// themselves. slot('a') is 97 - 32 = 65.
constexpr int slot(char c) { return static_cast<unsigned char>(c) - 32; }

}  // namespace

void PrintTo(const charcase& c, std::ostream* os) { *os << c.name; }

const std::vector<charcase>& charcases() {
  static const std::vector<charcase> cases = {
      // The line feed takes slot 0.
      {"ab_line",
       "ab\n",
       {{slot('a'), 1}, {slot('b'), 1}, {0, 1}},
       {{slot('a'), slot('b'), 1}, {slot('b'), 0, 1}},
       3,
       2},
      {"the_cat_the_hat",
       "The cat, the hat.\n",
       {{slot('t'), 3}},
       {{slot('a'), slot('t'), 2}, {0, slot('c'), 1}},
       18,
       17},
      // Tab, a byte from 128 up and the blank share slot 0; 127 shares 94
      // with the tilde.
      {"clamped_slots", "\t\x80 ~\x7f~~", {{0, 3}, {94, 4}}, {{0, 0, 2}, {0, 94, 1}, {94, 94, 3}}, 7, 6},
  };
  return cases;
}

int64_t singles(const int32_t* table) {
  int64_t s = 0;
  for (int i = 0; i < nerith::nchars; ++i) s += table[i];
  return s;
}

int64_t pairs(const int32_t (*table)[nerith::nchars]) {
  int64_t s = 0;
  for (int i = 0; i < nerith::nchars; ++i)
    for (int j = 0; j < nerith::nchars; ++j) s += table[i][j];
  return s;
}

void expectcounts(const nerith::masterheader& m, const charcase& c) {
  for (const charcell& x : c.singles) EXPECT_EQ(m.cfreq[x.slot], x.count) << "slot " << x.slot;
  for (const paircell& x : c.pairs)
    EXPECT_EQ(m.tfreq[x.first][x.second], x.count) << "pair " << x.first << " " << x.second;
  // The sums matter where few cells are named: the second case lists 3 of its 18 characters, and
  // only singlesum covers the other 15.
  EXPECT_EQ(singles(m.cfreq), c.singlesum);
  EXPECT_EQ(pairs(m.tfreq), c.pairsum);
}

}  // namespace testsupport
