// The tokens a block pass has stored, by the words' keys. Blocks number
// their words afresh, so each block's words must be found again, and most of
// them are words an earlier block stored: a cell here names the record such
// a word got, and the record itself, which holds the word, tells whether the
// cell is the word's or another's of the same key. So a cell is eight bytes
// whatever the word's length, and a word found here costs the pass one look
// at a record it is about to store into anyway, instead of a lookup.
//
// The table answers for a word only through the record, so it may forget:
// it stops noting at a size that bounds its memory, and a word it
// does not answer for is looked up, which is always right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nerith {

class knownwords {
 public:
  // The token noted for key, or -1: the word it names may be another of the
  // same key.
  [[nodiscard]] int32_t find(uint32_t key) const {
    if (cells_.empty()) return -1;
    for (size_t i = key & mask_;; i = (i + 1) & mask_) {
      const cell& c = cells_[i];
      if (c.token < 0 || c.key == key) return c.token;
    }
  }

  // Brings the cell of key towards the processor.
  void ahead(uint32_t key) const {
#if defined(__GNUC__)
    if (!cells_.empty()) __builtin_prefetch(&cells_[key & mask_]);
#endif
  }

  // Notes the token of a word of key; the word of another token noted for
  // the same key, a rare coincidence, is then looked up where it occurs.
  void note(uint32_t key, int32_t token) {
    // Kept at most half full, so that a look mostly ends at the first cell,
    // up to a size that keeps a vast vocabulary from growing the run's
    // memory with it: past that, nothing more is noted.
    if (2 * (noted_ + 1) > cells_.size()) {
      if (cells_.size() >= cellmax) return;
      grow();
    }
    cell* c = &cells_[key & mask_];
    while (c->token >= 0 && c->key != key) c = &cells_[(static_cast<size_t>(c - cells_.data()) + 1) & mask_];
    if (c->token < 0) ++noted_;
    *c = cell{key, token};
  }

 private:
  struct cell {
    uint32_t key = 0;
    int32_t token = -1;  // -1: free
  };
  static_assert(sizeof(cell) == 8);
  static constexpr size_t cellmin = size_t{1} << 12;
  static constexpr size_t cellmax = size_t{1} << 20;

  void grow() {
    std::vector<cell> was(cells_.empty() ? cellmin : 2 * cells_.size());
    was.swap(cells_);
    mask_ = cells_.size() - 1;
    for (const cell& c : was) {
      if (c.token < 0) continue;
      size_t i = c.key & mask_;
      while (cells_[i].token >= 0) i = (i + 1) & mask_;
      cells_[i] = c;
    }
  }

  std::vector<cell> cells_;
  size_t mask_ = 0;
  size_t noted_ = 0;  // cells in use
};

}  // namespace nerith
