// The learning and comparison passes' splitter: the tokens that rtoken in
// run-token mode (mode 2) yields for a line with the ingestion separator set,
// a 1,024-byte buffer and 400 entries, given as spans over the line as it was
// read, without moving a byte or clearing the entries it does not fill.
#pragma once

#include <cstdint>

#include "text/readrules.h"

namespace nerith {

constexpr int32_t splitmax = linetokens;    // token entries of the pass
constexpr int32_t splitline_max = linecut;  // longest line the pass hands over

struct tokspan {
  uint16_t start;
  uint16_t len;
};

// Splits the line s of len characters (at most splitline_max, no zero byte
// among them) into tok[0 .. splitmax - 1]. ntok becomes the number of tokens
// the pass takes: the tokenizer's entries up to the first empty one, less
// the empty entry 0 that a line starting with a separator run has, so that
// such a line's run is its first token. first is the length of entry 0,
// which is what the split buffer would show as a string (0 for a line that
// starts with a run). The result is rtoken's: 1 for an empty line, -2 when
// the entries ran out (the line's tokens up to its 200th run stored, the
// rest of the line dropped), else 0.
[[nodiscard]] int16_t splitline(const char* s, int32_t len, tokspan* tok, int32_t& ntok, int32_t& first);

}  // namespace nerith
