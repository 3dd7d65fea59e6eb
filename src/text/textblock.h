// Lines of a block of a text file held in memory, cut the way tgets cuts the
// file: pieces of at most a limit of characters, a carriage return followed
// by a line feed taken as one line feed, a lone carriage return kept. A block
// that starts where a line starts can be cut into its pieces on its own, so
// blocks of one text can be cut on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nerith {

struct textpiece {
  const char* s = nullptr;  // the characters: in the block, or in the caller's scratch
  uint32_t len = 0;         // characters of the piece
  uint32_t bytes = 0;       // bytes of the file it took (a CR LF counts two); 0: none
};

// The next piece of the bytes [p, end), which start a piece, for the limit
// max (tgets's n - 1). The characters are handed out in place when the piece
// holds no carriage return, else copied into scratch (max bytes) with each
// CR LF made one LF. final says that the file ends at end, or that the
// bytes up to end are whole pieces (wholepieces); without it, a
// piece whose end cannot be known yet (no line feed and fewer than max
// characters, or a carriage return as the last byte) is not taken: bytes is 0.
[[nodiscard]] textpiece nextpiece(const char* p, const char* end, char* scratch, size_t max, bool final);

// How many of the n bytes at p, which start a piece, make whole pieces on
// their own: up to and including the last line feed; when there is none, the
// pieces of max characters that are known to be whole. The rest starts a
// piece again.
[[nodiscard]] size_t wholepieces(const char* p, size_t n, size_t max);

}  // namespace nerith
