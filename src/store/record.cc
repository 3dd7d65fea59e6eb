#include "store/record.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "store/coding.h"
#include "store/errors.h"
#include "store/held.h"
#include "store/wordbytes.h"

namespace nerith {

namespace {

// The records appended between two hand-overs to write-back.
constexpr uint64_t writebackstep = uint64_t{2} << 20;

// Stores e at slot recnum of f (growing the file to hold it) and tells
// whether the stored word changed, which it does when its first n + 1 bytes
// do.
bool storeentry(mapfile& f, int32_t recnum, entry& e) {
  const uint64_t off = slotoffset(recnum);
  if (off + entrysize > f.length && !mgrow(f, off + entrysize)) writefailed(f.path);
  mmarkdirty(f);
  size_t n = wordlength(e.word);
  const uint64_t* m = wordmasks.m[n];
  const uint64_t* k = wordmasks.m[n < static_cast<size_t>(wordmax) ? n + 1 : n];
  uint8_t* p = f.base + off;
  bool changed;
  if (n < shortword) {
    uint64_t w0 = load8(e.word) & m[0];
    uint64_t w1 = load8(e.word + 8) & m[1];
    changed = (((load8(p) ^ w0) & k[0]) | ((load8(p + 8) ^ w1) & k[1])) != 0;
    store8(e.word, w0);
    store8(e.word + 8, w1);
    store8(p, w0);
    store8(p + 8, w1);
    for (size_t i = 2; i < pieces; ++i) {
      store8(e.word + 8 * i, 0);
      store8(p + 8 * i, 0);
    }
  } else {
    uint64_t w[pieces];
    uint64_t diff = 0;
    for (size_t i = 0; i < pieces; ++i) {
      w[i] = load8(e.word + 8 * i) & m[i];
      diff |= (w[i] ^ load8(p + 8 * i)) & k[i];
    }
    changed = diff != 0;
    for (size_t i = 0; i < pieces; ++i) {
      store8(e.word + 8 * i, w[i]);
      store8(p + 8 * i, w[i]);
    }
  }
  e.word[wordmax] = 0;
  p[wordmax] = 0;
  encodecounts(p, e.masterfreq, e.currentfreq, e.flag);
  return changed;
}

// A record as eread hands it on and ewrite stores it: byte 56 of the word and
// every byte after its terminator zero. A slot outside the bucket reads as an
// all-zero record.
void loadrec(const mapfile& f, int32_t i, int64_t count, uint8_t* r) {
  const uint8_t* p = slotbytes(f, i, count);
  if (!p) {
    std::memset(r, 0, entrysize);
    return;
  }
  std::memcpy(r, p, entrysize);
  r[wordmax] = 0;
  const size_t n = wordlength(reinterpret_cast<const char*>(r));
  std::memset(r + n, 0, sizeof(entry::word) - n);
}

void storerec(mapfile& f, int32_t i, int64_t count, const uint8_t* r) {
  if (inbucket(i, count, f.length)) {
    mmarkdirty(f);
    std::memcpy(f.base + slotoffset(i), r, entrysize);
    return;
  }
  // Past the counted records: stored as ewrite appends.
  entry e;
  std::memcpy(e.word, r, sizeof e.word);
  e.masterfreq = get32(r + at_masterfreq);
  e.currentfreq = get32(r + at_currentfreq);
  e.flag = r[at_flag];
  (void)storeentry(f, i, e);
}

int64_t counted(const mapfile& f) {
  int32_t rs, ru;
  readheader(f, rs, ru);
  return static_cast<int64_t>(rs) + ru;
}

}  // namespace

void writeheader(mapfile& f, int32_t rs, int32_t ru) {
  // The record a header counts must reach the file before the header does, so
  // that a run killed in between leaves a bucket that opens.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (!mextend(f, bucketheader)) writefailed(f.path);
  mmarkdirty(f);
  put32(f.base, rs);
  put32(f.base + 4, ru);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void eread(const mapfile& f, int32_t recnum, entry& e) {
  const uint8_t* p = slotbytes(f, recnum, counted(f));
  if (!p) {
    std::memset(&e, 0, sizeof e);
    return;
  }
  copyword(e.word, p);
  // A word without its terminator counts as its first 56 characters.
  e.word[wordmax] = 0;
  e.masterfreq = get32(p + at_masterfreq);
  e.currentfreq = get32(p + at_currentfreq);
  e.flag = p[at_flag];
}

void ewrite(store::bucket& bk, int32_t recnum, entry& e, int32_t& highest) {
  if (recnum < 0) return;
  if (storeentry(bk.f, recnum, e)) ++bk.wordchanges;
  if (e.masterfreq > highest) highest = e.masterfreq;
}

void ewrite(store::base& fz, int b, int32_t recnum, entry& e) {
  if (fz.readonly) readonlyrefused(fz.name, "writing a record");
  ewrite(store::held(fz).buckets[b], recnum, e, store::held(fz).mh.highestfreq);
}

void eappend(store::bucket& bk, int64_t n, const entry& e, int32_t& highest) {
  const uint64_t off = slotoffset(n);
  mapfile& f = bk.f;
  if (!mextend(f, off + entrysize)) writefailed(f.path);
  uint8_t* p = f.base + off;
  mmarkdirty(f);
  copyword(p, e.word);
  ecounts(p, e.masterfreq, e.currentfreq, e.flag, highest);
  // A bucket that grows by megabytes would leave all of them to the flush at
  // close, which would then wait for the disk to write them one file after
  // another: the pages left behind go to disk while the learning goes on.
  if (off >= bk.writtenback + writebackstep) {
    const uint64_t to = off - off % writebackstep;
    if (!mwriteback(f, bk.writtenback, to)) writefailed(f.path);
    bk.writtenback = to;
    // Handed to the disk is not yet on it: a disk that keeps writes in a
    // cache of its own writes them out only when a flush asks, and the
    // flush at close would then wait for all of them. Flushed as the
    // learning goes on, they are on the disk by then.
    if (!mflushahead(f)) writefailed(f.path);
  }
}

void ewritebackall(store::base& fz) {
  for (store::bucket& bk : store::held(fz).buckets) {
    if (!bk.f.dirty || bk.f.length <= bk.writtenback) continue;
    // The room reserved ahead goes first: the cut at close would otherwise
    // wait for the write of the last page handed over here.
    if (!mtrim(bk.f) || !mwriteback(bk.f, bk.writtenback, bk.f.length)) writefailed(bk.f.path);
    bk.writtenback = bk.f.length;
  }
}

void eencode(uint8_t* p, entry& e) {
  size_t n = wordlength(e.word);
  setword(e.word, e.word, n);
  copyword(p, e.word);
  encodecounts(p, e.masterfreq, e.currentfreq, e.flag);
}

void ecopy(mapfile& to, const mapfile& from) {
  if (!mgrow(to, from.length) || !mwriteat(to, 0, from.base, from.length)) writefailed(to.path);
}

void ebegin(mapfile& to, int64_t records) {
  // Room for every record at once, so the copy never remaps on the way; the
  // logical length then grows with the records written.
  if (!mgrow(to, slotoffset(records)) || !msetlength(to, bucketheader)) writefailed(to.path);
  // The empty header goes through the file as the records will: a first
  // write through the mapping would read ahead the copy's fresh pages.
  const uint8_t empty[bucketheader] = {};
  if (!mwriteat(to, 0, empty, sizeof empty)) writefailed(to.path);
}

void eput(mapfile& to, uint64_t at, const uint8_t* bytes, size_t n) {
  if (!mwriteat(to, at, bytes, n)) writefailed(to.path);
}

void esorted(mapfile& to, const mapfile& from, const int32_t* order, const uint8_t* moved, int32_t n) {
  if (!mgrow(to, from.length)) writefailed(to.path);
  mmarkdirty(to);
  uint8_t header[bucketheader];
  put32(header, n);
  put32(header + 4, 0);
  eput(to, 0, header, sizeof header);
  // A few thousand records at a time, gathered from all over the bucket:
  // each is asked for a few ahead, so that the misses overlap.
  constexpr size_t batch = 4096;
  std::vector<uint8_t> buf(batch * entrysize);
  const int64_t count = n;
  uint64_t at = bucketheader;
  uint64_t handed = 0;  // bytes from the start handed to write-back
  for (int32_t k = 0; k < n;) {
    size_t m = 0;
    for (; m < batch && k < n; ++m, ++k) {
#if defined(__GNUC__)
      if (k + 16 < n) __builtin_prefetch(from.base + slotoffset(order[k + 16]));
#endif
      uint8_t* r = buf.data() + m * entrysize;
      if (moved[k])
        loadrec(from, order[k], count, r);
      else
        std::memcpy(r, from.base + slotoffset(order[k]), entrysize);
    }
    eput(to, at, buf.data(), m * entrysize);
    at += m * entrysize;
    // The copy of a large bucket goes to disk while the rest is gathered,
    // so that its flush finds most of it written.
    if (at >= handed + writebackstep) {
      const uint64_t upto = at - at % writebackstep;
      if (!mwriteback(to, handed, upto)) writefailed(to.path);
      handed = upto;
    }
  }
  if (from.length > at) eput(to, at, from.base + at, from.length - at);
}

void eswap(mapfile& f, int32_t i, int32_t j, int32_t limit, bool asis) {
  const int64_t count = counted(f);
  uint8_t a[entrysize], b[entrysize];
  if (asis && i < limit && j < limit && inbucket(i, count, f.length) && inbucket(j, count, f.length)) {
    mmarkdirty(f);
    uint8_t* pi = f.base + slotoffset(i);
    uint8_t* pj = f.base + slotoffset(j);
    std::memcpy(a, pi, entrysize);
    std::memmove(pi, pj, entrysize);
    std::memcpy(pj, a, entrysize);
    return;
  }
  loadrec(f, i, count, a);
  loadrec(f, j, count, b);
  if (i < limit) storerec(f, i, count, b);
  if (j < limit) storerec(f, j, count, a);
}

bool cleanword(const uint8_t* p) {
  if (p[wordmax] != 0) return false;
  const size_t n = wordlength(reinterpret_cast<const char*>(p));
  const uint64_t* m = wordmasks.m[n];
  uint64_t after = 0;
  for (size_t i = 0; i < pieces; ++i) after |= load8(p + 8 * i) & ~m[i];
  return after == 0;
}

std::string bucketdamage(const mapfile& f) {
  if (f.length < static_cast<uint64_t>(bucketheader)) {
    return bucketshortreason(f.length);
  }
  int32_t rs, ru;
  readheader(f, rs, ru);
  if (rs < 0 || ru < 0) {
    return bucketnegativereason(rs, ru);
  }
  const int64_t n = static_cast<int64_t>(rs) + ru;
  if (slotoffset(n) > f.length) {
    return bucketoverclaimreason(n, (static_cast<int64_t>(f.length) - bucketheader) / entrysize);
  }
  return {};
}

void openbucket(mapfile& f, fileio& io, const std::string& name, bool readonly) {
  if (!(readonly ? mopenread(f, io, name) : mopen(f, io, name))) accessfailed(name);
  std::string why = bucketdamage(f);
  if (!why.empty()) damaged(name, why);
}

}  // namespace nerith
