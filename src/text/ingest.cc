#include "text/ingest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "driver/feedback.h"
#include "store/fatal.h"
#include "store/coding.h"
#include "store/fuzzybase.h"
#include "store/lookup.h"
#include "store/wordbytes.h"
#include "text/linesplit.h"
#include "text/textfile.h"

namespace nerith {

namespace {

constexpr int bufsize = 1024;
constexpr int readlimit = 768;  // fgets limit: 767 characters and the terminator
constexpr int linecut = 512;
constexpr int64_t countmax = std::numeric_limits<int32_t>::max();

// Adds d to cell i, wrapping rather than overflowing; a cell that passes the
// limit is caught and taken back before the line is done.
inline uint32_t bump(int32_t* cells, uint32_t i, uint32_t d) {
  uint32_t v = static_cast<uint32_t>(cells[i]) + d;
  cells[i] = static_cast<int32_t>(v);
  return v;
}

// Adds d (1, or -1 as an unsigned value) to every cell the line c of len
// characters counts.
void countline(const uint8_t* c, size_t len, int32_t* single, int32_t* pair, uint32_t d) {
  for (size_t k = 0; k < len; ++k) {
    bump(single, slots.s[c[k]], d);
    if (k + 1 < len) bump(pair, slots.s[c[k]] * nchars + slots.s[c[k + 1]], d);
  }
}

// The exact test, for a line that brought a cell near the limit: with the line
// taken back, what it adds to each cell must fit.
void recount(const uint8_t* c, size_t len, int32_t* single, int32_t* pair) {
  countline(c, len, single, pair, ~uint32_t{0});
  std::vector<int64_t> add(nchars + nchars * nchars, 0);
  for (size_t k = 0; k < len; ++k) {
    ++add[slots.s[c[k]]];
    if (k + 1 < len) ++add[nchars + slots.s[c[k]] * nchars + slots.s[c[k + 1]]];
  }
  for (int i = 0; i < nchars; ++i)
    if (single[i] + add[i] > countmax) countoverflow("a character count");
  for (int i = 0; i < nchars * nchars; ++i)
    if (pair[i] + add[nchars + i] > countmax) countoverflow("a character-pair count");
  countline(c, len, single, pair, 1);
}

// Brings the file's cells of the line up to date with mh after a recount.
void storecells(const uint8_t* c, size_t len, uint8_t* file) {
  for (size_t k = 0; k < len; ++k) {
    uint32_t s = slots.s[c[k]];
    put32(file + 588 + 4 * s, mh->cfreq[s]);
    if (k + 1 < len) {
      uint32_t q = s * nchars + slots.s[c[k + 1]];
      put32(file + 968 + 4 * q, (&mh->tfreq[0][0])[q]);
    }
  }
}

// Counts the line into the tables; with file, also into the master header
// file's copy of them.
void countcells(const uint8_t* line, int32_t* single, int32_t* pair, uint8_t* file) {
  const uint8_t* p = line;
  // Bit 31 of neg is set when a changed cell is now negative: a cell gains at
  // most the line's length, so only then can one have passed the limit.
  uint32_t neg = 0;
  uint32_t s = slots.s[*p];
  if (file) {
    uint8_t* fs = file + 588;
    uint8_t* fp = file + 968;
    for (++p; *p; ++p) {
      uint32_t t = slots.s[*p];
      uint32_t q = s * nchars + t;
      uint32_t v = bump(single, s, 1);
      uint32_t w = bump(pair, q, 1);
      put32(fs + 4 * s, static_cast<int32_t>(v));
      put32(fp + 4 * q, static_cast<int32_t>(w));
      neg |= v | w;
      s = t;
    }
    uint32_t v = bump(single, s, 1);
    put32(fs + 4 * s, static_cast<int32_t>(v));
    neg |= v;
  } else {
    for (++p; *p; ++p) {
      uint32_t t = slots.s[*p];
      neg |= bump(single, s, 1) | bump(pair, s * nchars + t, 1);
      s = t;
    }
    neg |= bump(single, s, 1);
  }
  if (neg >> 31) {
    size_t len = static_cast<size_t>(p - line);
    try {
      recount(line, len, single, pair);
    } catch (const fatal_exit&) {
      if (file) storecells(line, len, file);
      throw;
    }
  }
}

[[noreturn]] void textfailed(const std::string& msg) {
  errreport(msg);
  flclose();
  die(1);
}

}  // namespace

void cfreq(const char* c, int16_t masterflag) {
  const uint8_t* line = reinterpret_cast<const uint8_t*>(c);
  if (!*line) return;
  if (!masterflag) {
    countcells(line, curfreq.ccfreq, &curfreq.ctfreq[0][0], nullptr);
    return;
  }
  // The master header file holds the same tables at the same offsets; each
  // cell is stored there as it is raised, so the file never lags behind mh
  // and a stored word has only the totals left to write.
  uint8_t* file = mheader.base && mheader.length >= static_cast<uint64_t>(mhsize) ? mheader.base : nullptr;
  if (file) mmarkdirty(mheader);
  countcells(line, mh->cfreq, &mh->tfreq[0][0], file);
}

void appendtofzb(const std::string& fnfzb, const std::string& fntext, int16_t masterflag) {
  flopen(fnfzb);
  mh->csum = 0;

  textfile t;
  if (!topen(t, fntext)) {
    if (errno == ENOMEM) textfailed("Not enough memory for operation");
    textfailed("I couldn't open the text file you asked me to add to the fuzzybase\n");
  }
  int64_t size = tsize(t);

  // A word is taken from the buffer eight bytes at a time, which may read up
  // to 56 bytes past the start of the last one.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[bufsize + wordmax]());
  if (!buffer) {
    errno = ENOMEM;
    textfailed("Not enough memory for operation");
  }
  entry e;
  std::memset(&e, 0, sizeof e);

  do {
    // Nothing reads the buffer past the line's terminator, so an empty line
    // is all that clearing it amounts to.
    if (!tgets(buffer.get(), readlimit, t)) {
      if (t.err) {
        errno = t.err;
        textfailed("I couldn't read the text file [" + fntext + "]");
      }
      buffer[0] = 0;
    }
    buffer[linecut] = 0;
    cfreq(buffer.get(), masterflag);
    // The line is split as the tokenizer splits it in run-token mode, but
    // into spans over the line as read: nothing is moved and no entry cleared.
    const char* line = buffer.get();
    tokspan tok[splitmax];
    int32_t ntok, first;
    int16_t rc = splitline(line, static_cast<int32_t>(strnlen(line, linecut)), tok, ntok, first);
    if (rc == -2) {
      // The split buffer would show its first token.
      std::fputs("ERROR: Too many words in line:\n", stdout);
      std::fwrite(line, 1, static_cast<size_t>(first), stdout);
      std::fputs("\nSome text was ignored", stdout);
    }
    thermometer(t.pos, size);
    auto length = [&](int32_t i) {
      return tok[i].len < wordmax ? size_t{tok[i].len} : static_cast<size_t>(wordmax);
    };
    // The index of a large vocabulary lies far beyond the caches: the cells
    // of all the line's words are asked for at once, so that their misses
    // overlap instead of following one another.
    uint32_t keys[splitmax];
    for (int32_t i = 0; i < ntok; ++i) {
      const char* w = line + tok[i].start;
      keys[i] = wordkey(w, length(i));
      lookupahead(w, length(i), keys[i]);
    }
    for (int32_t i = 0; i < ntok; ++i) {
      size_t len = length(i);
      uint32_t key = keys[i];
      const char* word = line + tok[i].start;
      setword(e.word, word, len);
      e.flag = 0;
      if (masterflag) {
        e.masterfreq = 1;
        e.currentfreq = 0;
        addword(e, len, key);
      } else {
        e.masterfreq = 0;
        e.currentfreq = 1;
        if (mh->csum == countmax) countoverflow("the current sum");
        ++mh->csum;
        try {
          addword(e, len, key);
        } catch (const fatal_exit&) {
          // The refused word is not part of the text counted.
          --mh->csum;
          throw;
        }
      }
    }
    // A text whose size cannot be known beforehand (a pipe) is read to its
    // end; it draws no progress.
  } while (!t.eof && (size < 0 || t.pos < size));

  thermometer(t.pos, size, true);
  std::puts(masterflag ? "Append operation completed." : "Pass 1 completed.");
}

}  // namespace nerith
