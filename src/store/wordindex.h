// The lookup index's cells and the search of one bucket: shared by the
// index that answers lookups (lookup.cc) and the store that writes words
// (wordstore.cc), which keeps the index current as it appends. For the files
// of src/store/ only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "store/base.h"
#include "store/coding.h"
#include "store/index.h"
#include "store/layout.h"
#include "store/record.h"
#include "store/wordbytes.h"

namespace nerith::wordindex {

// Lookup is answered from a per-bucket hash index instead of the tail scan, so
// that its cost does not grow with the tail. An entry maps a word, compared in
// place with the word stored at its slot, to findword's answer for it: the
// lowest tail slot holding it until the sorted part has been searched, and
// after that the binary search's slot if it found one. The sorted part cannot
// change under an index (a changed word makes it stale), so a search result
// stays true for as long as the index is kept.

constexpr uint32_t checked = 0x80000000u;  // in ixslot::tag: the sorted part was searched
constexpr uint32_t clean = 0x40000000u;    // in ixslot::tag: the slot's word is stored as ewrite stores it
constexpr uint32_t hashbits = 0x3FFFFFFFu;

inline const uint8_t zeroword[entrysize] = {};

// The word at slot n the way eread delivers it: zero outside the bucket, and
// ending at byte 56 whatever the file holds there.
inline const uint8_t* storedword(const mapfile& f, int64_t n, int64_t count) {
  const uint8_t* p = slotbytes(f, n, count);
  return p ? p : zeroword;
}

// The search's order is the sort's: a padded key of 56 readable bytes
// against the stored word.
inline int cmpword(const char* key, const uint8_t* stored) {
  return cmpwords(reinterpret_cast<const uint8_t*>(key), stored);
}

// A word as a key is read eight bytes at a time: 56 bytes from its start must
// be readable, of which only the word's characters and terminator count. A
// key of its own has room for the terminator of a word of 56 characters.
constexpr size_t keysize = wordmax + 8;

// key: a word of len <= wordmax characters; stored: the 66 bytes of a record,
// whose word ends at its first zero byte or at byte 56.
inline bool sameword(const uint8_t* key, size_t len, const uint8_t* stored) {
  return samebytes(key, stored, len < static_cast<size_t>(wordmax) ? len + 1 : static_cast<size_t>(wordmax));
}

// A record whose word is stored as ewrite stores it changes only in its
// counts and its flag when a word is merged into it.
inline uint32_t cleanflag(const mapfile& f, int32_t slot, int64_t count) {
  const uint8_t* p = storedword(f, slot, count);
  return p != zeroword && cleanword(p) ? clean : 0;
}

// The hash looks at the first 16 characters and the length only: longer words
// that agree in both are rare, and the comparison tells them apart.
inline uint32_t wordhash(const uint8_t* key, size_t len) {
  uint64_t a = load8(key) & wordmasks.m[len][0];
  uint64_t b = load8(key + 8) & wordmasks.m[len][1];
  uint64_t h = (a ^ 0x9E3779B97F4A7C15u) * 0xFF51AFD7ED558CCDu;
  h = (h ^ (h >> 32) ^ b ^ (uint64_t{len} << 56)) * 0xC4CEB9FE1A85EC53u;
  return static_cast<uint32_t>(h >> 33) & hashbits;
}

// Copies the first len characters of word into a padded key.
inline void makekey(uint8_t* key, const char* word, size_t len) {
  std::memset(key, 0, keysize);
  std::memcpy(key, word, len);
}

// The cell holding the word of key, or the free cell where it would go.
template <class X>
inline auto* probe(X& x, const mapfile& f, const uint8_t* key, size_t len, uint32_t h) {
  uint32_t mask = x.mask;
  int64_t count = static_cast<int64_t>(x.rs) + x.ru;
  for (uint32_t i = h & mask;; i = (i + 1) & mask) {
    auto& c = x.table[i];
    if (c.slot < 0) return &c;
    if ((c.tag & hashbits) == h && sameword(key, len, storedword(f, c.slot, count))) return &c;
  }
}

// The cells a table of size may fill before it grows. A small table is kept
// at most half full, so that most words are found in the first cell they
// hash to; a table of millions of cells lies far beyond the caches, costs a
// miss a look whatever its load and its pages must be zeroed and filled, so
// it is let fill to three quarters: a longer probe stays within a line or
// two of cells.
constexpr uint64_t largetable = uint64_t{1} << 20;
inline uint64_t roomin(uint64_t size) { return size >= largetable ? size / 4 * 3 : size / 2; }

// Adds the word of key, with its hash h and the flags, at slot to the index,
// growing it first when it is full; a lower slot that answers for the word
// already keeps it.
void insert(bucketindex& x, const mapfile& f, const uint8_t* key, size_t len, uint32_t h, uint32_t flags, int32_t slot);

// Whether the index of the bucket is kept for its header counting rs and ru
// and its words as they stand.
inline bool current(const store::bucket& bk, int32_t rs, int32_t ru) {
  const bucketindex& x = bk.ix;
  return x.live && x.rs == rs && x.ru == ru && x.changes == bk.wordchanges;
}

// findword's slot in the bucket, the header counting rs and ru, for the padded
// key of len <= wordmax characters and its hash h; -1 when not found, and then
// hole, when given, is the free cell where the word would be indexed.
int32_t findslot(store::bucket& bk, const uint8_t* key, size_t len, uint32_t h, int32_t rs, int32_t ru,
                 ixslot** hole = nullptr);

// The bucket of a word by its first byte: with five buckets the second
// character never changes ahash's result, which is the first character's slot
// divided by 19.
constexpr auto bucketof = [] {
  struct table {
    int32_t b[256];
  } t{};
  for (int c = 0; c < 256; ++c) t.b[c] = slots.s[c] * 95 * nbuckets / 9025;
  return t;
}();

// The token of slot of bucket b.
inline int32_t tokenof(int32_t b, int32_t slot) { return static_cast<int32_t>(static_cast<uint32_t>(b) << 24) | slot; }

}  // namespace nerith::wordindex
