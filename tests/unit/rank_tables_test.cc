// The flat tables under the measures: ids that stay put as the tables grow,
// n-gram counts that stay exact past 32 bits, and loops spread over threads
// that do every index once.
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

using nerith::rank::gram_counter;
using nerith::rank::no_id;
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
