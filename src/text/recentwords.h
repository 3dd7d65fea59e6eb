// The tokens of short words a pass stored, by their key: most of a text's
// tokens are a few separators and short words met again and again, and a
// word addword stored in this open keeps its token, so another occurrence of
// it can be stored straight into its record (as addagain does) instead of
// being looked up again. A cell holds one word; another word with a key of
// the same cell takes its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/wordbytes.h"

namespace nerith {

class recentwords {
 public:
  // cells: a power of two.
  explicit recentwords(size_t cells) : cells_(cells), mask_(cells - 1) {}

  // The token of the word of len characters at w (with its key; eight bytes
  // at w readable), or -1.
  [[nodiscard]] int32_t find(const char* w, size_t len, uint32_t key) const {
    if (len > sizeof(uint64_t)) return -1;
    const cell& c = cells_[key & mask_];
    return c.token >= 0 && c.len == len && c.head == (load8(w) & wordmasks.m[len][0]) ? c.token : -1;
  }
  void note(const char* w, size_t len, uint32_t key, int32_t token) {
    if (len > sizeof(uint64_t)) return;
    cells_[key & mask_] = cell{load8(w) & wordmasks.m[len][0], static_cast<uint32_t>(len), token};
  }

 private:
  struct cell {
    uint64_t head = 0;  // the word's characters, zero after them
    uint32_t len = 0;
    int32_t token = -1;
  };
  static_assert(sizeof(cell) == 16);
  std::vector<cell> cells_;
  size_t mask_;
};

}  // namespace nerith
