// The exact sum: the true sum of its terms rounded once, whatever their
// order, with terms taken away again exactly.
#include "text/exactsum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using nerith::exactsum;

namespace {

__extension__ typedef unsigned __int128 u128;

double sumof(const std::vector<double>& terms) {
  exactsum s;
  for (double x : terms) s.add(x);
  return s.value();
}

}  // namespace

TEST(exactsum, rounds_the_true_sum_once) {
  struct row {
    const char* what;
    std::vector<double> terms;
    double want;
  };
  const double half = std::ldexp(1.0, -53);
  const std::vector<row> rows = {
      {"nothing", {}, 0.0},
      {"a tie goes to even", {1.0, half}, 1.0},
      {"a bit below the tie decides it", {1.0, half, std::ldexp(1.0, -110)}, 1.0 + 2 * half},
      {"small terms that plain addition loses", {1e16, 1.0, 1.0}, 1e16 + 2},
      {"cancelled to what is left", {std::ldexp(1.0, 1000), 1.0, -std::ldexp(1.0, 1000)}, 1.0},
      {"subnormal terms", {std::ldexp(1.0, -1074), std::ldexp(1.0, -1074), -std::ldexp(1.0, -1073)}, 0.0},
      {"negative", {-3.5, 1.25}, -2.25},
      {"the largest double", {std::numeric_limits<double>::max(), 0.0}, std::numeric_limits<double>::max()},
  };
  for (const row& r : rows) EXPECT_EQ(sumof(r.terms), r.want) << r.what;
}

TEST(exactsum, is_the_same_in_any_order_and_equals_a_sum_of_whole_numbers) {
  // Terms k * 2^-40 with k below 2^50: their sum is a whole number of
  // 2^-40, summed exactly in 128 bits and converted once.
  std::mt19937_64 rng(7);
  std::vector<double> terms;
  u128 whole = 0;
  for (int i = 0; i < 20000; ++i) {
    const uint64_t k = rng() >> (14 + rng() % 40);
    whole += k;
    terms.push_back(std::ldexp(static_cast<double>(k), -40));
  }
  const double want = std::ldexp(static_cast<double>(whole), -40);
  EXPECT_EQ(sumof(terms), want);
  std::shuffle(terms.begin(), terms.end(), rng);
  EXPECT_EQ(sumof(terms), want);
  std::sort(terms.begin(), terms.end());
  EXPECT_EQ(sumof(terms), want);
}

TEST(exactsum, takes_terms_away_exactly) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> share(0.0, 1e-3);
  exactsum s, kept;
  for (int i = 0; i < 5000; ++i) {
    const double x = share(rng);
    s.add(x);
    if (i % 3 == 0)
      kept.add(x);
    else
      s.sub(std::nextafter(x, 0.0)), s.sub(x - std::nextafter(x, 0.0));  // taken away in two parts
  }
  EXPECT_EQ(s.value(), kept.value());
  // Long double terms are kept whole, not rounded to a double first.
  exactsum l;
  l.add(1.0L + 0x1p-60L);
  l.sub(1.0);
  EXPECT_EQ(l.value(), 0x1p-60);
}

TEST(exactsum, a_term_that_is_not_finite_makes_it_not_a_number) {
  exactsum s;
  s.add(1.0);
  EXPECT_TRUE(s.finite());
  s.add(std::numeric_limits<double>::infinity());
  EXPECT_FALSE(s.finite());
  EXPECT_TRUE(std::isnan(s.value()));
}
