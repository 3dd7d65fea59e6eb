// What a pass over a text read but did not take.
#pragma once

#include <cstdint>

namespace nerith {

// The pieces of lines (as fgets hands them over) that lost characters to the
// cut at 512 or to the 400-token limit, and how many characters they lost.
struct textcut {
  int64_t lines = 0;
  int64_t chars = 0;
  textcut& operator+=(const textcut& o) {
    lines += o.lines;
    chars += o.chars;
    return *this;
  }
};

}  // namespace nerith
