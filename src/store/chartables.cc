#include "store/chartables.h"

#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "store/coding.h"
#include "store/errors.h"
#include "store/held.h"
#include "store/layout.h"

namespace nerith {

namespace {

constexpr int64_t countmax = std::numeric_limits<int32_t>::max();

// Adds d to cell i, wrapping rather than overflowing; a cell that passes the
// limit is caught and taken back before the line is done.
inline uint32_t bump(int32_t* cells, uint32_t i, uint32_t d) {
  uint32_t v = static_cast<uint32_t>(cells[i]) + d;
  cells[i] = static_cast<int32_t>(v);
  return v;
}

// Adds d (1, or -1 as an unsigned value) to every cell the line c of len
// characters counts.
void countline(const uint8_t* c, size_t len, int32_t* single, int32_t* pair, uint32_t d) {
  for (size_t k = 0; k < len; ++k) {
    bump(single, slots.s[c[k]], d);
    if (k + 1 < len) bump(pair, slots.s[c[k]] * nchars + slots.s[c[k + 1]], d);
  }
}

// The exact test, for a line that brought a cell near the limit: with the line
// taken back, what it adds to each cell must fit.
void recount(const uint8_t* c, size_t len, int32_t* single, int32_t* pair) {
  countline(c, len, single, pair, ~uint32_t{0});
  std::vector<int64_t> add(nchars + nchars * nchars, 0);
  for (size_t k = 0; k < len; ++k) {
    ++add[slots.s[c[k]]];
    if (k + 1 < len) ++add[nchars + slots.s[c[k]] * nchars + slots.s[c[k + 1]]];
  }
  for (int i = 0; i < nchars; ++i)
    if (single[i] + add[i] > countmax) countoverflow("a character count");
  for (int i = 0; i < nchars * nchars; ++i)
    if (pair[i] + add[nchars + i] > countmax) countoverflow("a character-pair count");
  countline(c, len, single, pair, 1);
}

// Brings the file's cells of the line up to date with the tables after a recount.
void storecells(const uint8_t* c, size_t len, const int32_t* single, const int32_t* pair, uint8_t* file) {
  for (size_t k = 0; k < len; ++k) {
    uint32_t s = slots.s[c[k]];
    put32(file + at_cfreq + 4 * s, single[s]);
    if (k + 1 < len) {
      uint32_t q = s * nchars + slots.s[c[k + 1]];
      put32(file + at_tfreq + 4 * q, pair[q]);
    }
  }
}

// Counts the line into the tables; with file, also into the master header
// file's copy of them.
inline void count(const uint8_t* line, int32_t* single, int32_t* pair, uint8_t* file) {
  const uint8_t* p = line;
  // Bit 31 of neg is set when a changed cell is now negative: a cell gains at
  // most the line's length, so only then can one have passed the limit.
  uint32_t neg = 0;
  uint32_t s = slots.s[*p];
  if (file) {
    uint8_t* fs = file + at_cfreq;
    uint8_t* fp = file + at_tfreq;
    for (++p; *p; ++p) {
      uint32_t t = slots.s[*p];
      uint32_t q = s * nchars + t;
      uint32_t v = bump(single, s, 1);
      uint32_t w = bump(pair, q, 1);
      put32(fs + 4 * s, static_cast<int32_t>(v));
      put32(fp + 4 * q, static_cast<int32_t>(w));
      neg |= v | w;
      s = t;
    }
    uint32_t v = bump(single, s, 1);
    put32(fs + 4 * s, static_cast<int32_t>(v));
    neg |= v;
  } else {
    for (++p; *p; ++p) {
      uint32_t t = slots.s[*p];
      neg |= bump(single, s, 1) | bump(pair, s * nchars + t, 1);
      s = t;
    }
    neg |= bump(single, s, 1);
  }
  if (neg >> 31) {
    size_t len = static_cast<size_t>(p - line);
    try {
      recount(line, len, single, pair);
    } catch (const error&) {
      if (file) storecells(line, len, single, pair, file);
      throw;
    }
  }
}

}  // namespace

void countcells(const uint8_t* line, int32_t* single, int32_t* pair) { count(line, single, pair, nullptr); }

namespace {

uint8_t* headerfile(store::base& fz) {
  return store::held(fz).header.base && store::held(fz).header.length >= static_cast<uint64_t>(mhsize)
             ? store::held(fz).header.base
             : nullptr;
}

}  // namespace

void countmaster(store::base& fz, const uint8_t* line) {
  if (fz.readonly) readonlyrefused(fz.name, "counting characters");
  masterheader& mh = store::held(fz).mh;
  uint8_t* file = headerfile(fz);
  if (file) mmarkdirty(store::held(fz).header);
  count(line, mh.cfreq, &mh.tfreq[0][0], file);
}

mastertables::mastertables(store::base& fz)
    : fz_(fz), single_(store::held(fz).mh.cfreq), pair_(&store::held(fz).mh.tfreq[0][0]) {
  if (fz.readonly) readonlyrefused(fz.name, "counting characters");
  uint8_t* file = headerfile(fz);
  if constexpr (std::endian::native == std::endian::little) {
    if (!file) return;
    static_assert(at_cfreq % 4 == 0 && at_tfreq % 4 == 0);
    mmarkdirty(store::held(fz).header);
    // The file's cells start as the header's; they differ only in a file
    // whose tables were never written.
    if (std::memcmp(file + at_cfreq, store::held(fz).mh.cfreq, sizeof store::held(fz).mh.cfreq) != 0)
      std::memcpy(file + at_cfreq, store::held(fz).mh.cfreq, sizeof store::held(fz).mh.cfreq);
    if (std::memcmp(file + at_tfreq, store::held(fz).mh.tfreq, sizeof store::held(fz).mh.tfreq) != 0)
      std::memcpy(file + at_tfreq, store::held(fz).mh.tfreq, sizeof store::held(fz).mh.tfreq);
    single_ = reinterpret_cast<int32_t*>(file + at_cfreq);
    pair_ = reinterpret_cast<int32_t*>(file + at_tfreq);
    inplace_ = true;
  }
}

mastertables::~mastertables() {
  if (!inplace_) return;
  std::memcpy(store::held(fz_).mh.cfreq, single_, sizeof store::held(fz_).mh.cfreq);
  std::memcpy(store::held(fz_).mh.tfreq, pair_, sizeof store::held(fz_).mh.tfreq);
}

void mastertables::count(const uint8_t* line) {
  if (inplace_)
    nerith::count(line, single_, pair_, nullptr);
  else
    countmaster(fz_, line);
}

}  // namespace nerith
