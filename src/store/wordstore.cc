#include "store/wordstore.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "store/coding.h"
#include "store/digest.h"
#include "store/errors.h"
#include "store/fuzzybase.h"
#include "store/held.h"
#include "store/pieces.h"
#include "store/record.h"
#include "store/wordbytes.h"
#include "store/wordindex.h"

namespace nerith {

using namespace wordindex;

namespace {

constexpr int64_t countmax = std::numeric_limits<int32_t>::max();

bool fits(int64_t v) { return v <= countmax && v >= std::numeric_limits<int32_t>::min(); }

// The sums of a merge of e into a record holding masterfreq and
// currentfreq, refused before anything changes when a count would leave the
// 32-bit range. Each count is summed on its own: the two fields were stored
// one by one, and a single wide load of both would have to wait for those
// stores.
inline void mergecounts(masterheader& mh, entry& e, int32_t masterfreq, int32_t currentfreq) {
  int64_t sum = static_cast<int64_t>(mh.mastersum) + e.masterfreq;
  int64_t master = static_cast<int64_t>(e.masterfreq) + masterfreq;
  if (!fits(sum)) countoverflow("the master sum");
  if (!fits(master)) countoverflow("a word's master frequency");
  int64_t cur = static_cast<int64_t>(e.currentfreq) + currentfreq;
  if (!fits(cur)) countoverflow("a word's current frequency");
  mh.mastersum = static_cast<int32_t>(sum);
  e.masterfreq = static_cast<int32_t>(master);
  e.currentfreq = static_cast<int32_t>(cur);
}

// The merge of e into the record at slot of bucket b.
void merge(store::base& fz, int32_t b, int32_t slot, entry& e) {
  entry olde;
  eread(store::held(fz).buckets[b].f, slot, olde);
  mergecounts(store::held(fz).mh, e, olde.masterfreq, olde.currentfreq);
  ewrite(fz, b, slot, e);
}

// addword's insertion of a word that bucket b (its header counting rs and
// ru) does not hold: the new record after the last, the totals, the header.
// The slot it took.
int32_t appendnew(store::base& fz, int32_t b, const entry& e, int32_t rs, int32_t ru) {
  masterheader& mh = store::held(fz).mh;
  store::bucket& bk = store::held(fz).buckets[b];
  mapfile& f = bk.f;
  const int64_t n = static_cast<int64_t>(rs) + ru;
  if (n >= slotlimit) throw bucketfullerror(f.path, n, slotlimit);
  if (!fits(static_cast<int64_t>(mh.mastersum) + e.masterfreq)) countoverflow("the master sum");
  if (mh.totalwords == countmax) countoverflow("the number of words");
  // The new record goes after the last; e.word is already zero after its
  // word, so the record is its bytes as they stand, as ewrite would store them.
  eappend(bk, n, e, mh.highestfreq);
  mh.totalwords += 1;
  mh.mastersum += e.masterfreq;
  writeheader(f, rs, ru + 1);
  mhsync(fz);
  return static_cast<int32_t>(n);
}

}  // namespace

int32_t findword(store::base& fz, const char* word, int16_t command) {
  size_t len = std::strlen(word);
  // No stored word is longer than wordmax.
  if (len > static_cast<size_t>(wordmax)) return -1;
  uint8_t key[keysize];
  makekey(key, word, len);
  if (fz.readonly) {
    if (command >= 1 && command <= 3) readonlyrefused(fz.name, "changing a record");
    return findtoken(fz, reinterpret_cast<const char*>(key), len);
  }
  int32_t b = ahash(word, nbuckets);
  store::bucket& bk = store::held(fz).buckets[b];
  int32_t rs, ru;
  readheader(bk.f, rs, ru);
  int32_t slot = findslot(bk, key, len, wordhash(key, len), rs, ru);
  if (slot < 0) return -1;
  if (command >= 1 && command <= 3) {
    // A change the tail search's digest could not account for.
    store::held(fz).digest.reset();
    entry e;
    eread(bk.f, slot, e);
    if (command == 1) {
      if (e.masterfreq == countmax) countoverflow("a word's master frequency");
      ++e.masterfreq;
    } else if (command == 2) {
      if (e.currentfreq == countmax) countoverflow("a word's current frequency");
      ++e.currentfreq;
    } else {
      e.flag |= deletemark;
    }
    ewrite(fz, b, slot, e);
  }
  return tokenof(b, slot);
}

int32_t addword(store::base& fz, entry& e, size_t len, uint32_t h) {
  if (fz.readonly) readonlyrefused(fz.name, "adding a word");
  masterheader& mh = store::held(fz).mh;
  // The record's own 66 bytes serve as the key.
  const uint8_t* key = reinterpret_cast<const uint8_t*>(e.word);
  int32_t b = bucketof.b[static_cast<uint8_t>(e.word[0])];
  store::bucket& bk = store::held(fz).buckets[b];
  mapfile& f = bk.f;
  int32_t rs, ru;
  readheader(f, rs, ru);
  int64_t count = static_cast<int64_t>(rs) + ru;
  // Most words of a text are met again soon, found in the first cell they
  // hash to and already checked against the sorted part.
  bucketindex& x = bk.ix;
  ixslot* hole = nullptr;
  if (current(bk, rs, ru)) {
    ixslot& c = x.table[h & x.mask];
    // A free first cell, in a bucket without a sorted part to search, says
    // the word is new: no other cell need be looked at.
    if (c.slot < 0 && rs <= 0) hole = &c;
    if ((c.tag & ~clean) == (h | checked)) {
      const uint8_t* stored = storedword(f, c.slot, count);
      if (stored != zeroword && sameword(key, len, stored)) {
        if (c.tag & clean) {
          // The stored word is already the bytes a write would give it: only
          // the counts and the flag change.
          uint8_t* p = const_cast<uint8_t*>(stored);
          mmarkdirty(f);
          mergecounts(mh, e, get32(p + at_masterfreq), get32(p + at_currentfreq));
          ecounts(p, e.masterfreq, e.currentfreq, e.flag, mh.highestfreq);
        } else {
          merge(fz, b, c.slot, e);
          // The write left the word as ewrite stores it.
          if (current(bk, rs, ru)) c.tag |= clean;
        }
        mhsync(fz);
        return tokenof(b, c.slot);
      }
    }
  }
  if (!hole) {
    const int32_t slot = findslot(bk, key, len, h, rs, ru, &hole);
    if (slot >= 0) {
      merge(fz, b, slot, e);
      mhsync(fz);
      return tokenof(b, slot);
    }
  }
  const ixslot* table = x.table.data();
  const int32_t n = appendnew(fz, b, e, rs, ru);
  x.ru = ru + 1;
  // The probe that found the word missing left its free cell; it still is
  // the word's place unless the table must grow first.
  if (hole && x.live && x.table.data() == table && static_cast<uint64_t>(x.used) + 1 <= roomin(x.table.size())) {
    *hole = ixslot{h | checked | clean, n};
    ++x.used;
  } else {
    insert(x, f, key, len, h, checked | clean, n);
  }
  return tokenof(b, n);
}

int32_t addfound(store::base& fz, entry& e, int32_t token) {
  if (fz.readonly) readonlyrefused(fz.name, "adding a word");
  const int32_t b = static_cast<int32_t>(static_cast<uint32_t>(token) >> 24);
  merge(fz, b, token & 0x00FFFFFF, e);
  mhsync(fz);
  return token;
}

void reservenew(store::base& fz, const wordquery* q, size_t n, const int32_t* tokens) {
  if (fz.readonly) return;
  int64_t fresh[nbuckets] = {};
  for (size_t i = 0; i < n; ++i)
    if (tokens[i] < 0 && q[i].len > 0) ++fresh[bucketof.b[static_cast<uint8_t>(q[i].word[0])]];
  for (int b = 0; b < nbuckets; ++b) {
    if (fresh[b] == 0) continue;
    mapfile& f = store::held(fz).buckets[b].f;
    int32_t rs, ru;
    readheader(f, rs, ru);
    const uint64_t end = slotoffset(static_cast<int64_t>(rs) + ru + fresh[b]);
    if (end > f.length) (void)mreserve(f, end);
  }
}

int32_t addnew(store::base& fz, entry& e, size_t len, uint32_t key) {
  if (fz.readonly) readonlyrefused(fz.name, "adding a word");
  const int32_t b = bucketof.b[static_cast<uint8_t>(e.word[0])];
  store::bucket& bk = store::held(fz).buckets[b];
  int32_t rs, ru;
  readheader(bk.f, rs, ru);
  // A bucket whose index is kept up to date learns of the word through the
  // whole of addword.
  if (current(bk, rs, ru)) return addword(fz, e, len, key);
  return tokenof(b, appendnew(fz, b, e, rs, ru));
}

void addagain(store::base& fz, int32_t token, int32_t masterfreq, int32_t currentfreq) {
  masterheader& mh = store::held(fz).mh;
  const int32_t b = static_cast<int32_t>(static_cast<uint32_t>(token) >> 24);
  const int64_t slot = token & 0x00FFFFFF;
  mapfile& f = store::held(fz).buckets[b].f;
  uint8_t* p = f.base + bucketheader + entrysize * slot;
  mmarkdirty(f);
  entry e;
  e.masterfreq = masterfreq;
  e.currentfreq = currentfreq;
  mergecounts(mh, e, get32(p + at_masterfreq), get32(p + at_currentfreq));
  ecounts(p, e.masterfreq, e.currentfreq, 0, mh.highestfreq);
  mhsync(fz);
}

namespace {

// Bucket files hold at most 2^24 records: their offsets fit in 32 bits.
static_assert(slotoffset(int64_t{1} << 24) <= UINT32_MAX);

// addrepeats for a pass that learns (MF 1, CF 0) or compares (0, 1).
template <int32_t MF, int32_t CF, bool NUMBERED>
size_t addrepeatsby(store::base& fz, const uint32_t* ids, const uint32_t* occ, size_t n, repeat* r) {
  masterheader& mh = store::held(fz).mh;
  // The totals and the files' addresses are held in locals for the run of
  // tokens: the stores into the mapped files may alias anything in memory,
  // and the compiler would otherwise load them again for every token.
  int64_t sum = mh.mastersum;
  int64_t csum = mh.csum;
  int32_t highest = mh.highestfreq;
  const int32_t words = mh.totalwords;
  uint8_t* header = store::held(fz).header.base;
  uint8_t* base[nbuckets];
  for (int b = 0; b < nbuckets; ++b) base[b] = store::held(fz).buckets[b].f.base;
  auto back = [&](size_t taken) {
    if (taken) mmarkdirty(store::held(fz).header);
    mh.mastersum = static_cast<int32_t>(sum);
    mh.csum = static_cast<int32_t>(csum);
    mh.highestfreq = highest;
  };
  // The store of a token whose tests passed, with count v. The header's
  // totals go with every token, as addword's do: all of them with the first
  // of the call, after it those that change.
  auto store = [&](repeat& w, int64_t v, bool first) {
    sum += MF;
    csum += CF;
    put32(base[w.bucket] + w.at + (MF ? at_masterfreq : at_currentfreq), static_cast<int32_t>(v));
    if (!NUMBERED) w.count = static_cast<int32_t>(v);
    const int32_t master = MF ? static_cast<int32_t>(v) : w.masterfreq;
    const bool higher = master > highest;
    if (higher) highest = master;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (first) {
      put32(header + at_mastersum, static_cast<int32_t>(sum));
      put32(header + at_totalwords, words);
      put32(header + at_csum, static_cast<int32_t>(csum));
      put32(header + at_highestfreq, highest);
    } else {
      if (MF) put32(header + at_mastersum, static_cast<int32_t>(sum));
      if (CF) put32(header + at_csum, static_cast<int32_t>(csum));
      if (higher) put32(header + at_highestfreq, highest);
    }
  };
  // Token i with every test; false when its word has no record.
  auto one = [&](size_t i) {
    repeat& w = r[ids[i]];
    if (w.at == 0) return false;
    if (CF && csum == countmax) {
      back(i);
      countoverflow("the current sum");
    }
    uint8_t* p = base[w.bucket] + w.at;
    const int64_t s = sum + MF;
    // The count comes from the repeat, not the record: a record beyond the
    // caches is only stored to, and no token waits for its load.
    const int64_t v = static_cast<int64_t>(w.count) + (NUMBERED ? occ[i] : 1);
    if ((MF && s > countmax) | (v > countmax)) {
      // The refused word is not part of the text: refused as addword
      // refuses it, with the totals as they were before it.
      back(i);
      entry e;
      e.masterfreq = MF;
      e.currentfreq = CF;
      mergecounts(mh, e, get32(p + at_masterfreq), get32(p + at_currentfreq));
    }
    store(w, v, i == 0);
    return true;
  };
  if (n == 0 || !one(0)) {
    back(0);
    return 0;
  }
  // The tokens after the first that the sum the pass raises has room for
  // go without its test: each raises it by one. A word without a record
  // holds the largest count, so the test of the count stops the run at it
  // as well as at a count that would pass the limit; the tokens from there
  // go through every test.
  const int64_t room = countmax - (MF ? sum : csum);
  const size_t fast = static_cast<uint64_t>(room) < n - 1 ? 1 + static_cast<size_t>(room) : n;
  size_t i = 1;
  for (; i < fast; ++i) {
    repeat& w = r[ids[i]];
    const int64_t v = static_cast<int64_t>(w.count) + (NUMBERED ? occ[i] : 1);
    if (v > countmax) break;
    store(w, v, false);
  }
  for (; i < n && one(i); ++i) {
  }
  back(i);
  return i;
}

}  // namespace

size_t addrepeats(store::base& fz, const uint32_t* ids, const uint32_t* occ, size_t n, repeat* r, bool master) {
  if (occ) return master ? addrepeatsby<1, 0, true>(fz, ids, occ, n, r) : addrepeatsby<0, 1, true>(fz, ids, occ, n, r);
  return master ? addrepeatsby<1, 0, false>(fz, ids, occ, n, r) : addrepeatsby<0, 1, false>(fz, ids, occ, n, r);
}

repeat repeatof(const store::base& fz, int32_t token, bool master) {
  const int32_t b = static_cast<int32_t>(static_cast<uint32_t>(token) >> 24);
  const uint64_t at = slotoffset(token & 0x00FFFFFF);
  const uint8_t* p = store::held(fz).buckets[b].f.base + at;
  repeat r;
  r.at = static_cast<uint32_t>(at);
  r.masterfreq = get32(p + at_masterfreq);
  r.count = master ? r.masterfreq : get32(p + at_currentfreq);
  r.bucket = static_cast<uint8_t>(b);
  return r;
}

bool repeatfor(const store::base& fz, int32_t token, const char* word, size_t len, bool master, repeat& r) {
  const uint8_t* p =
      store::held(fz).buckets[static_cast<uint32_t>(token) >> 24].f.base + slotoffset(token & 0x00FFFFFF);
  if (!sameword(reinterpret_cast<const uint8_t*>(word), len, p)) return false;
  r = repeatof(fz, token, master);
  return true;
}

void beginpass(store::base& fz, bool master) {
  if (fz.readonly) readonlyrefused(fz.name, master ? "learning a text" : "the comparison pass");
  store::held(fz).mh.csum = 0;
}

void raisecurrentsum(store::base& fz) {
  int32_t& csum = store::held(fz).mh.csum;
  if (csum == std::numeric_limits<int32_t>::max()) countoverflow("the current sum");
  ++csum;
}

void lowercurrentsum(store::base& fz) { --store::held(fz).mh.csum; }

void asreopened(store::base& fz) {
  masterheader& mh = store::held(fz).mh;
  mh.avefreq = mh.totalwords > 0 ? static_cast<double>(mh.mastersum) / mh.totalwords : 0.0;
}

passcells passtables(store::base& fz, bool master) {
  store::fields& h = store::held(fz);
  if (master) return {h.mh.cfreq, &h.mh.tfreq[0][0]};
  return {h.cur.ccfreq, &h.cur.ctfreq[0][0]};
}

void touchbucket(store::base& fz, int b) { mmarkdirty(store::held(fz).buckets[b].f); }

}  // namespace nerith
