// A hash index of a bucket's sorted part, for a base opened read-only: a
// word is found with a look or two instead of the binary search's twenty or
// so, each of which is a miss of the caches in a large bucket. It answers
// exactly what the binary search answers, so it is built only where that is
// plain: a sorted part whose words stand in strictly increasing order (no
// word twice, nothing out of place); any other bucket keeps the search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/mapfile.h"
#include "store/index.h"

namespace nerith {

class sortedindex {
 public:
  // Indexes slots 0 .. rs - 1 of f, whose header counts count records;
  // leaves the index empty when they are not strictly in order.
  void build(const mapfile& f, int32_t rs, int64_t count);
  void clear() { *this = sortedindex{}; }
  [[nodiscard]] bool live() const { return !cells_.empty(); }
  // The slot holding the word of the padded key (len characters, at most
  // 56, and 56 bytes readable), or -1. Only while live().
  [[nodiscard]] int32_t find(const mapfile& f, const uint8_t* key, size_t len) const;
  // Hints that find(f, key, len) is near: the first cell it looks at, and
  // then (once that cell is at hand) the record of the first cell of the
  // word's hash, are brought towards the processor. Change nothing.
  void ahead(const uint8_t* key, size_t len) const;
  void aheadrecord(const mapfile& f, const uint8_t* key, size_t len) const;

 private:
  // Eight bytes a word: the hash, so that most cells that are not the word
  // are passed over without reading its record, and the slot.
  struct cell {
    uint32_t hash;
    int32_t slot;  // -1: free
  };
  static_assert(sizeof(cell) == 8);
  // Met at random: in huge pages where the system gives them (see tablealloc).
  std::vector<cell, tablealloc<cell>> cells_;
  int64_t count_ = 0;
};

}  // namespace nerith
