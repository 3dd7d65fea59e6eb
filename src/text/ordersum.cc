#include "text/ordersum.h"

#include <cmath>
#include <cstring>

namespace nerith {

namespace {

// Codes added at a time by whole steps: one look at the bound per block.
constexpr size_t block = 512;

// What each term adds to a sum between 2^e and 2^(e+1), in its rounding
// steps of 2^(e-52); false when some term falls half-way between two steps
// (rounded to even, what it adds then depends on the sum).
bool stepsof(const double* term, int e, int64_t* steps) {
  for (int c = 0; c < 256; ++c) {
    const double q = std::ldexp(term[c], 52 - e);  // exact: a power of two
    if (!(q < 0x1p52)) return false;               // more than the binade holds: never added in whole steps
    const double whole = std::floor(q);
    const double part = q - whole;  // exact
    if (part == 0.5) return false;
    steps[c] = static_cast<int64_t>(whole) + (part > 0.5 ? 1 : 0);
  }
  return true;
}

}  // namespace

double ordersum(double s, const double* term, const uint8_t* code, size_t n) {
  size_t i = 0;
  int64_t steps[256];
  bool have = false;  // steps was made for exponent known
  int known = 0;
  bool usable = false;
  while (i < n) {
    const size_t end = n - i < block ? n : i + block;
    // A sum of zero, or below the normal range, is added to one by one.
    if (!(s >= 0x1p-1000) || !std::isfinite(s)) {
      for (; i < end; ++i) s += term[code[i]];
      continue;
    }
    int e;
    (void)std::frexp(s, &e);
    e -= 1;  // s lies in [2^e, 2^(e+1))
    if (!have || e != known) {
      usable = stepsof(term, e, steps);
      known = e;
      have = true;
    }
    if (usable) {
      // Four sums, so that the additions need not wait for one another.
      int64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
      size_t k = i;
      for (; k + 4 <= end; k += 4) {
        a0 += steps[code[k]];
        a1 += steps[code[k + 1]];
        a2 += steps[code[k + 2]];
        a3 += steps[code[k + 3]];
      }
      for (; k < end; ++k) a0 += steps[code[k]];
      const int64_t add = a0 + a1 + a2 + a3;
      const double step = std::ldexp(1.0, e - 52);
      const int64_t room = static_cast<int64_t>(std::ldexp(std::ldexp(1.0, e + 1) - s, 52 - e));  // steps to 2^(e+1)
      if (add < room) {
        // Below the next power of two: each rounding added whole steps.
        s += static_cast<double>(add) * step;
        i = end;
        continue;
      }
    }
    for (; i < end; ++i) s += term[code[i]];
  }
  return s;
}

}  // namespace nerith
