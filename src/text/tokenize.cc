#include "text/tokenize.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>

#include "store/lookup.h"
#include "store/wordbytes.h"
#include "text/linesplit.h"
#include "text/sepmask.h"
#include "text/textblock.h"

namespace nerith {

namespace {

// Numberings are told apart across all tokenizers and blocks of the process.
std::atomic<uint64_t> nextnumbering{1};

// Whether words in cells make too full a table: past three in five cells
// used, a probe no longer ends soon.
inline bool full(size_t words, size_t cells) { return 5 * words > 3 * cells; }

// The masks that keep a word's first and second eight bytes, by its length
// (at most wordmax): one load each, with no branch on the length.
struct piecemask {
  uint64_t first[wordmax + 1];
  uint64_t second[wordmax + 1];
};
constexpr piecemask headmasks = [] {
  piecemask t{};
  for (size_t n = 0; n <= static_cast<size_t>(wordmax); ++n) {
    t.first[n] = wordmasks.m[n][0];
    t.second[n] = wordmasks.m[n][1];
  }
  return t;
}();

// The table's key of a word: its first sixteen characters and its length,
// mixed so that the top bits, which index the table, depend on all of them.
// A word of up to eight characters has nothing in its second piece.
inline uint64_t tablekey(uint64_t head, uint64_t second, size_t len) {
  return (head ^ (second * 0x9E3779B97F4A7C15u) ^ len) * 0xFF51AFD7ED558CCDu;
}

// Bit i of a mask of a window, one bit a byte.
inline bool maskbit(const uint64_t* m, size_t i) { return (m[i / 64] >> (i % 64)) & 1; }

// Blocks at least this long count their characters by byte pairs.
constexpr size_t rawfrom = size_t{256} << 10;

}  // namespace

void blocktokenizer::resizeshort(size_t cells) {
  if (shortheads_.size() != cells) {
    shortheads_.assign(cells, 0);
    shortids_.assign(cells, 0);
  } else {
    std::memset(shortheads_.data(), 0, cells * sizeof(uint64_t));
  }
  sheads_ = shortheads_.data();
  sids_ = shortids_.data();
  smask_ = cells - 1;
  sshift_ = 64 - std::countr_zero(cells);
  shortwords_ = 0;
}

void blocktokenizer::resizelong(size_t cells) {
  if (table_.size() != cells) {
    table_.assign(cells, cell{0, 0, 0});
  } else {
    std::memset(table_.data(), 0, cells * sizeof(cell));
  }
  cells_ = table_.data();
  mask_ = cells - 1;
  shift_ = 64 - std::countr_zero(cells);
  longwords_ = 0;
}

void blocktokenizer::clear() {
  constexpr size_t fewest = 1024;
  resizeshort(std::max(fewest, shortheads_.size()));
  resizelong(std::max(fewest, table_.size()));
}

void blocktokenizer::growshort(const blocktokens& out) {
  resizeshort(2 * shortheads_.size());
  for (size_t id = 0; id < out.words.size(); ++id) {
    const blockword& b = out.words[id];
    if (b.len > 8) continue;
    const uint64_t head = load8(out.word(b)) & headmasks.first[b.len];
    size_t i = tablekey(head, 0, b.len) >> sshift_;
    while (sheads_[i]) i = (i + 1) & smask_;
    sheads_[i] = head;
    sids_[i] = static_cast<uint32_t>(id);
    ++shortwords_;
  }
}

void blocktokenizer::growlong(const blocktokens& out) {
  resizelong(2 * table_.size());
  for (size_t id = 0; id < out.words.size(); ++id) {
    const blockword& b = out.words[id];
    if (b.len <= 8) continue;
    const char* w = out.word(b);
    const uint64_t head = load8(w) & headmasks.first[b.len];
    size_t i = tablekey(head, load8(w + 8) & headmasks.second[b.len], b.len) >> shift_;
    while (cells_[i].head) i = (i + 1) & mask_;
    cells_[i] = cell{head, b.at, static_cast<uint32_t>(id)};
    ++longwords_;
  }
}

inline uint32_t blocktokenizer::longid(const char* w, size_t len, uint64_t head, uint64_t key, blocktokens& out) {
  for (size_t i = key >> shift_;; i = (i + 1) & mask_) {
    cell& c = cells_[i];
    if (c.head == head && samelong(c, w, len, out)) return c.id;
    if (c.head == 0) return newlong(w, len, c, out);
  }
}

inline uint32_t blocktokenizer::wordid(const char* w, size_t len, uint64_t head, uint64_t key, blocktokens& out) {
  if (len <= 8) {
    for (size_t i = key >> sshift_;; i = (i + 1) & smask_) {
      const uint64_t h = sheads_[i];
      if (h == head) return sids_[i];
      if (h == 0) return newshort(w, len, i, out);
    }
  }
  return longid(w, len, head, key, out);
}

bool blocktokenizer::samelong(const cell& c, const char* w, size_t len, const blocktokens& out) {
  // The stored word ends at a zero byte, and holds none before it.
  const char* stored = out.text.data() + c.at;
  return samebytes(stored, w, len) && stored[len] == 0;
}

uint32_t blocktokenizer::newword(const char* w, size_t len, blocktokens& out) {
  const uint32_t id = static_cast<uint32_t>(out.words.size());
  // The padding after the last word gives way to the new one.
  out.text.erase(out.text.end() - static_cast<std::ptrdiff_t>(blockpad), out.text.end());
  out.words.push_back(blockword{static_cast<uint32_t>(out.text.size()), wordkey(w, len), static_cast<uint8_t>(len)});
  out.text.insert(out.text.end(), w, w + len);
  out.text.resize(out.text.size() + 1 + blockpad, 0);
  return id;
}

uint32_t blocktokenizer::newshort(const char* w, size_t len, size_t at, blocktokens& out) {
  const uint32_t id = newword(w, len, out);
  sheads_[at] = load8(w) & headmasks.first[len];
  sids_[at] = id;
  if (full(++shortwords_, shortheads_.size())) growshort(out);
  return id;
}

uint32_t blocktokenizer::newlong(const char* w, size_t len, cell& c, blocktokens& out) {
  const uint32_t id = newword(w, len, out);
  c = cell{load8(w) & headmasks.first[len], out.words.back().at, id};
  if (full(++longwords_, table_.size())) growlong(out);
  return id;
}

inline uint32_t blocktokenizer::tokenid(const char* w, size_t len, blocktokens& out) {
  if (len <= 8) [[likely]] {
    // Most words: the first piece is the whole word.
    const uint64_t head = load8(w) & headmasks.first[len];
    return wordid(w, len, head, tablekey(head, 0, len), out);
  }
  const size_t wl = len < wordmax ? len : static_cast<size_t>(wordmax);
  // A word's 16 bytes are readable: the bytes after a block are padded.
  const uint64_t head = load8(w) & headmasks.first[wl];
  const uint64_t second = load8(w + 8) & headmasks.second[wl];
  return longid(w, wl, head, tablekey(head, second, wl), out);
}

void blocktokenizer::run(const char* p, size_t n, int64_t pos, blocktokens& out, bool keep) {
  out.ids.clear();
  out.lines.clear();
  out.firsts.clear();
  clearcounts(*out.chars);
  if (!keep || !sheads_) {
    out.words.clear();
    out.text.assign(blockpad, 0);
    out.numbering = nextnumbering.fetch_add(1, std::memory_order_relaxed);
    // The tables start at what the last block needed.
    clear();
  }
  // A text has a token for every two or three bytes; growing the list from
  // nothing would copy it over and over.
  if (out.ids.capacity() < n / 2) out.ids.reserve(n / 2);
  rawcounts* raw = nullptr;
  if (n >= rawfrom) {
    if (!raw_) {
      raw_ = std::make_unique<rawcounts>();
      clearraw(*raw_);
    }
    raw = raw_.get();
  }
  const char* end = p + n;
  // Most texts hold neither a carriage return nor a zero byte, the two
  // bytes that make a piece other than the bytes up to its line feed: a
  // look at the whole block spares two at every line.
  const bool plain = !std::memchr(p, '\r', n) && !std::memchr(p, 0, n);
  if (plain) {
    runplain(p, end, pos, out, raw);
  } else {
    char scratch[piecemax + blockpad] = {};
    while (p < end) {
      const textpiece piece = nextpiece(p, end, scratch, piecemax, true);
      p += piece.bytes;
      pos += piece.bytes;
      // The pass reads a piece into its buffer as a string, cut at 512: a
      // zero byte in it ends the line there.
      const size_t cut = piece.len < linecutat ? piece.len : linecutat;
      const char* line = piece.s;
      const void* zero = std::memchr(line, 0, cut);
      const size_t len = zero ? static_cast<size_t>(static_cast<const char*>(zero) - line) : cut;
      if (raw)
        countraw(*raw, reinterpret_cast<const uint8_t*>(line), len);
      else
        countline(*out.chars, reinterpret_cast<const uint8_t*>(line), len);
      const bool open = piece.len < piecemax && piece.s[piece.len - 1] != '\n';
      splitinto(line, len, pos, open, out);
      // A zero byte past the cut costs the characters after it all the same.
      out.lines.back().zero = zero || (piece.len > cut && std::memchr(line + cut, 0, piece.len - cut));
    }
  }
  if (raw) foldraw(*raw, *out.chars);
}

void blocktokenizer::runplain(const char* p, const char* end, int64_t pos, blocktokens& out, rawcounts* raw) {
  // The line ends and the token boundaries are found in masks of a window
  // of the block, made a few thousand bytes at a time while those bytes are
  // in the nearest cache, and each token is numbered as soon as it is found:
  // no list of spans between the finding and the numbering. A window always
  // holds a whole piece from where the next one starts.
  constexpr size_t window = 8192;
  constexpr size_t wwords = window / 64;
  static_assert(window >= 2 * (piecemax + 1));
  uint64_t sep[wwords], lf[wwords], change[wwords];
  const char* wbase = p;
  const char* wend = p;
  // The characters of a run of lines of at most linecutat characters, all
  // but the last ended by a line feed, are counted by byte pairs in one go,
  // the pairs across their line ends with them: as a line feed ends a piece,
  // those are exactly the pairs whose first byte is one, and they are made
  // the lines' last characters after.
  const char* uncounted = p;
  // The tables of a large vocabulary lie beyond the nearest caches: then
  // each line is split first and its cells asked for at once (splitinto).
  constexpr size_t nearbytes = size_t{1} << 20;
  // A line of at most this many characters has fewer than splitmax / 2
  // runs: the limit on tokens never applies to it.
  constexpr size_t fewruns = 398;
  uint32_t ids[splitmax];
  while (p < end) {
    if (wend < end && static_cast<size_t>(wend - p) <= piecemax) {
      // The lines of the last window are counted while their bytes are
      // still in the nearest cache.
      if (raw) {
        countraw(*raw, reinterpret_cast<const uint8_t*>(uncounted), static_cast<size_t>(p - uncounted));
        uncounted = p;
      }
      wbase = p;
      const size_t wn = std::min(window, static_cast<size_t>(end - p));
      sepmasks(wbase, wn, sep, lf);
      // Where the kind of character changes from the byte before; the first
      // byte of the window, which starts a line, compared with itself.
      uint64_t carry = sep[0] & 1;
      for (size_t w = 0; w < (wn + 63) / 64; ++w) {
        change[w] = sep[w] ^ ((sep[w] << 1) | carry);
        carry = sep[w] >> 63;
      }
      wend = wbase + wn;
    }
    const size_t o = static_cast<size_t>(p - wbase);
    // The piece: up to its line feed, or piecemax characters, or the end.
    const size_t lim = std::min(piecemax, static_cast<size_t>(end - p));
    size_t len = lim;
    {
      size_t w = o / 64;
      const size_t wlast = (o + lim - 1) / 64;
      uint64_t m = lf[w] & (~uint64_t{0} << (o % 64));
      while (!m && w < wlast) m = lf[++w];
      if (m) {
        const size_t at = w * 64 + static_cast<size_t>(std::countr_zero(m)) - o;
        if (at < lim) len = at + 1;
      }
    }
    const char* line = p;
    p += len;
    pos += static_cast<int64_t>(len);
    const size_t cut = len < linecutat ? len : linecutat;
    const bool open = len < piecemax && line[len - 1] != '\n';
    if (!raw) {
      countline(*out.chars, reinterpret_cast<const uint8_t*>(line), cut);
    } else if (len > cut) {
      countraw(*raw, reinterpret_cast<const uint8_t*>(uncounted), static_cast<size_t>(line - uncounted));
      countraw(*raw, reinterpret_cast<const uint8_t*>(line), cut);
      uncounted = p;
    }
    if (cut > fewruns ||
        shortheads_.size() * (sizeof(uint64_t) + sizeof(uint32_t)) + table_.size() * sizeof(cell) > nearbytes) {
      splitinto(line, cut, pos, open, out);
      continue;
    }
    // The splitter's rules (splitline) on the window's masks: a single
    // character is one token; else tokens end where the kind changes at
    // 1 .. cut - 2, and at cut - 1 only where a word character follows a
    // separator. A line that starts with a separator starts with its run.
    blockline& bl = out.lines.emplace_back(blockline{pos, 0, -1, open});
    const uint32_t nt =
        cut == 1 ? (ids[0] = tokenid(line, 1, out), 1) : splitmasked(line, cut, sep, change, o, ids, out);
    bl.ntok = nt;
    out.ids.insert(out.ids.end(), ids, ids + nt);
  }
  if (raw) {
    countraw(*raw, reinterpret_cast<const uint8_t*>(uncounted), static_cast<size_t>(end - uncounted));
    // The pairs across line ends become the last characters of their lines.
    for (int b = 0; b < 256; ++b) {
      uint32_t& across = raw->pair['\n' | b << 8];
      raw->last[static_cast<uint8_t>('\n')] += across;
      across = 0;
    }
  }
}

uint32_t blocktokenizer::splitmasked(const char* line, size_t cut, const uint64_t* sep, const uint64_t* change,
                                     size_t o, uint32_t* ids, blocktokens& out) {
  uint32_t* to = ids;
  const char* from = line;  // where the next token starts
  const size_t first = o + 1;
  const size_t last = o + cut - 2;
  for (size_t w = first / 64; first <= last && w <= last / 64; ++w) {
    uint64_t m = change[w];
    if (w == first / 64) m &= ~uint64_t{0} << (first % 64);
    if (w == last / 64) m &= ~uint64_t{0} >> (63 - last % 64);
    // The byte of bit 0 of m: in the window, but before the line in its
    // first word.
    const char* at = line + (static_cast<ptrdiff_t>(w * 64) - static_cast<ptrdiff_t>(o));
    for (; m; m &= m - 1) {
      const char* e = at + static_cast<unsigned>(std::countr_zero(m));
      *to++ = tokenid(from, static_cast<size_t>(e - from), out);
      from = e;
    }
  }
  const char* end = line + cut;
  if (maskbit(sep, o + cut - 2) && !maskbit(sep, o + cut - 1)) {
    *to++ = tokenid(from, static_cast<size_t>(end - 1 - from), out);
    from = end - 1;
  }
  *to++ = tokenid(from, static_cast<size_t>(end - from), out);
  return static_cast<uint32_t>(to - ids);
}

void blocktokenizer::splitinto(const char* line, size_t len, int64_t pos, bool open, blocktokens& out) {
  tokspan tok[splitmax];
  int32_t ntok, first;
  int16_t rc = splitline(line, static_cast<int32_t>(len), tok, ntok, first);
  blockline& bl = out.lines.emplace_back(blockline{pos, static_cast<uint32_t>(ntok), -1, open});
  if (rc == -2) {
    bl.toomany = static_cast<int32_t>(out.firsts.size());
    out.firsts.emplace_back(line, static_cast<size_t>(first));
  }
  // A block of a large vocabulary has a table beyond the caches: the
  // cells of all the line's words are asked for at once, so that their
  // misses overlap instead of following one another; then the words are
  // numbered in the order they occur.
  uint64_t heads[splitmax];
  uint64_t keys[splitmax];
  const size_t at = out.ids.size();
  out.ids.resize(at + static_cast<size_t>(ntok));
  uint32_t* ids = out.ids.data() + at;
  for (int32_t i = 0; i < ntok; ++i) {
    const char* w = line + tok[i].start;
    const size_t wl = tok[i].len < wordmax ? size_t{tok[i].len} : static_cast<size_t>(wordmax);
    heads[i] = load8(w) & headmasks.first[wl];
    keys[i] = tablekey(heads[i], load8(w + 8) & headmasks.second[wl], wl);
#if defined(__GNUC__)
    if (wl <= 8)
      __builtin_prefetch(&sheads_[keys[i] >> sshift_]);
    else
      __builtin_prefetch(&cells_[keys[i] >> shift_]);
#endif
  }
  for (int32_t i = 0; i < ntok; ++i) {
    const size_t wl = tok[i].len < wordmax ? size_t{tok[i].len} : static_cast<size_t>(wordmax);
    ids[i] = wordid(line + tok[i].start, wl, heads[i], keys[i], out);
  }
}

}  // namespace nerith
