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
#include "store/fuzzybase.h"
#include "store/lookup.h"
#include "store/wordbytes.h"
#include "text/rtoken.h"
#include "text/textfile.h"

namespace nerith {

namespace {

constexpr int bufsize = 1024;
constexpr int readlimit = 768;  // fgets limit: 767 characters and the terminator
constexpr int linecut = 512;
constexpr int16_t arsize = 400;
constexpr int64_t countmax = std::numeric_limits<int32_t>::max();

// Character slots by byte value.
constexpr auto slotof = [] {
  struct table {
    uint8_t s[256];
  } t{};
  for (int c = 0; c < 256; ++c) {
    int v = (c < 128 ? c : c - 256) - 32;  // the byte as a signed value
    t.s[c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 94 ? 94 : v));
  }
  return t;
}();

// Adds d to cell i, wrapping rather than overflowing; a cell that passes the
// limit is caught and taken back before the line is done.
inline uint32_t bump(int32_t* cells, uint32_t i, uint32_t d) {
  uint32_t v = static_cast<uint32_t>(cells[i]) + d;
  cells[i] = static_cast<int32_t>(v);
  return v;
}

// The cells a line changes, in the order met, for the master header file. A
// cell met twice is listed twice: writing it twice costs less than finding out.
constexpr size_t listchunk = 4096;
uint16_t singles[listchunk];
uint16_t pairs[listchunk];

// Adds d (1, or -1 as an unsigned value) to every cell the line c of len
// characters counts.
void countline(const uint8_t* c, size_t len, int32_t* single, int32_t* pair, uint32_t d) {
  for (size_t k = 0; k < len; ++k) {
    bump(single, slotof.s[c[k]], d);
    if (k + 1 < len) bump(pair, slotof.s[c[k]] * nchars + slotof.s[c[k + 1]], d);
  }
}

// The exact test, for a line that brought a cell near the limit: with the line
// taken back, what it adds to each cell must fit.
void recount(const uint8_t* c, size_t len, int32_t* single, int32_t* pair) {
  countline(c, len, single, pair, ~uint32_t{0});
  std::vector<int64_t> add(nchars + nchars * nchars, 0);
  for (size_t k = 0; k < len; ++k) {
    ++add[slotof.s[c[k]]];
    if (k + 1 < len) ++add[nchars + slotof.s[c[k]] * nchars + slotof.s[c[k + 1]]];
  }
  for (int i = 0; i < nchars; ++i)
    if (single[i] + add[i] > countmax) countoverflow("a character count");
  for (int i = 0; i < nchars * nchars; ++i)
    if (pair[i] + add[nchars + i] > countmax) countoverflow("a character-pair count");
  countline(c, len, single, pair, 1);
}

[[noreturn]] void textfailed(const std::string& msg) {
  errreport(msg);
  flclose();
  die(1);
}

}  // namespace

void cfreq(const char* c, int16_t masterflag) {
  int32_t* single = masterflag ? mh->cfreq : curfreq.ccfreq;
  int32_t* pair = masterflag ? &mh->tfreq[0][0] : &curfreq.ctfreq[0][0];
  const uint8_t* line = reinterpret_cast<const uint8_t*>(c);
  const uint8_t* p = line;
  if (!*p) return;
  // Bit 31 of neg is set when a changed cell is now negative: a cell gains at
  // most the line's length, so only then can one have passed the limit.
  uint32_t neg = 0;
  size_t n = 0;
  uint32_t s = slotof.s[*p];
  for (++p; *p; ++p) {
    uint32_t t = slotof.s[*p];
    uint32_t q = s * nchars + t;
    neg |= bump(single, s, 1) | bump(pair, q, 1);
    singles[n] = static_cast<uint16_t>(s);
    pairs[n] = static_cast<uint16_t>(q);
    s = t;
    if (++n == listchunk && masterflag) {
      mhtouch(single, singles, n);
      mhtouch(pair, pairs, n);
      n = 0;
    }
  }
  neg |= bump(single, s, 1);
  if (neg >> 31) recount(line, static_cast<size_t>(p - line), single, pair);
  if (masterflag) {
    singles[n] = static_cast<uint16_t>(s);
    mhtouch(single, singles, n + 1);
    mhtouch(pair, pairs, n);
  }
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
  char* words[arsize];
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
    int16_t rc = rtoken(buffer.get(), bufsize, ingestsep, words, arsize, 2);
    if (rc == -2) std::printf("ERROR: Too many words in line:\n%s\nSome text was ignored", buffer.get());
    if (rc == -3) std::printf("ERROR: Buffer too short. Recompile program with larger buffer\n:%s\n", buffer.get());
    thermometer(t.pos, size);
    // The tokens lie one after the other, each ending in a zero byte, so a
    // token's length is where the next begins.
    auto length = [&](int i) {
      size_t len = 0;
      if (i + 1 < arsize && words[i + 1]) len = static_cast<size_t>(words[i + 1] - words[i]) - 1;
      if (!len || len > static_cast<size_t>(wordmax) || words[i][len] != 0) len = wordlength(words[i]);
      return len;
    };
    size_t next = isnill(words[0]) ? 0 : length(0);
    for (int i = 0; i < arsize && !isnill(words[i]); ++i) {
      size_t len = next;
      // The index of a large vocabulary lies far beyond the caches: the next
      // word's cell is asked for while this word is stored.
      if (i + 1 < arsize && !isnill(words[i + 1])) {
        next = length(i + 1);
        lookupahead(words[i + 1], next);
      }
      setword(e.word, words[i], len);
      e.flag = 0;
      if (masterflag) {
        e.masterfreq = 1;
        e.currentfreq = 0;
        addword(e, len);
      } else {
        e.masterfreq = 0;
        e.currentfreq = 1;
        if (mh->csum == countmax) countoverflow("the current sum");
        ++mh->csum;
        try {
          addword(e, len);
        } catch (const fatal_exit&) {
          // The refused word is not part of the text counted.
          --mh->csum;
          throw;
        }
      }
    }
  } while (!t.eof && t.pos < size);

  thermometer(t.pos, size, true);
  std::puts(masterflag ? "Append operation completed." : "Pass 1 completed.");
}

}  // namespace nerith
