#include "text/textsample.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "store/lookup.h"
#include "text/blockpass.h"
#include "text/linesplit.h"
#include "text/textblock.h"
#include "text/tokenize.h"

namespace nerith {

bool sampletext(int fd, textsample& s) {
  s = textsample{};
  // A quarter of a block tells a text of repeats (a few thousand words in
  // tens of thousands of tokens) from one of distinct words at a small cost.
  constexpr size_t sample = passblock / 4;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return false;
  std::unique_ptr<char[]> buf(new char[sample + blockpad]);
  size_t have = 0;
  while (have < sample) {
    const ssize_t k = pread(fd, buf.get() + have, sample - have, at + static_cast<off_t>(have));
    if (k > 0) {
      have += static_cast<size_t>(k);
    } else if (k == 0 || errno != EINTR) {
      break;
    }
  }
  std::memset(buf.get() + have, 0, blockpad);
  // The tokenizer takes whole pieces; a text shorter than the sample is
  // whole as it is.
  const size_t n = have < sample ? have : wholepieces(buf.get(), have, piecemax);
  if (n == 0) return false;
  blocktokenizer tokenizer;
  blocktokens k;
  tokenizer.run(buf.get(), n, 0, k);
  s.bytes = n;
  s.tokens = k.ids.size();
  s.distinct = k.words.size();
  for (const blockword& w : k.words) ++s.inbucket[ahash(k.word(w), nbuckets)];
  return true;
}

}  // namespace nerith
