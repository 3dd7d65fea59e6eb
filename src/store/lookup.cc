#include "store/lookup.h"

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

// Rehashes the index into a table of size cells, a power of two. The new
// table is had before the old one is let go: a request for memory that
// fails leaves the index as it was.
void resize(bucketindex& x, size_t size) {
  std::vector<ixslot, tablealloc<ixslot>> table(size, ixslot{0, -1});
  const uint32_t mask = static_cast<uint32_t>(size) - 1;
  for (const ixslot& c : x.table) {
    if (c.slot < 0) continue;
    uint32_t i = c.tag & hashbits & mask;
    while (table[i].slot >= 0) i = (i + 1) & mask;
    table[i] = c;
  }
  x.table.swap(table);
  x.mask = mask;
}

void grow(bucketindex& x) { resize(x, x.table.empty() ? 64 : 2 * x.table.size()); }

// The size of a table that holds words without growing.
size_t sizefor(uint64_t words) {
  size_t size = std::bit_ceil(static_cast<size_t>(2 * words));
  // A large table holds more than half its cells.
  while (size / 2 >= largetable && roomin(size / 2) >= words) size /= 2;
  return size;
}

// Indexes the tail of the bucket as the header now counts it.
void build(store::bucket& bk, int32_t rs, int32_t ru) {
  bucketindex& x = bk.ix;
  const mapfile& f = bk.f;
  x = bucketindex{};
  x.live = true;
  x.rs = rs;
  x.ru = ru;
  x.changes = bk.wordchanges;
  grow(x);
  uint32_t flags = rs > 0 ? 0 : checked;
  int64_t count = static_cast<int64_t>(rs) + ru;
  for (int64_t n = rs < 0 ? 0 : rs; n < count; ++n) {
    // A record's 66 bytes serve as its own key: only the word's bytes count.
    const uint8_t* w = storedword(f, n, count);
    size_t len = strnlen(reinterpret_cast<const char*>(w), wordmax);
    insert(x, f, w, len, wordhash(w, len), flags | (w != zeroword && cleanword(w) ? clean : 0),
           static_cast<int32_t>(n));
  }
}

// The binary search of the sorted part, probes in the order top, middle,
// bottom; the slot found, or -1.
int32_t bsearch(const mapfile& f, int32_t rs, int64_t count, const char* word) {
  int32_t ltop = 0, lbot = rs - 1;
  for (;;) {
    int32_t lmid = static_cast<int32_t>((static_cast<int64_t>(ltop) + lbot) / 2);
    int cmp1 = cmpword(word, storedword(f, ltop, count));
    if (cmp1 == 0) return ltop;
    int cmp2 = cmpword(word, storedword(f, lmid, count));
    if (cmp2 == 0) return lmid;
    int cmp3 = cmpword(word, storedword(f, lbot, count));
    if (cmp3 == 0) return lbot;
    if (cmp1 < 0 || cmp3 > 0) return -1;
    if (!(ltop < lmid && lmid < lbot)) return -1;
    if (cmp2 < 0)
      lbot = lmid;
    else
      ltop = lmid;
  }
}

// The search of the unsorted tails for a few words, lowest slot first, in
// pieces that any thread may take: for each word the lowest slot of its
// bucket whose record holds it. A record costs a look at its print, made by
// the opening, or else a load of its first eight bytes, against a small
// filter of the words' beginnings, which all but a few records fail; those
// few are hashed and compared in full.
class tailsearch {
 public:
  tailsearch(const wordquery* q, const std::vector<uint32_t>& mine) : q_(q), mine_(mine), best_(mine.size()) {
    size_t size = 16;
    while (size < 2 * mine.size()) size *= 2;
    cell_.assign(size, -1);
    for (size_t i = 0; i < mine.size(); ++i) {
      const wordquery& x = q[mine[i]];
      size_t c = x.key & (size - 1);
      while (cell_[c] >= 0) c = (c + 1) & (size - 1);
      cell_[c] = static_cast<int64_t>(i);
      best_[i].store(nowhere, std::memory_order_relaxed);
    }
    // Some 64 bits of filter for each word keep false alarms rare.
    filterbits_ = 16;
    while ((size_t{1} << filterbits_) < 64 * mine.size()) ++filterbits_;
    filter_.assign((size_t{1} << filterbits_) / 64, 0);
    prints_.assign(65536 / 64, 0);
    for (uint32_t i : mine) {
      const wordquery& x = q[i];
      const uint64_t first8 = load8(x.word) & bytemask(x.len < 8 ? x.len : 8);
      const uint64_t f = filterslot(first8);
      filter_[f / 64] |= uint64_t{1} << (f % 64);
      const uint16_t w = wordprint(first8);
      prints_[w / 64] |= uint64_t{1} << (w % 64);
    }
  }

  // Looks at slots lo up to hi of bucket b, whose file is mapped at base.
  void scan(int32_t b, const uint8_t* base, int64_t lo, int64_t hi) {
    const uint8_t* p = base + slotoffset(lo);
    const uint64_t* filter = filter_.data();
    for (int64_t slot = lo; slot < hi; ++slot, p += entrysize) {
      const uint64_t f = filterslot(firsteight(p));
      if (!((filter[f / 64] >> (f % 64)) & 1)) continue;
      candidate(b, p, slot);
    }
  }

  // The same through the prints of those slots, print[slot - lo]: only a
  // record whose print some word has is read.
  void scanprints(int32_t b, const uint8_t* base, int64_t lo, int64_t hi, const uint16_t* print) {
    const uint64_t* printed = prints_.data();
    for (int64_t slot = lo; slot < hi; ++slot) {
      const uint16_t w = print[slot - lo];
      if (!((printed[w / 64] >> (w % 64)) & 1)) continue;
      const uint8_t* p = base + slotoffset(slot);
      const uint64_t f = filterslot(firsteight(p));
      if ((filter_[f / 64] >> (f % 64)) & 1) candidate(b, p, slot);
    }
  }

  // The slot found for the i-th word of mine, or -1.
  [[nodiscard]] int64_t found(size_t i) const {
    const int64_t at = best_[i].load(std::memory_order_relaxed);
    return at == nowhere ? -1 : at;
  }

 private:
  static constexpr int64_t nowhere = std::numeric_limits<int64_t>::max();

  [[nodiscard]] uint64_t filterslot(uint64_t first8) const {
    return (first8 * 0x9E3779B97F4A7C15u) >> (64 - filterbits_);
  }

  void candidate(int32_t b, const uint8_t* w, int64_t slot) {
    const size_t len = wordlength(reinterpret_cast<const char*>(w));
    const uint32_t h = wordhash(w, len);
    const size_t size = cell_.size();
    for (size_t c = h & (size - 1); cell_[c] >= 0; c = (c + 1) & (size - 1)) {
      const size_t i = static_cast<size_t>(cell_[c]);
      const wordquery& x = q_[mine_[i]];
      if (x.key != h || x.len != len || bucketof.b[static_cast<uint8_t>(x.word[0])] != b) continue;
      if (!samebytes(x.word, w, len)) continue;
      // Pieces end in any order: the lowest slot wins.
      int64_t was = best_[i].load(std::memory_order_relaxed);
      while (slot < was && !best_[i].compare_exchange_weak(was, slot, std::memory_order_relaxed)) {
      }
      return;
    }
  }

  const wordquery* q_;
  const std::vector<uint32_t>& mine_;
  std::vector<std::atomic<int64_t>> best_;
  std::vector<int64_t> cell_;  // index into mine_, or -1
  std::vector<uint64_t> filter_;
  std::vector<uint64_t> prints_;  // bit w: some word's print is w
  int filterbits_ = 16;
};

}  // namespace

namespace wordindex {

void insert(bucketindex& x, const mapfile& f, const uint8_t* key, size_t len, uint32_t h, uint32_t flags,
            int32_t slot) {
  if (static_cast<uint64_t>(x.used) + 1 > roomin(x.table.size())) grow(x);
  ixslot* c = probe(x, f, key, len, h);
  if (c->slot >= 0) return;  // a lower slot already answers for the word
  *c = ixslot{h | flags, slot};
  ++x.used;
}

int32_t findslot(store::bucket& bk, const uint8_t* key, size_t len, uint32_t h, int32_t rs, int32_t ru, ixslot** hole) {
  bucketindex& x = bk.ix;
  if (!current(bk, rs, ru)) build(bk, rs, ru);
  const mapfile& f = bk.f;
  int64_t count = static_cast<int64_t>(rs) + ru;
  ixslot* c = probe(x, f, key, len, h);
  const char* word = reinterpret_cast<const char*>(key);
  if (c->slot >= 0) {
    if (!(c->tag & checked)) {
      int32_t s = bsearch(f, rs, count, word);
      if (s >= 0) c->tag = (c->tag & ~clean) | cleanflag(f, s, count);
      if (s >= 0) c->slot = s;
      c->tag |= checked;
    }
    return c->slot;
  }
  if (hole) *hole = c;
  if (rs <= 0) return -1;
  int32_t s = bsearch(f, rs, count, word);
  if (s >= 0) insert(x, f, key, len, h, checked | cleanflag(f, s, count), s);
  return s;
}

}  // namespace wordindex

int32_t ahash(const char* word, int32_t div) {
  int64_t c1 = charslot(word[0]);
  int64_t c2 = word[0] ? charslot(word[1]) : 0;
  int64_t v = c1 * 95 + c2;
  return static_cast<int32_t>(v * div / 9025);
}

int32_t findtoken(const store::base& fz, const char* word, size_t len) {
  uint8_t key[keysize];
  makekey(key, word, len);
  const int32_t b = bucketof.b[key[0]];
  const store::bucket& bk = store::held(fz).buckets[b];
  int32_t rs, ru;
  readheader(bk.f, rs, ru);
  if (!fz.readonly) {
    // A writable base keeps its index as it goes: the lookup may bring the
    // index up to date, which changes no record.
    store::bucket& w = const_cast<store::bucket&>(bk);
    const int32_t s = findslot(w, key, len, wordhash(key, len), rs, ru);
    return s >= 0 ? tokenof(b, s) : -1;
  }
  const int64_t count = static_cast<int64_t>(rs) + ru;
  if (rs > 0) {
    const int32_t s = bk.sorted.live() ? bk.sorted.find(bk.f, key, len)
                                       : bsearch(bk.f, rs, count, reinterpret_cast<const char*>(key));
    if (s >= 0) return tokenof(b, s);
  }
  // The index was built at the opening and is only read here.
  const bucketindex& x = bk.ix;
  if (!x.live || x.table.empty()) return -1;
  const ixslot* c = probe(x, bk.f, key, len, wordhash(key, len));
  return c->slot >= 0 ? tokenof(b, c->slot) : -1;
}

void findtokens(const store::base& fz, const char* const* word, const size_t* len, size_t n, int32_t* tokens) {
  // Words ahead of the one looked up: enough for the misses of several to
  // be under way at once, few enough that what they bring stays at hand.
  constexpr size_t ahead = 8;
  const bool readonly = fz.readonly;
  const auto bucketfor = [&](const uint8_t* key) -> const store::bucket& {
    return store::held(fz).buckets[bucketof.b[key[0]]];
  };
  // First the cells the word's search starts at.
  const auto cells = [&](size_t i) {
    uint8_t key[keysize];
    makekey(key, word[i], len[i]);
    const store::bucket& bk = bucketfor(key);
    if (bk.sorted.live()) bk.sorted.ahead(key, len[i]);
    const bucketindex& x = bk.ix;
    if (x.live && !x.table.empty()) __builtin_prefetch(&x.table[wordhash(key, len[i]) & x.mask]);
  };
  // Then, those cells at hand, the record the sorted part's cell names.
  const auto record = [&](size_t i) {
    uint8_t key[keysize];
    makekey(key, word[i], len[i]);
    const store::bucket& bk = bucketfor(key);
    if (bk.sorted.live()) bk.sorted.aheadrecord(bk.f, key, len[i]);
  };
  for (size_t i = 0; i < n + 2 * ahead; ++i) {
    if (readonly && i < n) cells(i);
    if (readonly && i >= ahead && i - ahead < n) record(i - ahead);
    if (i >= 2 * ahead) tokens[i - 2 * ahead] = findtoken(fz, word[i - 2 * ahead], len[i - 2 * ahead]);
  }
}

uint32_t wordkey(const char* word, size_t len) { return wordhash(reinterpret_cast<const uint8_t*>(word), len); }

void findwords(store::base& fz, const wordquery* q, size_t n, int32_t* tokens) {
  for (size_t i = 0; i < n; ++i) tokens[i] = -1;
  // The words still to find in the tails, and where each bucket's tail lies.
  std::vector<uint32_t> mine;
  int64_t from[nbuckets] = {}, to[nbuckets] = {};
  int64_t tails = 0;
  for (int32_t b = 0; b < nbuckets; ++b) {
    store::bucket& bk = store::held(fz).buckets[b];
    int32_t rs, ru;
    readheader(bk.f, rs, ru);
    const int64_t count = static_cast<int64_t>(rs) + ru;
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
      if (bucketof.b[static_cast<uint8_t>(q[i].word[0])] != b) continue;
      if (current(bk, rs, ru)) {
        uint8_t key[keysize];
        makekey(key, q[i].word, q[i].len);
        const int32_t s = findslot(bk, key, q[i].len, q[i].key, rs, ru);
        tokens[i] = s >= 0 ? tokenof(b, s) : -1;
        continue;
      }
      // A word found in the sorted part is findword's answer already.
      if (rs > 0) {
        const int32_t s = bsearch(bk.f, rs, count, q[i].word);
        if (s >= 0) {
          tokens[i] = tokenof(b, s);
          continue;
        }
      }
      mine.push_back(static_cast<uint32_t>(i));
      any = true;
    }
    if (!any || ru <= 0) continue;
    from[b] = rs < 0 ? 0 : rs;
    // A header that counts more records than the file holds: the scan ends
    // with the last whole one, as a look at each slot in turn would.
    to[b] = std::min(count, (static_cast<int64_t>(bk.f.length) - bucketheader) / entrysize);
    tails += std::max<int64_t>(0, to[b] - from[b]);
  }
  recorddigest* d = store::held(fz).digest.get();
  if (!mine.empty() && tails > 0) {
    tailsearch ts(q, mine);
    const std::vector<piece> pc = cutpieces(from, to);
    inpieces(pc.size(), scanthreads(tails), [&](size_t k) {
      const piece& p = pc[k];
      const uint8_t* base = store::held(fz).buckets[p.bucket].f.base;
      // The records the opening printed are passed over by their prints,
      // those appended since are read.
      int64_t printed = p.lo;
      if (d && d->print[p.bucket]) printed = std::clamp(d->to[p.bucket], p.lo, p.hi);
      if (printed > p.lo)
        ts.scanprints(p.bucket, base, p.lo, printed, d->print[p.bucket].get() + (p.lo - d->from[p.bucket]));
      if (printed < p.hi) ts.scan(p.bucket, base, printed, p.hi);
    });
    for (size_t i = 0; i < mine.size(); ++i) {
      const int64_t at = ts.found(i);
      if (at >= 0)
        tokens[mine[i]] = tokenof(bucketof.b[static_cast<uint8_t>(q[mine[i]].word[0])], static_cast<int32_t>(at));
    }
  }
  if (!d) return;
  // The records a comparison's pass may now store into.
  d->found.clear();
  for (size_t i = 0; i < n; ++i)
    if (tokens[i] >= 0) d->found.push_back(tokens[i]);
  std::sort(d->found.begin(), d->found.end());
  d->found.erase(std::unique(d->found.begin(), d->found.end()), d->found.end());
}

void lookupahead(const store::base& fz, const char* word, size_t len, uint32_t h) {
  const bucketindex& x = store::held(fz).buckets[bucketof.b[static_cast<uint8_t>(word[0])]].ix;
  if (!x.live || len > static_cast<size_t>(wordmax)) return;
#if defined(__GNUC__)
  __builtin_prefetch(&x.table[h & x.mask]);
#endif
}

void lookupprepare(store::base& fz) {
  // A read-only base's sorted parts are indexed too, each large one on a
  // thread of its own: they are most of the records of a sorted base.
  constexpr int32_t alone = 1 << 16;  // records worth a thread
  std::thread workers[nbuckets];
  std::exception_ptr failed[nbuckets];
  for (int b = 0; b < nbuckets; ++b) {
    store::bucket& bk = store::held(fz).buckets[b];
    int32_t rs, ru;
    readheader(bk.f, rs, ru);
    if (!fz.readonly) continue;
    const auto sort = [&bk, &failed, b, rs, count = static_cast<int64_t>(rs) + ru] {
      try {
        bk.sorted.build(bk.f, rs, count);
      } catch (...) {
        failed[b] = std::current_exception();
      }
    };
    if (rs < alone) {
      sort();
      continue;
    }
    try {
      workers[b] = std::thread(sort);
    } catch (const std::system_error&) {
      sort();  // no thread to be had: built here
    }
  }
  for (std::thread& t : workers)
    if (t.joinable()) t.join();
  for (store::bucket& bk : store::held(fz).buckets) {
    int32_t rs, ru;
    readheader(bk.f, rs, ru);
    build(bk, rs, ru);
  }
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
}

void lookupreserve(store::base& fz, int32_t b, uint64_t words) {
  store::bucket& bk = store::held(fz).buckets[b];
  int32_t rs, ru;
  readheader(bk.f, rs, ru);
  bucketindex& x = bk.ix;
  bool built = current(bk, rs, ru);
  try {
    if (!built) build(bk, rs, ru);
    built = true;
    // A bucket holds no more than a token can name.
    const uint64_t most = static_cast<uint64_t>(slotlimit);
    uint64_t want = x.used + (words < most ? words : most);
    if (want > most) want = most;
    const size_t size = sizefor(want);
    if (size > x.table.size()) resize(x, size);
  } catch (const std::bad_alloc&) {
    // Room ahead is only a saving: without it the index grows as it goes,
    // and the pass meets the want of memory, if at all, where it grows. An
    // index left half built is built again by the first lookup.
    if (!built) x = bucketindex{};
  }
}

void lookupreset(store::base& fz) {
  for (store::bucket& bk : store::held(fz).buckets) {
    bk.ix = bucketindex{};
    bk.sorted.clear();
  }
  store::held(fz).digest.reset();
}

}  // namespace nerith
