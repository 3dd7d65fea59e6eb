#include <atomic>
#include <cerrno>
#include <cstring>

#include "store/coding.h"
#include "store/fatal.h"
#include "store/fuzzybase.h"
#include "store/lookup.h"
#include "store/wordbytes.h"

namespace nerith {

namespace {

[[noreturn]] void writefailed(const mapfile& f) {
  errreport("ERROR WRITING FUZZYBASE [" + f.path + "]");
  die(1);
}

}  // namespace

void readheader(const mapfile& f, int32_t& rs, int32_t& ru) {
  if (f.length < static_cast<uint64_t>(bucketheader)) {
    rs = ru = 0;
    return;
  }
  rs = get32(f.base);
  ru = get32(f.base + 4);
}

void writeheader(mapfile& f, int32_t rs, int32_t ru) {
  // The record a header counts must reach the file before the header does, so
  // that a run killed in between leaves a bucket that opens.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (!mgrow(f, bucketheader)) writefailed(f);
  mmarkdirty(f);
  put32(f.base, rs);
  put32(f.base + 4, ru);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void eread(const mapfile& f, int32_t recnum, entry& e) {
  int32_t rs, ru;
  readheader(f, rs, ru);
  uint64_t off = static_cast<uint64_t>(bucketheader) + static_cast<uint64_t>(entrysize) * static_cast<uint64_t>(recnum);
  if (recnum < 0 || static_cast<int64_t>(recnum) >= static_cast<int64_t>(rs) + ru ||
      off + entrysize > f.length) {
    std::memset(&e, 0, sizeof e);
    return;
  }
  const uint8_t* p = f.base + off;
  copyword(e.word, p);
  // A word without its terminator counts as its first 56 characters.
  e.word[wordmax] = 0;
  e.masterfreq = get32(p + 57);
  e.currentfreq = get32(p + 61);
  e.flag = p[65];
}

void ewrite(mapfile& f, int32_t recnum, entry& e) {
  if (recnum < 0) return;
  uint64_t off = static_cast<uint64_t>(bucketheader) + static_cast<uint64_t>(entrysize) * static_cast<uint64_t>(recnum);
  if (off + entrysize > f.length && !mgrow(f, off + entrysize)) writefailed(f);
  // The word as it is stored: zero after its terminator, in the caller's
  // record too. The index of the bucket is told when the word changes, which
  // it does when its first n + 1 bytes do.
  size_t n = wordlength(e.word);
  const uint64_t* m = wordmasks.m[n];
  const uint64_t* k = wordmasks.m[n < static_cast<size_t>(wordmax) ? n + 1 : n];
  uint8_t* p = f.base + off;
  mmarkdirty(f);
  if (n < shortword) {
    uint64_t w0 = load8(e.word) & m[0];
    uint64_t w1 = load8(e.word + 8) & m[1];
    if (((load8(p) ^ w0) & k[0]) | ((load8(p + 8) ^ w1) & k[1])) {
      uint64_t w[pieces + 1] = {w0, w1};
      lookupnote(f, recnum, p, reinterpret_cast<const char*>(w));
    }
    store8(e.word, w0);
    store8(e.word + 8, w1);
    store8(p, w0);
    store8(p + 8, w1);
    for (size_t i = 2; i < pieces; ++i) {
      store8(e.word + 8 * i, 0);
      store8(p + 8 * i, 0);
    }
  } else {
    uint64_t w[pieces + 1];
    uint64_t changed = 0;
    for (size_t i = 0; i < pieces; ++i) {
      w[i] = load8(e.word + 8 * i) & m[i];
      changed |= (w[i] ^ load8(p + 8 * i)) & k[i];
    }
    w[pieces] = 0;
    if (changed) lookupnote(f, recnum, p, reinterpret_cast<const char*>(w));
    for (size_t i = 0; i < pieces; ++i) {
      store8(e.word + 8 * i, w[i]);
      store8(p + 8 * i, w[i]);
    }
  }
  e.word[wordmax] = 0;
  p[wordmax] = 0;
  put32(p + 57, e.masterfreq);
  put32(p + 61, e.currentfreq);
  p[65] = e.flag;
  if (e.masterfreq > mh->highestfreq) mh->highestfreq = e.masterfreq;
}

void eencode(uint8_t* p, entry& e) {
  size_t n = wordlength(e.word);
  setword(e.word, e.word, n);
  copyword(p, e.word);
  put32(p + 57, e.masterfreq);
  put32(p + 61, e.currentfreq);
  p[65] = e.flag;
  if (e.masterfreq > mh->highestfreq) mh->highestfreq = e.masterfreq;
}

int32_t getnumrec(int i) {
  fsize[i] = static_cast<int64_t>(flist[i].length);
  return static_cast<int32_t>((fsize[i] - bucketheader) / entrysize);
}

std::string bucketdamage(const mapfile& f) {
  if (f.length < static_cast<uint64_t>(bucketheader)) {
    return "it is " + std::to_string(f.length) + " bytes long, shorter than its 8-byte header";
  }
  int32_t rs, ru;
  readheader(f, rs, ru);
  if (rs < 0 || ru < 0) {
    return "its record counts " + std::to_string(rs) + " and " + std::to_string(ru) + " are negative";
  }
  int64_t need = bucketheader + entrysize * (static_cast<int64_t>(rs) + ru);
  if (static_cast<uint64_t>(need) > f.length) {
    return "its counts claim " + std::to_string(static_cast<int64_t>(rs) + ru) + " records, it holds " +
           std::to_string((static_cast<int64_t>(f.length) - bucketheader) / entrysize);
  }
  return {};
}

void openbucket(mapfile& f, const std::string& name) {
  if (!mopen(f, name)) {
    errreport("ERROR ACCESSING FUZZYBASE [" + name + "]:");
    die(1);
  }
  std::string why = bucketdamage(f);
  if (!why.empty()) {
    errline("ERROR: FUZZYBASE FILE [" + name + "] IS DAMAGED: " + why);
    die(1);
  }
}

}  // namespace nerith
