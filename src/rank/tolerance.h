// When two values computed by the ranking count as one. A sum made in
// another order (bases sorted or not, totals kept and adjusted instead of
// summed afresh) differs from another in its last bits; such a difference
// must neither decide a rank nor make a spread out of identical values.
#pragma once

#include <cmath>

namespace nerith::rank {

// Values that differ by no more than this share of the scale they are
// measured against count as equal: far above the rounding of sums over
// millions of terms, far below any difference the figures mean.
inline constexpr double rounding_share = 1e-9;

// True when x and y differ by no more than rounding_share of scale (a
// magnitude the two are of, such as the largest of the values compared).
[[nodiscard]] inline bool within_rounding(double x, double y, double scale) {
  return std::fabs(x - y) <= rounding_share * scale;
}

}  // namespace nerith::rank
