#include "store/charcount.h"

#include <bit>
#include <cstring>
#include <limits>
#include <memory>

#include "store/layout.h"

namespace nerith {

static_assert(charslots == nchars);

namespace {

constexpr int64_t countmax = std::numeric_limits<int32_t>::max();

// Adds d to cell i, wrapping rather than overflowing (a crafted table may
// hold any value); the result tells addline whether the cell went negative.
inline uint32_t bump(int32_t* cells, uint32_t i, uint32_t d) {
  uint32_t v = static_cast<uint32_t>(cells[i]) + d;
  cells[i] = static_cast<int32_t>(v);
  return v;
}

void bumpline(const uint8_t* c, size_t len, int32_t* single, int32_t* pair, uint32_t d) {
  for (size_t k = 0; k < len; ++k) {
    bump(single, slots.s[c[k]], d);
    if (k + 1 < len) bump(pair, slots.s[c[k]] * nchars + slots.s[c[k + 1]], d);
  }
}

}  // namespace

void clearcounts(charcounts& c) { std::memset(&c, 0, sizeof c); }

void countline(charcounts& c, const uint8_t* line, size_t len) {
  if (len == 0) return;
  c.chars += len;
  uint32_t s = slots.s[line[0]];
  for (size_t k = 1; k < len; ++k) {
    uint32_t t = slots.s[line[k]];
    ++c.pair[s * nchars + t];
    s = t;
  }
  ++c.last[s];
}

void clearraw(rawcounts& r) { std::memset(&r, 0, sizeof r); }

void countraw(rawcounts& r, const uint8_t* line, size_t len) {
  if (len == 0) return;
  r.chars += len;
  size_t k = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight pairs from each eight bytes: seven from one load, shifted, and
    // the one across to the next eight bytes from a load of its own. Shifts
    // cost less than loads here, which the increments keep busy.
    for (; k + 9 <= len; k += 8) {
      uint64_t v;
      std::memcpy(&v, line + k, 8);
      uint16_t across;
      std::memcpy(&across, line + k + 7, 2);
      ++r.pair[v & 0xFFFF];
      ++r.pair[(v >> 8) & 0xFFFF];
      ++r.pair[(v >> 16) & 0xFFFF];
      ++r.pair[(v >> 24) & 0xFFFF];
      ++r.pair[(v >> 32) & 0xFFFF];
      ++r.pair[(v >> 40) & 0xFFFF];
      ++r.pair[(v >> 48) & 0xFFFF];
      ++r.pair[across];
    }
  }
  for (; k + 1 < len; ++k) {
    uint16_t two;
    std::memcpy(&two, line + k, 2);
    // The pair's first byte in the low half on every byte order.
    if constexpr (std::endian::native == std::endian::big) two = static_cast<uint16_t>((two >> 8) | (two << 8));
    ++r.pair[two];
  }
  ++r.last[line[len - 1]];
}

void foldraw(rawcounts& r, charcounts& c) {
  if (r.chars == 0) return;
  c.chars += r.chars;
  for (int a = 0; a < 256; ++a) c.last[slots.s[a]] += r.last[a];
  for (int b = 0; b < 256; ++b) {
    const uint32_t* from = r.pair + (b << 8);
    uint32_t* column = c.pair + slots.s[b];
    for (int a = 0; a < 256; ++a) column[slots.s[a] * nchars] += from[a];
  }
  clearraw(r);
}

uint64_t singlecount(const charcounts& c, int s) {
  uint64_t n = c.last[s];
  const uint32_t* row = c.pair + s * nchars;
  for (int t = 0; t < nchars; ++t) n += row[t];
  return n;
}

charfit addcounts(const charcounts& c, int32_t* single, int32_t* pair) {
  if (c.chars == 0) return charfit::fits;
  uint64_t add[nchars];
  for (int s = 0; s < nchars; ++s) add[s] = singlecount(c, s);
  for (int s = 0; s < nchars; ++s)
    if (single[s] + static_cast<int64_t>(add[s]) > countmax) return charfit::character;
  for (int q = 0; q < nchars * nchars; ++q)
    if (pair[q] + static_cast<int64_t>(c.pair[q]) > countmax) return charfit::pair;
  for (int s = 0; s < nchars; ++s) single[s] = static_cast<int32_t>(single[s] + static_cast<int64_t>(add[s]));
  for (int q = 0; q < nchars * nchars; ++q) pair[q] = static_cast<int32_t>(pair[q] + static_cast<int64_t>(c.pair[q]));
  return charfit::fits;
}

void addcountsfit(const charcounts& c, int32_t* single, int32_t* pair) {
  if (c.chars == 0) return;
  // Each row's cells and its character's single count in one sweep.
  for (int s = 0; s < nchars; ++s) {
    const uint32_t* from = c.pair + s * nchars;
    int32_t* to = pair + s * nchars;
    uint32_t n = c.last[s];
    for (int t = 0; t < nchars; ++t) {
      n += from[t];
      to[t] = static_cast<int32_t>(static_cast<uint32_t>(to[t]) + from[t]);
    }
    single[s] = static_cast<int32_t>(static_cast<uint32_t>(single[s]) + n);
  }
}

void takecounts(const charcounts& c, int32_t* single, int32_t* pair) {
  for (int s = 0; s < nchars; ++s)
    single[s] = static_cast<int32_t>(single[s] - static_cast<int64_t>(singlecount(c, s)));
  for (int q = 0; q < nchars * nchars; ++q) pair[q] = static_cast<int32_t>(pair[q] - static_cast<int64_t>(c.pair[q]));
}

charfit addline(const uint8_t* line, size_t len, int32_t* single, int32_t* pair) {
  if (len == 0) return charfit::fits;
  // Bit 31 of neg is set when a changed cell is now negative: a cell gains at
  // most the line's length, far below 2^31, so only then can one have passed
  // the limit, and only then is the line looked at again.
  uint32_t neg = 0;
  uint32_t s = slots.s[line[0]];
  for (size_t k = 1; k < len; ++k) {
    uint32_t t = slots.s[line[k]];
    neg |= bump(single, s, 1) | bump(pair, s * nchars + t, 1);
    s = t;
  }
  neg |= bump(single, s, 1);
  if (!(neg >> 31)) return charfit::fits;
  // The exact test: with the line taken back, what it adds to each cell must fit.
  bumpline(line, len, single, pair, ~uint32_t{0});
  auto c = std::make_unique<charcounts>();
  clearcounts(*c);
  countline(*c, line, len);
  return addcounts(*c, single, pair);
}

}  // namespace nerith
