// A text file read in large blocks, each cut after its last whole piece, so
// that every block can be cut into its pieces and split on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "nerith/fileio.h"
#include "text/tokenize.h"

namespace nerith {

struct textblock {
  std::unique_ptr<char[]> buf;  // the bytes, then blockpad zero bytes
  size_t cap = 0;               // bytes buf holds before its padding
  size_t n = 0;                 // bytes of whole pieces
  int64_t pos = 0;              // position in the file of byte 0
  bool last = false;            // no block follows
  int err = 0;                  // errno of the read that failed after these bytes; 0: none
  blocktokens toks;             // what the tokenizer made of it
};

class blockreader {
 public:
  // Reads fd from its current position through io, blocksize bytes at a time.
  blockreader(fileio& io, int fd, size_t blocksize);
  // Fills b with the next block: whole pieces only, unless the file ends
  // (b.last) or a read fails (b.last and b.err, the incomplete piece after
  // the block dropped). Not to be called after a last block.
  void next(textblock& b);
  // Reads the blocks after the next one blocksize bytes at a time.
  void resize(size_t blocksize);

 private:
  fileio& io_;
  int fd_;
  size_t blocksize_;
  int64_t pos_ = 0;                // file position of the carried bytes
  std::unique_ptr<char[]> carry_;  // the start of a piece left from the last block
  size_t ncarry_ = 0;
};

}  // namespace nerith
