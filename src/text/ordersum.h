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

namespace nerith {

// The sum s + term[code[0]] + term[code[1]] + ... for the n codes, each
// addition rounded in turn as plain double arithmetic rounds it (to nearest,
// ties to even). term has 256 entries; those the codes name are not negative.
[[nodiscard]] double ordersum(double s, const double* term, const uint8_t* code, size_t n);

}  // namespace nerith
