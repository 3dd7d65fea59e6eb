#include "text/exactsum.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace nerith {

namespace {

// 128 bits: a mantissa shifted into place, and the top limbs of the sum.
__extension__ typedef unsigned __int128 u128;

// Terms added between carries: each adds less than 2^32 to a limb, so the
// 63 bits of a limb hold 2^30 of them with room to spare.
constexpr uint32_t between_carries = 1u << 30;

}  // namespace

void exactsum::put(double x, bool negative) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int e = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  if (e == 0x7FF) {
    odd_ = true;
    return;
  }
  if (m == 0 && e == 0) return;
  if (bits >> 63) negative = !negative;
  int at = 0;  // the bit of the sum the mantissa's lowest bit goes to
  if (e != 0) {
    m |= uint64_t{1} << 52;
    at = e - 1;
  }
  const int i = at / 32;
  const u128 v = static_cast<u128>(m) << (at % 32);
  const int64_t part[3] = {static_cast<int64_t>(static_cast<uint64_t>(v) & 0xFFFFFFFF),
                           static_cast<int64_t>(static_cast<uint64_t>(v >> 32) & 0xFFFFFFFF),
                           static_cast<int64_t>(static_cast<uint64_t>(v >> 64))};
  for (int k = 0; k < 3 && i + k < limbs; ++k) limb_[i + k] += negative ? -part[k] : part[k];
  if (++since_ == between_carries) carry();
}

void exactsum::carry() {
  int64_t c = 0;
  for (int64_t& l : limb_) {
    const int64_t v = l + c;
    l = v & 0xFFFFFFFF;
    c = v >> 32;  // arithmetic: a negative limb borrows
  }
  limb_[limbs - 1] += c * (int64_t{1} << 32);  // the sign stays in the top limb
  since_ = 0;
}

double exactsum::value() const {
  if (odd_) return std::numeric_limits<double>::quiet_NaN();
  // Carried out on a copy: 32 bits a limb, the sign in the top one.
  int64_t l[limbs];
  std::memcpy(l, limb_, sizeof l);
  int64_t c = 0;
  for (int k = 0; k < limbs; ++k) {
    const int64_t v = l[k] + c;
    l[k] = v & 0xFFFFFFFF;
    c = v >> 32;
  }
  const bool negative = c < 0;
  if (negative) {  // the magnitude: the two's complement of the limbs
    uint64_t borrow = 1;
    for (int k = 0; k < limbs; ++k) {
      const uint64_t v = (~static_cast<uint64_t>(l[k]) & 0xFFFFFFFF) + borrow;
      l[k] = static_cast<int64_t>(v & 0xFFFFFFFF);
      borrow = v >> 32;
    }
  }
  int top = limbs - 1;
  while (top >= 0 && l[top] == 0) --top;
  if (top < 0) return 0.0;
  // The highest 96 bits, and whether any bit below them is set.
  const auto at = [&](int k) { return k >= 0 ? static_cast<uint64_t>(l[k]) : uint64_t{0}; };
  const u128 hi = (static_cast<u128>(at(top)) << 64) | (static_cast<u128>(at(top - 1)) << 32) | at(top - 2);
  bool sticky = false;
  for (int k = top - 3; k >= 0; --k) sticky |= l[k] != 0;
  // Cut to 64 bits, the bits cut off kept as one sticky bit below the
  // rounding place of a double (which needs only 53 of the 64).
  const int width = 128 - (std::countl_zero(static_cast<uint64_t>(hi >> 64)) + 0);
  const int shift = width - 64;  // hi has 65 to 96 bits, or fewer near bit 0
  uint64_t y;
  if (shift > 0) {
    y = static_cast<uint64_t>(hi >> shift);
    sticky |= (hi & ((static_cast<u128>(1) << shift) - 1)) != 0;
  } else {
    y = static_cast<uint64_t>(hi);
  }
  y |= sticky ? 1 : 0;
  const int scale = (top - 2) * 32 + (shift > 0 ? shift : 0) - 1074;
  const double r = std::ldexp(static_cast<double>(y), scale);
  return negative ? -r : r;
}

}  // namespace nerith
