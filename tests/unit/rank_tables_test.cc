// The flat tables under the measures: ids that stay put as the tables grow,
// counts grouped by key with the bases in order (also when keys fold into
// one), n-gram counts that stay exact past 32 bits, and loops spread
// over threads that do every index once.
#include "rank/pieces.h"
#include "rank/tables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using nerith::rank::collector;
using nerith::rank::gram_counter;
using nerith::rank::gram_table;
using nerith::rank::no_id;
using nerith::rank::regroup;
using nerith::rank::string_table;

TEST(RankTables, StringIdsSurviveGrowth) {
  string_table t;
  t.reserve(10, 40);  // far fewer than go in: the table grows many times
  std::vector<std::string> keys;
  for (int i = 0; i < 5000; ++i) keys.push_back("k" + std::to_string(i * 7919));
  keys.push_back("");  // the empty key is a key like any other
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(t.intern(keys[i]), i);
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(t.intern(keys[i]), i);
    EXPECT_EQ(t.find(keys[i]), i);
    EXPECT_EQ(t.key(static_cast<uint32_t>(i)), keys[i]);
  }
  EXPECT_EQ(t.find("absent"), no_id);
  EXPECT_EQ(string_table().find("x"), no_id);
}

TEST(RankTables, GramIdsByOrderAndBytes) {
  gram_table g;
  // The same packed value at two orders is two grams; a zero byte is a byte.
  const uint32_t a = g.intern(1, 'a'), a3 = g.intern(3, 'a'), zero4 = g.intern(4, 0);
  EXPECT_NE(a, a3);
  EXPECT_EQ(g.find(1, 'a'), a);
  EXPECT_EQ(g.find(3, 'a'), a3);
  EXPECT_EQ(g.find(4, 0), zero4);
  EXPECT_EQ(g.find(4, 'a'), no_id);
  EXPECT_EQ(g.order(a3), 3);
  for (uint32_t k = 0; k < 20000; ++k) g.intern(4, k * 2654435761u);
  EXPECT_EQ(g.find(4, 0), zero4);
  EXPECT_EQ(g.find(3, 'a'), a3);
}

TEST(RankTables, CollectorGroupsByKeyBasesInOrder) {
  collector c;
  c.add(2, 0, 5);
  c.add(0, 0, 1);
  c.add(2, 0, 4);  // the same key and base adds up
  c.add(0, 1, 3);
  c.add(1, 2, 0);  // nothing counted
  c.add(2, 2, 7);
  c.finish();
  const auto r = c.by_key(3);
  const std::vector<uint32_t> at = {0, 2, 2, 4}, base = {0, 1, 0, 2};
  const std::vector<int64_t> value = {1, 3, 9, 7};
  EXPECT_EQ(r.at, at);
  EXPECT_EQ(r.base, base);
  EXPECT_EQ(r.value, value);
}

TEST(RankTables, RegroupFoldsKeysBasesInOrder) {
  // Keys 0 .. 3 by base: key 0 in bases 1 and 2, key 1 in 0 and 1, key 2
  // in 2, key 3 in 0.
  nerith::rank::by_base<int64_t> c;
  c.at = {0, 2, 4, 5, 6};
  c.base = {1, 2, 0, 1, 2, 0};
  c.value = {10, 20, 1, 2, 4, 8};
  // Keys 0 and 1 fold into 1, key 2 goes nowhere, key 3 into 0.
  const auto r = regroup(c, {1, 1, no_id, 0}, 3);
  const std::vector<uint32_t> at = {0, 1, 4, 4}, base = {0, 0, 1, 2};
  const std::vector<int64_t> value = {8, 1, 12, 20};
  EXPECT_EQ(r.at, at);
  EXPECT_EQ(r.base, base);
  EXPECT_EQ(r.value, value);
}

TEST(RankTables, PiecesCoverEveryIndexOnceOnThreads) {
  for (const unsigned threads : {1u, 4u}) {
    std::vector<std::atomic<int>> seen(1000);
    nerith::rank::in_pieces(
        seen.size(), threads,
        [&](size_t lo, size_t hi) {
          for (size_t i = lo; i < hi; ++i) ++seen[i];
        },
        7);
    for (const auto& s : seen) EXPECT_EQ(s.load(), 1);
  }
  // A piece that fails fails the loop, whichever thread ran it.
  EXPECT_THROW(nerith::rank::in_pieces(
                   100, 4,
                   [](size_t lo, size_t) {
                     if (lo == 42) throw std::runtime_error("piece");
                   },
                   1),
               std::runtime_error);
}

TEST(RankTables, GramCountsExactPast32Bits) {
  gram_counter g;
  const gram_counter::gram word[] = {{1, 'x'}, {2, 0x2078}, {3, 0x207820}, {4, 0x78787878}, {4, 0x78787878}};
  const int64_t big = int64_t{3} << 31;  // past 32 bits after two words
  g.add(word, 5, big);
  g.add(word, 5, big);
  g.add(word, 3, 1);
  std::map<std::tuple<int, uint32_t>, int64_t> got;
  g.drain([&](int n, uint32_t packed, int64_t c) { got[{n, packed}] += c; });
  const std::map<std::tuple<int, uint32_t>, int64_t> want = {
      {{1, 'x'}, 2 * big + 1}, {{2, 0x2078}, 2 * big + 1}, {{3, 0x207820}, 2 * big + 1}, {{4, 0x78787878}, 4 * big}};
  EXPECT_EQ(got, want);
  // Drained means forgotten.
  got.clear();
  g.drain([&](int n, uint32_t packed, int64_t c) { got[{n, packed}] += c; });
  EXPECT_TRUE(got.empty());
}

}  // namespace
