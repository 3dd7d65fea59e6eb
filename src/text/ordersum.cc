#include "text/ordersum.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nerith {

namespace {

// Codes added at a time by whole steps: one look at the bound per block.
constexpr size_t block = 512;

// What each term adds to a sum between 2^e and 2^(e+1), in its rounding
// steps of 2^(e-52); false when some term falls half-way between two steps
// (rounded to even, what it adds then depends on the sum).
int64_t stepof(double term, int e) {
  const double q = std::ldexp(term, 52 - e);  // exact: a power of two
  if (!(q < 0x1p52)) return -1;               // more than the binade holds: never added in whole steps
  const double whole = std::floor(q);
  const double part = q - whole;  // exact
  if (part == 0.5) return -1;
  return static_cast<int64_t>(whole) + (part > 0.5 ? 1 : 0);
}

bool stepsof(const double* term, int e, int64_t* steps) {
  for (int c = 0; c < 256; ++c)
    if ((steps[c] = stepof(term[c], e)) < 0) return false;
  return true;
}

}  // namespace

double ordersum(double s, const double* term, const uint8_t* code, size_t n, const orderblocks* made) {
  size_t i = 0;
  int64_t own[256];
  const int64_t* steps = own;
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
      if (made && made->covers(e)) {
        steps = made->steps(e);  // -1 for a code that does not add whole steps
        usable = true;
      } else {
        steps = own;
        usable = stepsof(term, e, own);
      }
      known = e;
      have = true;
    }
    if (usable) {
      // Four sums, so that the additions need not wait for one another.
      int64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0, whole = 0;
      size_t k = i;
      for (; k + 4 <= end; k += 4) {
        const int64_t s0 = steps[code[k]], s1 = steps[code[k + 1]], s2 = steps[code[k + 2]], s3 = steps[code[k + 3]];
        a0 += s0;
        a1 += s1;
        a2 += s2;
        a3 += s3;
        whole |= s0 | s1 | s2 | s3;
      }
      for (; k < end; ++k) {
        a0 += steps[code[k]];
        whole |= steps[code[k]];
      }
      const int64_t add = whole < 0 ? -1 : a0 + a1 + a2 + a3;
      const double step = std::ldexp(1.0, e - 52);
      const int64_t room = static_cast<int64_t>(std::ldexp(std::ldexp(1.0, e + 1) - s, 52 - e));  // steps to 2^(e+1)
      if (add >= 0 && add < room) {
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

orderblocks::orderblocks(const double* term, const uint8_t* code, size_t n) {
  // The binades a sum passes through once it is past the largest term
  // (below that no binade adds whole steps), up to 4: a comparison's sums
  // stay below 2, and a binade more is a little memory a block.
  double top = 0;
  for (int c = 0; c < 256; ++c) top = std::max(top, term[c]);
  constexpr int highest = 2;
  int first = highest - 63;
  if (top > 0) first = std::max(first, std::ilogb(top) + 1);
  if (first > highest) return;
  lo_ = first;
  n_ = highest - first + 1;
  const auto nb = static_cast<size_t>(n_);
  steps_.assign(nb * 256, 0);
  // Each code's steps in every binade side by side, for the blocks' sums.
  std::vector<int64_t> bycode(256 * nb, 0);
  // A code that does not add whole steps in a binade (-1) keeps the blocks
  // that hold it, not the others, from being added there at once.
  for (size_t x = 0; x < nb; ++x) {
    int64_t* row = &steps_[x * 256];
    for (int c = 0; c < 256; ++c) {
      row[c] = stepof(term[c], lo_ + static_cast<int>(x));
      bycode[static_cast<size_t>(c) * nb + x] = row[c];
    }
  }
  // Kept by binade: a sum stays in one binade for many blocks.
  const size_t blocks = n / block;
  sums_.assign(blocks * nb, 0);
  counts_.assign(blocks, 0);
  std::vector<int64_t> sum(nb);
  for (size_t k = 0; k < blocks; ++k) {
    std::fill(sum.begin(), sum.end(), 0);
    int32_t counted = 0;
    bool foreign = false;
    for (size_t j = k * block; j < (k + 1) * block; ++j) {
      const uint8_t c = code[j];
      foreign |= c == 0;
      counted += c != 255 ? 1 : 0;
      const int64_t* row = &bycode[static_cast<size_t>(c) * nb];
      for (size_t x = 0; x < nb; ++x) sum[x] = (sum[x] | row[x]) < 0 ? -1 : sum[x] + row[x];
    }
    counts_[k] = foreign ? -1 : counted;
    for (size_t x = 0; x < nb; ++x) sums_[x * blocks + k] = sum[x];
  }
}

const int64_t* orderblocks::steps(int e) const {
  if (!covers(e)) return nullptr;
  return &steps_[static_cast<size_t>(e - lo_) * 256];
}

double orderblocks::skip(double s, size_t& i, size_t hi, int32_t& counted) const {
  if (i % block != 0 || !(s >= 0x1p-1000) || !std::isfinite(s)) return s;
  int e;
  (void)std::frexp(s, &e);
  e -= 1;  // s lies in [2^e, 2^(e+1)), and stays there: a block that would leave it is not added
  if (!covers(e)) return s;
  const size_t blocks = counts_.size();
  if (blocks == 0) return s;  // too few records for a whole block
  const int64_t* sums = sums_.data() + static_cast<size_t>(e - lo_) * blocks;
  // Steps to 2^(e+1), exactly. Below it each rounding added whole steps, so
  // the blocks' steps add up as whole numbers and go on the sum at once.
  int64_t room = static_cast<int64_t>((std::ldexp(1.0, e + 1) - s) * std::ldexp(1.0, 52 - e));
  int64_t added = 0;
  for (size_t k = i / block; i + block <= hi && k < blocks && counts_[k] >= 0; ++k, i += block) {
    if (sums[k] < 0 || sums[k] >= room) break;
    room -= sums[k];
    added += sums[k];
    counted += counts_[k];
  }
  return s + static_cast<double>(added) * std::ldexp(1.0, e - 52);
}

}  // namespace nerith
