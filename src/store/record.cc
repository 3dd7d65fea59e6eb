#include <atomic>
#include <cerrno>
#include <cstring>

#include "store/coding.h"
#include "store/fatal.h"
#include "store/fuzzybase.h"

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
  std::memcpy(e.word, p, sizeof e.word);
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
  e.word[wordmax] = 0;
  size_t n = std::strlen(e.word);
  std::memset(e.word + n, 0, sizeof e.word - n);
  uint8_t* p = f.base + off;
  std::memcpy(p, e.word, sizeof e.word);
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
