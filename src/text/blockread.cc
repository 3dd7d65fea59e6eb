#include "text/blockread.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "nerith/fileio.h"
#include "text/textblock.h"

namespace nerith {

namespace {

// What is left after the last line feed is the start of a piece, unless it is
// longer than a piece: the pieces of the limit in it are whole as well. So no
// more than a piece's worth is ever carried.
size_t cut(const char* p, size_t n) {
  size_t c = wholepieces(p, n, piecemax);
  if (n - c > piecemax) c += wholepieces(p + c, n - c, piecemax);
  return c;
}

constexpr size_t carrymax = piecemax + 1;

}  // namespace

// A block of at least a piece and its line feed ends in at least one whole
// piece, so what is carried never grows past carrymax.
blockreader::blockreader(fileio& io, int fd, size_t blocksize)
    : io_(io), fd_(fd), blocksize_(blocksize < carrymax ? carrymax : blocksize), carry_(new char[carrymax]) {}

void blockreader::resize(size_t blocksize) { blocksize_ = blocksize < carrymax ? carrymax : blocksize; }

void blockreader::next(textblock& b) {
  const size_t cap = carrymax + blocksize_;
  if (b.cap != cap) {
    b.buf.reset(new char[cap + blockpad]);
    b.cap = cap;
  }
  char* buf = b.buf.get();
  std::memcpy(buf, carry_.get(), ncarry_);
  size_t have = ncarry_;
  const size_t want = ncarry_ + blocksize_;
  bool eof = false;
  int err = 0;
  while (have < want) {
    ssize_t k = io_.read(fd_, buf + have, want - have);
    if (k > 0) {
      have += static_cast<size_t>(k);
    } else if (k == 0) {
      eof = true;
      break;
    } else if (errno != EINTR) {
      err = errno ? errno : EIO;
      break;
    }
  }
  std::memset(buf + have, 0, blockpad);
  b.pos = pos_;
  b.err = err;
  b.last = eof || err;
  b.n = eof ? have : cut(buf, have);
  ncarry_ = b.last ? 0 : have - b.n;
  std::memcpy(carry_.get(), buf + b.n, ncarry_);
  pos_ += static_cast<int64_t>(b.n);
}

}  // namespace nerith
