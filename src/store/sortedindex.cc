#include "store/sortedindex.h"

#include <cstring>

#include "store/layout.h"
#include "store/record.h"
#include "store/wordbytes.h"

namespace nerith {

namespace {

// The first 16 characters and the length: longer words that agree in both
// are rare, and the comparison tells them apart.
uint32_t hashof(const uint8_t* w, size_t len) {
  const uint64_t a = load8(w) & wordmasks.m[len][0];
  const uint64_t b = load8(w + 8) & wordmasks.m[len][1];
  uint64_t h = (a ^ 0xD6E8FEB86659FD93u) * 0x9E3779B97F4A7C15u;
  h = (h ^ (h >> 29) ^ b ^ (uint64_t{len} << 56)) * 0xBF58476D1CE4E5B9u;
  return static_cast<uint32_t>(h >> 32);
}

// A hash's first cell among size: the hash scaled to the table.
uint32_t place(uint32_t h, uint32_t size) { return static_cast<uint32_t>((uint64_t{h} * size) >> 32); }

bool sameword(const uint8_t* key, size_t len, const uint8_t* stored) {
  return samebytes(key, stored, len < static_cast<size_t>(wordmax) ? len + 1 : static_cast<size_t>(wordmax));
}

}  // namespace

void sortedindex::build(const mapfile& f, int32_t rs, int64_t count) {
  clear();
  if (rs <= 0) return;
  // Every slot of the sorted part must be in the file: the search reads a
  // missing one as an empty word, which the order below could not promise.
  for (int32_t n : {0, rs - 1})
    if (!slotbytes(f, n, count)) return;
  // Four fifths full: a large table costs a miss a look whatever its load,
  // and a longer probe stays within a line of cells. Not rounded up to a
  // power of two, which would make it up to twice that.
  const auto size = static_cast<uint32_t>(rs + rs / 4 + 1);
  std::vector<cell, tablealloc<cell>> cells(size, cell{0, -1});
  const uint8_t* prev = nullptr;
  for (int32_t n = 0; n < rs; ++n) {
    const uint8_t* w = slotbytes(f, n, count);
    if (prev && cmpwords(prev, w) >= 0) return;  // not strictly increasing
    prev = w;
    const size_t len = strnlen(reinterpret_cast<const char*>(w), wordmax);
    const uint32_t h = hashof(w, len);
    uint32_t i = place(h, size);
    while (cells[i].slot >= 0) i = i + 1 == size ? 0 : i + 1;
    cells[i] = cell{h, n};
  }
  cells_.swap(cells);
  count_ = count;
}

int32_t sortedindex::find(const mapfile& f, const uint8_t* key, size_t len) const {
  // The search's order ends a word at its first zero byte, a key's too.
  len = strnlen(reinterpret_cast<const char*>(key), len);
  const uint32_t h = hashof(key, len);
  const auto size = static_cast<uint32_t>(cells_.size());
  for (uint32_t i = place(h, size);; i = i + 1 == size ? 0 : i + 1) {
    const cell& c = cells_[i];
    if (c.slot < 0) return -1;
    if (c.hash == h && sameword(key, len, slotbytes(f, c.slot, count_))) return c.slot;
  }
}

void sortedindex::ahead(const uint8_t* key, size_t len) const {
  len = strnlen(reinterpret_cast<const char*>(key), len);
  __builtin_prefetch(&cells_[place(hashof(key, len), static_cast<uint32_t>(cells_.size()))]);
}

void sortedindex::aheadrecord(const mapfile& f, const uint8_t* key, size_t len) const {
  len = strnlen(reinterpret_cast<const char*>(key), len);
  const uint32_t h = hashof(key, len);
  const auto size = static_cast<uint32_t>(cells_.size());
  // A few cells at most: past them the look is left to find().
  uint32_t i = place(h, size);
  for (int k = 0; k < 4; ++k, i = i + 1 == size ? 0 : i + 1) {
    const cell& c = cells_[i];
    if (c.slot < 0) return;
    if (c.hash != h) continue;
    if (const uint8_t* p = slotbytes(f, c.slot, count_)) {
      __builtin_prefetch(p);
      __builtin_prefetch(p + entrysize - 1);
    }
    return;
  }
}

}  // namespace nerith
