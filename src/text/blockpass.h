// One pass over a text into the open fuzzybase (learning) or beside it
// (comparison), on several threads: a reader cuts the file into blocks of
// whole pieces, workers tokenize blocks into word numbers of their own, and
// this thread takes the blocks in text order, adds their character counts
// and makes each token's store in turn: the first occurrence of a word the
// pass has not stored before through the full lookup, the others straight
// into the record it found, with the count each leaves worked out by the
// worker. So the fuzzybase changes token by token in text order, exactly as
// a pass on one thread changes it: new records are appended in the order of
// their first occurrence, and a run killed at any moment leaves the counts
// of a prefix of the token stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "store/base.h"
#include "text/textcut.h"

namespace nerith {

// What a pass needs to know of its text: fd, open for reading at its start;
// size, tsize's answer; name, for the message of a failed read.
// series: more passes follow in the same opening, so the words of even a
// short text are looked up through the buckets' indexes, which, made once,
// then serve all of them (a scan of the tails serves one short text alone).
struct passsource {
  fileio* io;  // the calls fd is read through
  int fd;
  int64_t size;
  std::string name;
  bool series = false;
};

// The pass reads its text in blocks of this many bytes.
constexpr size_t passblock = size_t{1} << 20;

// Texts smaller than this are passed over on one thread: starting threads
// would cost more than they save.
constexpr int64_t threadedfrom = int64_t{2} << 20;

// Whether the start of the text, read from fd (a file open at its start)
// without moving its offset, gives few repeats: most of its tokens are the
// first of their word there. A block pass saves the store's work only on
// repeats, and hands each block's words over between threads besides, so a
// text of mostly distinct words is taken in faster line by line. False when
// the start cannot be read.
[[nodiscard]] bool fewrepeats(int fd);

// Runs the pass (masterflag 1 learns, 0 compares) over the open fz on
// threads threads, or when 0, on as many as the process may use up to eight
// (one for a small text). Tells fz's console what the pass tells it, up to its last
// progress drawing, and returns what the cut at 512 characters and the token
// limit left out, as the pass line by line counts it. A text that ends before
// the size it had when opened ends the run as that pass ends it. blockbytes
// (at least a piece's worth) sets the size of the blocks; 0 leaves it to the
// pass: passblock on one thread, a few hundred kilobytes on several.
[[nodiscard]] textcut passover(store::base& fz, const passsource& t, int16_t masterflag, int threads,
                               size_t blockbytes = 0);

// Passes over many texts one after the other into the open fuzzybase, each
// as passover on one thread passes over it, the console told the same: the
// words the texts before stored keep their numbers and records, so a word is
// looked up once for the series rather than once for every text. Nothing
// but the series may change the base between its passes. A pass that fails
// ends the series.
class passseries {
 public:
  passseries(store::base& fz, int16_t masterflag);
  passseries(const passseries&) = delete;
  passseries& operator=(const passseries&) = delete;
  ~passseries();
  [[nodiscard]] textcut pass(const passsource& t);

 private:
  struct state;
  store::base& fz_;
  int16_t masterflag_;
  std::unique_ptr<state> s_;
};

}  // namespace nerith
