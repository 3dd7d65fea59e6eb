// The sum in order by whole rounding steps against the plain loop it stands
// in for: the same double, bit for bit, over runs that cross many powers of
// two, from sums of zero, tiny and large, with terms that fall half-way
// between two steps, terms of a few steps just below a power of two, terms
// larger than the sum, and terms of zero.
#include "text/ordersum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace nerith;

namespace {

double plainsum(double s, const double* term, const std::vector<uint8_t>& code) {
  for (uint8_t c : code) s += term[c];
  return s;
}

struct sumcase {
  std::string name;
  double start;
  int terms;     // distinct terms drawn
  double scale;  // of the terms
  bool dyadic;   // terms of few bits, so that halves occur
  size_t n;      // codes
  bool half = false;  // term 1 ends half-way between two steps of a sum in [1/4, 1/2)
};

void PrintTo(const sumcase& c, std::ostream* os) { *os << c.name; }

struct ordersums : ::testing::TestWithParam<sumcase> {};

TEST_P(ordersums, give_the_plain_loops_double) {
  const sumcase& c = GetParam();
  std::mt19937_64 rng(12345);
  for (int round = 0; round < 8; ++round) {
    double term[256] = {};
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int k = 1; k <= c.terms; ++k) {
      double t = u(rng) * c.scale;
      if (c.dyadic) t = std::ldexp(std::floor(u(rng) * 64), -static_cast<int>(rng() % 40) - 6);
      if (k % 17 == 0) t = 0;
      term[k] = t;
    }
    std::vector<uint8_t> code(c.n);
    for (auto& x : code) x = static_cast<uint8_t>(1 + rng() % static_cast<unsigned>(c.terms));
    const double want = plainsum(c.start, term, code);
    const double got = ordersum(c.start, term, code.data(), code.size());
    EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << round << ": " << got << " " << want;
  }
}

INSTANTIATE_TEST_SUITE_P(
    table, ordersums,
    ::testing::Values(sumcase{"shares_of_a_large_base", 0.0, 3, 1e-7, false, 2000000},
                      sumcase{"many_terms", 0.0, 254, 1e-6, false, 300000},
                      sumcase{"from_a_large_sum", 12345.678, 5, 1e-9, false, 100000},
                      sumcase{"terms_above_the_sum", 1e-12, 4, 1.0, false, 5000},
                      sumcase{"halves", 0.0, 6, 0, true, 200000}, sumcase{"halves_from_one", 1.0, 6, 0, true, 200000},
                      sumcase{"tiny_start", 1e-310, 3, 1e-300, false, 10000},
                      sumcase{"terms_of_a_few_steps_below_one", 1.0 - 200 * 0x1p-53, 5, 3e-16, false, 100000},
                      sumcase{"short", 0.5, 3, 1e-3, false, 7},
                      sumcase{"a_term_half_way_in_one_binade", 0.3, 200, 2e-5, false, 200000, true}),
    [](const auto& info) { return info.param.name; });

// The blocks made once, then summed from many starting sums with some codes
// the caller adds itself (code 0, a term of its own each) and some that add
// nothing (255), as the comparison sums a base's records around a text's
// words: the plain loop's double and count.
TEST_P(ordersums, by_blocks_give_the_plain_loops_double_and_count) {
  const sumcase& c = GetParam();
  std::mt19937_64 rng(777);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  double term[256] = {};
  for (int k = 1; k <= c.terms; ++k) {
    double t = u(rng) * c.scale;
    if (c.dyadic) t = std::ldexp(std::floor(u(rng) * 64), -static_cast<int>(rng() % 40) - 6);
    term[k] = t;
  }
  // Its lowest bit half a step of 2^-54: in that binade it alone cannot be
  // added in whole steps, and only the blocks without it can.
  if (c.half) term[1] = std::ldexp(static_cast<double>(static_cast<uint64_t>(std::ldexp(term[1], 55)) | 1), -55);
  const size_t n = std::min<size_t>(c.n, 50000);
  std::vector<uint8_t> code(n);
  for (auto& x : code) {
    const uint64_t r = rng() % 1000;
    x = r == 0 ? 0 : r < 20 ? 255 : static_cast<uint8_t>(1 + rng() % static_cast<unsigned>(c.terms));
  }
  const orderblocks blocks(term, code.data(), code.size());
  const double own = c.scale > 0 ? c.scale * 3 : 0x1p-7;  // what the caller adds for code 0
  for (int round = 0; round < 4; ++round) {
    const double start = round == 0 ? c.start : c.start + u(rng) * (round < 2 ? 1e-3 : 1.0);
    const size_t lo = round % 2 ? static_cast<size_t>(rng() % 300) : 0;
    const size_t hi = n - (round % 3 ? static_cast<size_t>(rng() % 300) % n : 0);
    double want = start;
    int32_t wantcount = 0;
    for (size_t i = lo; i < hi; ++i) {
      if (code[i] == 255) continue;
      want += code[i] == 0 ? own : term[code[i]];
      ++wantcount;
    }
    double got = start;
    int32_t count = 0;
    for (size_t i = lo; i < hi;) {
      got = blocks.skip(got, i, hi, count);
      const size_t end = std::min(hi, (i / orderblocks::block + 1) * orderblocks::block);
      while (i < end) {
        size_t run = i;
        while (run < end && code[run] != 0 && code[run] != 255) ++run;
        got = ordersum(got, term, &code[i], run - i, &blocks);
        count += static_cast<int32_t>(run - i);
        if (run < end && code[run] == 0) {
          got += own;
          ++count;
        }
        i = run < end ? run + 1 : end;
      }
    }
    EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << round << ": " << got << " " << want;
    EXPECT_EQ(count, wantcount) << round;
  }
}

}  // namespace
