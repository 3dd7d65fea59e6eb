// The block pass's table of the tokens it stored, by key: it answers what was
// noted last for a key, through its growth, and stops noting at a size of its
// own, forgetting nothing it noted.
#include "text/knownwords.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Keys as wordkey gives them: spread over the 32 bits.
uint32_t keyof(uint32_t i) { return i * 0x9E3779B1u + 0x7F4A7C15u; }

TEST(knownwords, an_empty_table_knows_no_key) {
  nerith::knownwords t;
  EXPECT_EQ(t.find(0), -1);
  EXPECT_EQ(t.find(keyof(1)), -1);
  t.ahead(keyof(1));
}

TEST(knownwords, every_key_noted_answers_its_last_token_through_the_growth) {
  nerith::knownwords t;
  constexpr uint32_t n = 100000;
  for (uint32_t i = 0; i < n; ++i) t.note(keyof(i), static_cast<int32_t>(i));
  // Keys that share the low bits, so share a first cell.
  for (uint32_t i = 0; i < 8; ++i) t.note(0x5000u | (i << 24), static_cast<int32_t>(n + i));
  for (uint32_t i = 0; i < n; i += 7) t.note(keyof(i), static_cast<int32_t>(2 * n + i));
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t want = static_cast<int32_t>(i % 7 == 0 ? 2 * n + i : i);
    ASSERT_EQ(t.find(keyof(i)), want) << i;
  }
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(t.find(0x5000u | (i << 24)), static_cast<int32_t>(n + i));
  EXPECT_EQ(t.find(keyof(n)), -1);
}

TEST(knownwords, a_vast_vocabulary_stops_the_noting_not_the_answers) {
  nerith::knownwords t;
  constexpr uint32_t n = 4000000;
  for (uint32_t i = 0; i < n; ++i) t.note(keyof(i), static_cast<int32_t>(i));
  uint32_t known = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t got = t.find(keyof(i));
    if (got < 0) continue;
    ASSERT_EQ(got, static_cast<int32_t>(i));
    ++known;
  }
  // The first keys stay.
  for (uint32_t i = 0; i < 100000; ++i) ASSERT_EQ(t.find(keyof(i)), static_cast<int32_t>(i)) << i;
  EXPECT_LT(known, n);
}

}  // namespace
