// A block of a text cut into pieces, counted and split the way a pass over
// the text does it, with each token given a number of the block's own: the
// words of a block are numbered from 0 in the order they first occur in it.
// A block needs nothing from the fuzzybase, so several blocks of one text can
// be tokenized on several threads while one thread after the other takes
// their tokens into the fuzzybase in text order: the store then sees the
// text's tokens one by one, as it would from a pass on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/charcount.h"
#include "text/readrules.h"

namespace nerith {

constexpr size_t piecemax = readlimit - 1;  // characters of a piece: the read's limit less the terminator
constexpr size_t linecutat = linecut;       // characters of a piece that are counted and split
// A word is taken from the text eight bytes at a time, which may read up to
// 56 bytes past the start of the last one, and the separators of a window
// of lines are found 64 bytes at a time, which may read up to 63 past its
// end: this many bytes after a block must be readable.
constexpr size_t blockpad = 64;

// A distinct word of a block: its characters lie in the block's word bytes,
// followed by a zero byte. A block of a large vocabulary holds a great many
// of them, so they take no more room than their characters.
struct blockword {
  uint32_t at;   // offset of the word in blocktokens::text
  uint32_t key;  // wordkey of the word
  uint8_t len;   // its characters, 1 to 56
};

// A piece of the block: where it ends in the file and how many tokens it gave.
struct blockline {
  int64_t end;        // position in the file after the piece
  uint32_t ntok;      // tokens the pass takes from it
  int32_t toomany;    // -1, or the index in blocktokens::firsts of the first
                      // token of a line with more tokens than the pass takes
  bool open;          // the piece ends with neither a line feed nor the limit:
                      // only the end of the file ended it
  bool zero = false;  // the piece holds a zero byte, which ends it as a line
};

struct blocktokens {
  std::vector<uint32_t> ids;     // the tokens in text order, by word number
  std::vector<blockline> lines;  // the pieces in text order
  std::vector<blockword> words;  // by word number
  std::vector<char> text;        // the words' characters, each ended by a zero byte, then
                                 // blockpad bytes, as a word is read eight bytes at a time
  [[nodiscard]] const char* word(const blockword& w) const { return text.data() + w.at; }
  std::vector<std::string> firsts;                                     // first tokens of the lines with too many
  std::unique_ptr<charcounts> chars = std::make_unique<charcounts>();  // the pieces' characters and pairs
  uint64_t numbering = 0;  // changes whenever the words are numbered from 0 again, to a
                           // value no other block of the process had
};

// The tokenizer of one thread: its table of the block's words is kept from
// one block to the next.
class blocktokenizer {
 public:
  // Cuts the n bytes at p, which start a piece and end at the end of a piece
  // (or of the file), into pieces, and counts and splits each into out. The
  // bytes lie at the position pos of the file; blockpad bytes after them
  // must be readable. With keep, the words go on with the numbers they had
  // in the block this tokenizer put into out before, new ones after them.
  void run(const char* p, size_t n, int64_t pos, blocktokens& out, bool keep = false);

 private:
  // Words of up to eight characters, most of a text's, are told apart by
  // their first eight bytes alone (zero after the word, and no word holds a
  // zero byte): their table holds those bytes, 0 in a free cell, with the
  // words' numbers in a list beside it at the same places. A probe reads one
  // cell of each, both known at once, and the table of a text's common
  // words stays small enough for the nearest caches.
  std::vector<uint64_t> shortheads_;
  std::vector<uint32_t> shortids_;
  size_t shortwords_ = 0;  // words in it
  uint64_t* sheads_ = nullptr;
  uint32_t* sids_ = nullptr;
  size_t smask_ = 0;  // cells less one
  int sshift_ = 64;   // a key's top bits index the table: 64 less log2 of its cells
  // Longer words: a cell holds a word's first eight bytes, where its
  // characters lie and its number; the whole word is compared with them.
  struct cell {
    uint64_t head;  // the first eight bytes of the word; 0: free
    uint32_t at;    // offset of the word in blocktokens::text
    uint32_t id;    // its number
  };
  static_assert(sizeof(cell) == 16);
  std::vector<cell> table_;
  size_t longwords_ = 0;
  cell* cells_ = nullptr;
  size_t mask_ = 0;
  int shift_ = 64;
  // A long block's characters are counted by byte pairs, then folded.
  std::unique_ptr<rawcounts> raw_;
  // Empties both tables, each kept at the size the last block needed.
  void clear();
  void resizeshort(size_t cells);
  void resizelong(size_t cells);
  // A block without carriage returns and zero bytes, whose pieces are its
  // lines; raw, when not null, counts its characters.
  void runplain(const char* p, const char* end, int64_t pos, blocktokens& out, rawcounts* raw);
  // Splits a line of len counted characters, which ends a piece ending at
  // pos in the file, and numbers its tokens into out.
  void splitinto(const char* line, size_t len, int64_t pos, bool open, blocktokens& out);
  // The number of the token of len characters at w, new words numbered as
  // they come.
  [[gnu::always_inline]] uint32_t tokenid(const char* w, size_t len, blocktokens& out);
  [[gnu::always_inline]] uint32_t wordid(const char* w, size_t len, uint64_t head, uint64_t key, blocktokens& out);
  [[gnu::always_inline]] uint32_t longid(const char* w, size_t len, uint64_t head, uint64_t key, blocktokens& out);
  // Numbers a word new to the block, to be noted in the free cell at of its table.
  [[gnu::noinline]] uint32_t newshort(const char* w, size_t len, size_t at, blocktokens& out);
  [[gnu::noinline]] uint32_t newlong(const char* w, size_t len, cell& c, blocktokens& out);
  uint32_t newword(const char* w, size_t len, blocktokens& out);
  // Twice the cells, filled again from the words; they keep their numbers.
  void growshort(const blocktokens& out);
  void growlong(const blocktokens& out);
  // Whether the word of c is the one of len characters at w.
  [[gnu::noinline]] static bool samelong(const cell& c, const char* w, size_t len, const blocktokens& out);
  // The tokens of a line of cut characters (2 to fewruns) at o in a window
  // with the masks sep and change, into ids; returns how many.
  uint32_t splitmasked(const char* line, size_t cut, const uint64_t* sep, const uint64_t* change, size_t o,
                       uint32_t* ids, blocktokens& out);
};

}  // namespace nerith
