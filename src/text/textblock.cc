#include "text/textblock.h"

#include <cstring>

namespace nerith {

textpiece nextpiece(const char* p, const char* end, char* scratch, size_t max, bool final) {
  const char* q = p;
  size_t got = 0;
  while (got < max) {
    if (q == end) {
      // The file ends here, or the piece goes on in bytes not yet at hand.
      if (!final || got == 0) return {};
      break;
    }
    size_t want = static_cast<size_t>(end - q);
    if (want > max - got) want = max - got;
    const void* lf = std::memchr(q, '\n', want);
    size_t span = lf ? static_cast<size_t>(static_cast<const char*>(lf) - q) + 1 : want;
    const void* cr = std::memchr(q, '\r', span);
    size_t plain = cr ? static_cast<size_t>(static_cast<const char*>(cr) - q) : span;
    got += plain;
    q += plain;
    if (!cr) {
      if (lf) break;
      continue;
    }
    // A carriage return: the byte after it decides.
    if (q + 1 == end) {
      if (!final) return {};
      ++got;  // the last byte of the file: kept
      ++q;
      continue;
    }
    if (q[1] == '\n') {
      // The pair ends the piece as one line feed: the characters are no
      // longer the file's bytes, so they go to the scratch.
      std::memcpy(scratch, p, got);
      scratch[got++] = '\n';
      q += 2;
      return {scratch, static_cast<uint32_t>(got), static_cast<uint32_t>(q - p)};
    }
    ++got;  // a lone carriage return stays as it is
    ++q;
  }
  return {p, static_cast<uint32_t>(got), static_cast<uint32_t>(q - p)};
}

size_t wholepieces(const char* p, size_t n, size_t max) {
  for (size_t i = n; i > 0; --i)
    if (p[i - 1] == '\n') return i;
  // A line longer than the bytes at hand: its pieces of max characters that
  // end before the last byte are whole.
  size_t taken = 0;
  char scratch[1];
  for (;;) {
    // A piece of a block without a line feed holds no CR LF, so it never
    // needs the scratch.
    textpiece t = nextpiece(p + taken, p + n, scratch, max, false);
    if (t.bytes == 0 || t.len < max) return taken;
    taken += t.bytes;
  }
}

}  // namespace nerith
