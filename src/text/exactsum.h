// A sum of doubles kept exactly, whatever the order of its terms, and
// rounded once when it is read: the nearest double to the true sum. Terms
// may be taken away again, exactly, so a total made once can be adjusted for
// a few of its terms at the cost of those terms alone.
#pragma once

#include <cstdint>

namespace nerith {

class exactsum {
 public:
  void add(double x) { put(x, false); }
  void sub(double x) { put(x, true); }
  // A long double term, as the two doubles that hold it exactly.
  void add(long double x) {
    const double hi = static_cast<double>(x);
    put(hi, false);
    put(static_cast<double>(x - hi), false);
  }
  void sub(long double x) {
    const double hi = static_cast<double>(x);
    put(hi, true);
    put(static_cast<double>(x - hi), true);
  }
  // The true sum rounded to nearest (ties to even). NaN when a term was not
  // finite; a sum too small for a normal double is not promised its last bit.
  [[nodiscard]] double value() const;
  // True while every term has been finite.
  [[nodiscard]] bool finite() const { return !odd_; }

 private:
  // Bit k of the sum (weight 2^(k - 1074)) is bit k % 32 of limb k / 32;
  // each limb holds 32 bits between carries and takes carries in the rest.
  static constexpr int limbs = 68;
  void put(double x, bool negative);
  void carry();
  int64_t limb_[limbs] = {};
  uint32_t since_ = 0;  // terms since the last carry
  bool odd_ = false;    // a term was infinite or not a number
};

}  // namespace nerith
