// Work spread over threads in pieces: every piece done once, the ordered
// hand-over in order with the bytes made for each piece, and a failure in any
// piece reaching the caller after the threads have stopped.
#include "store/pieces.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace nerith;

namespace {

TEST(cutpieces, splits_each_range_in_slot_order_and_skips_the_empty) {
  int64_t from[nbuckets] = {0, 5, 0, 7, 0};
  // Slot 1 spans 2 * piecerecords + 1 records, so it gives two full pieces and a last one holding
  // a single record. Slots 0 and 3 start where they end and give none, as do any slots past the
  // fifth, which the initializer leaves at zero.
  int64_t to[nbuckets] = {0, 5 + 2 * piecerecords + 1, 3, 7, piecerecords};
  const std::vector<piece> v = cutpieces(from, to);
  // Stops the test here on a wrong count, since the lines below index v[0] to v[4].
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0].bucket, 1);
  EXPECT_EQ(v[0].lo, 5);
  EXPECT_EQ(v[0].hi, 5 + piecerecords);
  EXPECT_EQ(v[1].lo, 5 + piecerecords);
  EXPECT_EQ(v[2].lo, 5 + 2 * piecerecords);
  EXPECT_EQ(v[2].hi, 5 + 2 * piecerecords + 1);
  EXPECT_EQ(v[3].bucket, 2);
  EXPECT_EQ(v[3].hi, 3);
  EXPECT_EQ(v[4].bucket, 4);
  EXPECT_EQ(v[4].lo, 0);
  EXPECT_EQ(v[4].hi, piecerecords);
}

TEST(scanthreads, one_for_a_small_base_and_never_more_than_the_cap) {
  EXPECT_EQ(scanthreads(0), 1);
  EXPECT_EQ(scanthreads(1000), 1);
  EXPECT_GE(scanthreads(int64_t{1} << 30), 1);
  EXPECT_LE(scanthreads(int64_t{1} << 30), 8);
}

// Pieces and threads.
struct shape {
  size_t n;
  int threads;
};

// googletest finds this by argument lookup and uses it when it prints a parameter.
void PrintTo(const shape& s, std::ostream* os) { *os << s.n << "pieces_" << s.threads << "threads"; }

// Suite names must be unique and hold only letters, digits and underscores: {3, 2} becomes
// 3pieces_2threads.
std::string shapename(const ::testing::TestParamInfo<shape>& i) {
  return std::to_string(i.param.n) + "pieces_" + std::to_string(i.param.threads) + "threads";
}

struct spread : ::testing::TestWithParam<shape> {};

TEST_P(spread, inpieces_does_each_piece_once) {
  const auto [n, threads] = GetParam();
  // Atomics can be neither copied nor moved, so the vector gets its full size up front.
  std::vector<std::atomic<int>> done(n);
  inpieces(n, threads, [&](size_t k) { done[k].fetch_add(1); });
  for (size_t k = 0; k < n; ++k) EXPECT_EQ(done[k].load(), 1) << k;
}

TEST_P(spread, inorder_takes_each_piece_in_order_with_its_own_bytes) {
  const auto [n, threads] = GetParam();
  constexpr size_t bytes = 32;
  std::vector<size_t> order;
  bool right = true;
  inorder(
      n, threads, bytes,
      [&](size_t k, uint8_t* buf) {
        // The first byte is k * 7 modulo 256, which differs for all k below 256, so with at most
        // 200 pieces a buffer handed over under the wrong number shows up.
        for (size_t i = 0; i < bytes; ++i) buf[i] = static_cast<uint8_t>(k * 7 + i);
      },
      [&](size_t k, const uint8_t* buf) {
        // order and right are plain variables without a lock, so this relies on hand-overs not
        // overlapping.
        order.push_back(k);
        for (size_t i = 0; i < bytes; ++i) right = right && buf[i] == static_cast<uint8_t>(k * 7 + i);
      });
  ASSERT_EQ(order.size(), n);
  for (size_t k = 0; k < n; ++k) EXPECT_EQ(order[k], k);
  EXPECT_TRUE(right);
}

TEST(pieces, a_failing_piece_reaches_the_caller) {
  constexpr size_t n = 200;
  for (int threads : {0, 1, 2, 8}) {
    SCOPED_TRACE(threads);
    // Piece 100 of 200, so there are pieces on both sides of the failure.
    const size_t bad = n / 2;
    EXPECT_THROW(inpieces(n, threads,
                          [&](size_t k) {
                            if (k == bad) throw std::runtime_error("piece");
                          }),
                 std::runtime_error);
    EXPECT_THROW(inorder(
                     n, threads, 8,
                     [&](size_t k, uint8_t*) {
                       if (k == bad) throw std::runtime_error("make");
                     },
                     [](size_t, const uint8_t*) {}),
                 std::runtime_error);
    size_t taken = 0;
    EXPECT_THROW(inorder(
                     n, threads, 8, [](size_t, uint8_t*) {},
                     [&](size_t k, const uint8_t*) {
                       if (k == bad) throw std::runtime_error("take");
                       ++taken;
                     }),
                 std::runtime_error);
    // Pieces 0 to 99 were handed over before piece 100 threw, and none after it, whatever the
    // thread count.
    EXPECT_EQ(taken, bad);
  }
}

std::vector<shape> shapes() {
  std::vector<shape> v;
  // Covers no work at all, and more threads than pieces, as with 1 piece on 8 threads.
  for (size_t n : {0, 1, 3, 200})
    for (int t : {0, 1, 2, 8}) v.push_back({n, t});
  return v;
}

INSTANTIATE_TEST_SUITE_P(table, spread, ::testing::ValuesIn(shapes()), shapename);

}  // namespace
