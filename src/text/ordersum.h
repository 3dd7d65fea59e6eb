// A long sum of doubles made in one order, as fast as the order allows.
//
// The comparison adds a term for every record of the base, in bucket and
// slot order, and its figures are the rounded result of exactly that order.
// Most records add one of a few terms (a function of a small master count),
// so long runs of additions differ only in which of those terms comes next.
// While the running sum stays between two powers of two, its rounding step
// is fixed, and so is what each term adds to it after rounding: a whole
// number of steps. A run that keeps the sum below the next power of two thus
// adds up as whole numbers, which needs no wait for each rounding; the run
// that crosses a power of two, and any term that falls exactly half-way
// between two steps, are added one by one as before. The result is the same
// double, bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nerith {

// The same sum over one long list of codes, summed many times from
// different starting sums: the whole steps of each binade the sum may pass
// through, made once, and for each block of codes what it adds in each of
// them. A block then costs one look instead of one addition a code. Code 0
// stands for a term the caller adds itself: a block holding one is never
// added here. Code 255 adds nothing and is not counted.
class orderblocks {
 public:
  static constexpr size_t block = 128;

  orderblocks() = default;
  // term has 256 entries, not negative, term[0] and term[255] zero; skip()
  // is then asked about the same n codes.
  orderblocks(const double* term, const uint8_t* code, size_t n);

  // The whole steps each code adds to a sum in [2^e, 2^(e+1)), -1 for a
  // code whose term does not add whole steps there (half a step over, or
  // more than the binade); null where e lies outside the binades made.
  [[nodiscard]] const int64_t* steps(int e) const;
  // Whether the binade e was made.
  [[nodiscard]] bool covers(int e) const { return e >= lo_ && e < lo_ + n_; }

  // Adds to s the blocks from code i on (a multiple of block) while each
  // lies wholly before hi, holds no code 0 and keeps the sum below the next
  // power of two; i moves past them and counted grows by their codes other
  // than 255. The sum is the one the codes' additions one by one give.
  [[nodiscard]] double skip(double s, size_t& i, size_t hi, int32_t& counted) const;

 private:
  int lo_ = 0;  // the first binade made
  int n_ = 0;   // binades made
  std::vector<int64_t> steps_;     // by binade, 256 a binade
  std::vector<int64_t> sums_;      // by binade, each block's steps in it (-1: not whole)
  std::vector<int32_t> counts_;    // by block: codes other than 255, or -1 for a block holding code 0
};

// The sum s + term[code[0]] + term[code[1]] + ... for the n codes, each
// addition rounded in turn as plain double arithmetic rounds it (to nearest,
// ties to even). term has 256 entries; those the codes name are not negative.
// With known (made of the same terms), the steps it has made are taken from
// it instead of made again.
[[nodiscard]] double ordersum(double s, const double* term, const uint8_t* code, size_t n,
                              const orderblocks* known = nullptr);

}  // namespace nerith
