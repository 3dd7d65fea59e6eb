// A look at the start of a text before a pass over it: how many of its
// tokens are the first of their word there, and where those words would be
// stored. A pass chooses its way through the text by it, and sizes the
// lookup for the words the text is likely to bring.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/layout.h"

namespace nerith {

struct textsample {
  size_t bytes = 0;                // bytes of the text looked at
  size_t tokens = 0;               // tokens in them
  size_t distinct = 0;             // distinct words among the tokens
  size_t inbucket[nbuckets] = {};  // of those, the words that belong to each bucket
};

// Reads the start of the text from fd (a file open at its start, its offset
// left where it is) and counts it. False when nothing can be read.
[[nodiscard]] bool sampletext(int fd, textsample& s);

// Whether the sample shows few repeats: most of its tokens are the first of
// their word in it.
[[nodiscard]] inline bool fewrepeatsin(const textsample& s) { return s.bytes > 0 && 2 * s.distinct > s.tokens; }

}  // namespace nerith
