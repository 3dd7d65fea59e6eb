// What a pass over a text read but did not take.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nerith {

// The pieces of lines (as fgets hands them over) that lost characters to the
// cut at 512 or to the 400-token limit, and how many characters they lost;
// and apart from those, the pieces that held a zero byte, which ends a line
// as the pass reads it, and their characters from the zero byte on.
struct textcut {
  int64_t lines = 0;
  int64_t chars = 0;
  int64_t zerolines = 0;
  int64_t zerochars = 0;
  // Notes a piece of read characters, of which the first was came before a
  // zero byte (read when there is none).
  void zero(size_t read, size_t was) {
    if (was >= read) return;
    ++zerolines;
    zerochars += static_cast<int64_t>(read - was);
  }
  textcut& operator+=(const textcut& o) {
    lines += o.lines;
    chars += o.chars;
    zerolines += o.zerolines;
    zerochars += o.zerochars;
    return *this;
  }
};

}  // namespace nerith
