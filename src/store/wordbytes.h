// Words handled eight bytes at a time, the way the learning pass handles a
// record for every word it reads.
//
// Most words are shorter than 16 characters, so each operation first looks at
// the first two pieces of eight bytes, without a branch on the exact length,
// and goes over the whole field only for a longer word; that branch is nearly
// always taken the same way. A word's bytes are always loaded and stored in the
// same pieces at the same offsets of its field, so that a load meets the store
// that wrote those bytes whole, which the processor can hand on at once.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "store/layout.h"

namespace nerith {

inline uint64_t load8(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void store8(void* p, uint64_t v) { std::memcpy(p, &v, 8); }

constexpr size_t pieces = wordmax / 8;  // a word field is seven pieces and a byte
static_assert(pieces * 8 == static_cast<size_t>(wordmax));
constexpr size_t shortword = 16;  // a word shorter than this fits in two pieces

// A mask of the first n bytes (0 to 8) of an eight-byte value, in memory order.
constexpr uint64_t bytemask(size_t n) {
  if (n > 8) n = 8;
  if constexpr (std::endian::native == std::endian::little)
    return n ? ~uint64_t{0} >> (64 - 8 * n) : 0;
  else
    return n ? ~uint64_t{0} << (64 - 8 * n) : 0;
}

// The masks that keep the first n bytes (0 to 56) of a word field, by piece.
struct piecemasks {
  uint64_t m[wordmax + 1][pieces];
};
inline constexpr piecemasks wordmasks = [] {
  piecemasks t{};
  for (size_t n = 0; n <= static_cast<size_t>(wordmax); ++n)
    for (size_t i = 0; i < pieces; ++i) t.m[n][i] = bytemask(n > 8 * i ? n - 8 * i : 0);
  return t;
}();

// Bit 7 of a byte of the result is set where v holds a zero byte, and every
// other bit is clear, up to and including the first zero byte in memory
// order; bytes after that one may be marked too, and no byte is marked when
// v holds no zero. That is all firstzero needs, and on a little-endian host
// it takes three operations: the borrow that marks too much runs only
// upwards, away from the first zero.
inline uint64_t zerobytes(uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    return (v - 0x0101010101010101u) & ~v & 0x8080808080808080u;
  } else {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
    return ~(((v & low7) + low7) | v | low7);
  }
}

// Index of the first zero byte marked in z, 8 when z is 0.
inline size_t firstzero(uint64_t z) {
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<size_t>(std::countr_zero(z)) / 8;
  else
    return static_cast<size_t>(std::countl_zero(z)) / 8;
}

// The length of the word held in the 57 bytes at w, which ends at its first
// zero byte or at byte 56.
inline size_t wordlength(const char* w) {
  size_t n0 = firstzero(zerobytes(load8(w)));
  size_t n1 = firstzero(zerobytes(load8(w + 8)));
  size_t n = n0 < 8 ? n0 : 8 + n1;
  if (n < shortword) return n;
  for (size_t i = 2; i < pieces; ++i)
    if (uint64_t z = zerobytes(load8(w + 8 * i))) return 8 * i + firstzero(z);
  return wordmax;
}

// Sets w (57 bytes) to the first n (at most 56) characters of from, then zero
// bytes. 56 bytes from from must be readable.
inline void setword(char* w, const char* from, size_t n) {
  const uint64_t* m = wordmasks.m[n];
  store8(w, load8(from) & m[0]);
  store8(w + 8, load8(from + 8) & m[1]);
  if (n < shortword) {
    for (size_t i = 2; i < pieces; ++i) store8(w + 8 * i, 0);
  } else {
    for (size_t i = 2; i < pieces; ++i) store8(w + 8 * i, load8(from + 8 * i) & m[i]);
  }
  w[wordmax] = 0;
}

// Whether the first n bytes (at most 56) at a and at b are equal.
inline bool samebytes(const void* a, const void* b, size_t n) {
  auto* x = static_cast<const uint8_t*>(a);
  auto* y = static_cast<const uint8_t*>(b);
  const uint64_t* m = wordmasks.m[n];
  uint64_t d = ((load8(x) ^ load8(y)) & m[0]) | ((load8(x + 8) ^ load8(y + 8)) & m[1]);
  if (n > shortword)
    for (size_t i = 2; i < pieces; ++i) d |= (load8(x + 8 * i) ^ load8(y + 8 * i)) & m[i];
  return d == 0;
}

// The order of words, the one the sort makes and the lookup's binary search
// relies on: unsigned bytes up to the terminator of a, over at most 56 bytes
// (byte 56 counts as zero in both). Eight bytes are taken at a time; the first
// byte that differs or ends a decides. Bytes after a terminator may be
// anything, so the end is looked for in a itself, not only in the difference.
// 56 bytes at a and at b must be readable.
inline int cmpwords(const uint8_t* a, const uint8_t* b) {
  for (size_t k = 0; k < static_cast<size_t>(wordmax); k += 8) {
    const uint64_t x = load8(a + k);
    const uint64_t stop = zerobytes(x) | (x ^ load8(b + k));
    if (stop) {
      const size_t at = k + firstzero(stop);
      return (a[at] > b[at]) - (a[at] < b[at]);
    }
  }
  return 0;
}

// Copies a whole 57-byte word field.
inline void copyword(void* to, const void* from) {
  auto* t = static_cast<uint8_t*>(to);
  auto* f = static_cast<const uint8_t*>(from);
  for (size_t i = 0; i < pieces; ++i) store8(t + 8 * i, load8(f + 8 * i));
  t[wordmax] = f[wordmax];
}

}  // namespace nerith
