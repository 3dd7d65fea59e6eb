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

namespace nerith {

namespace {

constexpr int64_t countmax = std::numeric_limits<int32_t>::max();
constexpr uint32_t checked = 0x80000000u;  // in ixslot::tag: the sorted part was searched
constexpr uint32_t clean = 0x40000000u;    // in ixslot::tag: the slot's word is stored as ewrite stores it
constexpr uint32_t hashbits = 0x3FFFFFFFu;

const uint8_t zeroword[entrysize] = {};

// Lookup is answered from a per-bucket hash index instead of the tail scan, so
// that its cost does not grow with the tail. An entry maps a word, compared in
// place with the word stored at its slot, to findword's answer for it: the
// lowest tail slot holding it until the sorted part has been searched, and
// after that the binary search's slot if it found one. The sorted part cannot
// change under an index (a changed word makes it stale), so a search result
// stays true for as long as the index is kept.

// The word at slot n the way eread delivers it: zero outside the bucket, and
// ending at byte 56 whatever the file holds there.
const uint8_t* storedword(const mapfile& f, int64_t n, int64_t count) {
  const uint8_t* p = slotbytes(f, n, count);
  return p ? p : zeroword;
}

// The search's order is the sort's: a padded key of 56 readable bytes
// against the stored word.
int cmpword(const char* key, const uint8_t* stored) { return cmpwords(reinterpret_cast<const uint8_t*>(key), stored); }

// A word as a key is read eight bytes at a time: 56 bytes from its start must
// be readable, of which only the word's characters and terminator count. A
// key of its own has room for the terminator of a word of 56 characters.
constexpr size_t keysize = wordmax + 8;

// key: a word of len <= wordmax characters; stored: the 66 bytes of a record,
// whose word ends at its first zero byte or at byte 56.
bool sameword(const uint8_t* key, size_t len, const uint8_t* stored) {
  return samebytes(key, stored, len < static_cast<size_t>(wordmax) ? len + 1 : static_cast<size_t>(wordmax));
}

// A record whose word is stored as ewrite stores it changes only in its
// counts and its flag when a word is merged into it.
uint32_t cleanflag(const mapfile& f, int32_t slot, int64_t count) {
  const uint8_t* p = storedword(f, slot, count);
  return p != zeroword && cleanword(p) ? clean : 0;
}

// The hash looks at the first 16 characters and the length only: longer words
// that agree in both are rare, and the comparison tells them apart.
uint32_t wordhash(const uint8_t* key, size_t len) {
  uint64_t a = load8(key) & wordmasks.m[len][0];
  uint64_t b = load8(key + 8) & wordmasks.m[len][1];
  uint64_t h = (a ^ 0x9E3779B97F4A7C15u) * 0xFF51AFD7ED558CCDu;
  h = (h ^ (h >> 32) ^ b ^ (uint64_t{len} << 56)) * 0xC4CEB9FE1A85EC53u;
  return static_cast<uint32_t>(h >> 33) & hashbits;
}

// Copies the first len characters of word into a padded key.
void makekey(uint8_t* key, const char* word, size_t len) {
  std::memset(key, 0, keysize);
  std::memcpy(key, word, len);
}

// The cell holding the word of key, or the free cell where it would go.
template <class X>
auto* probe(X& x, const mapfile& f, const uint8_t* key, size_t len, uint32_t h) {
  uint32_t mask = x.mask;
  int64_t count = static_cast<int64_t>(x.rs) + x.ru;
  for (uint32_t i = h & mask;; i = (i + 1) & mask) {
    auto& c = x.table[i];
    if (c.slot < 0) return &c;
    if ((c.tag & hashbits) == h && sameword(key, len, storedword(f, c.slot, count))) return &c;
  }
}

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

// The cells a table of size may fill before it grows. A small table is kept
// at most half full, so that most words are found in the first cell they
// hash to; a table of millions of cells lies far beyond the caches, costs a
// miss a look whatever its load and its pages must be zeroed and filled, so
// it is let fill to three quarters: a longer probe stays within a line or
// two of cells.
constexpr uint64_t largetable = uint64_t{1} << 20;
uint64_t roomin(uint64_t size) { return size >= largetable ? size / 4 * 3 : size / 2; }

// The size of a table that holds words without growing.
size_t sizefor(uint64_t words) {
  size_t size = std::bit_ceil(static_cast<size_t>(2 * words));
  // A large table holds more than half its cells.
  while (size / 2 >= largetable && roomin(size / 2) >= words) size /= 2;
  return size;
}

void insert(bucketindex& x, const mapfile& f, const uint8_t* key, size_t len, uint32_t h, uint32_t flags,
            int32_t slot) {
  if (static_cast<uint64_t>(x.used) + 1 > roomin(x.table.size())) grow(x);
  ixslot* c = probe(x, f, key, len, h);
  if (c->slot >= 0) return;  // a lower slot already answers for the word
  *c = ixslot{h | flags, slot};
  ++x.used;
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

bool current(const store::bucket& bk, int32_t rs, int32_t ru) {
  const bucketindex& x = bk.ix;
  return x.live && x.rs == rs && x.ru == ru && x.changes == bk.wordchanges;
}

// findword's slot in the bucket, the header counting rs and ru, for the padded
// key of len <= wordmax characters and its hash h; -1 when not found, and then
// hole, when given, is the free cell where the word would be indexed.
int32_t findslot(store::bucket& bk, const uint8_t* key, size_t len, uint32_t h, int32_t rs, int32_t ru,
                 ixslot** hole = nullptr) {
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

// The bucket of a word by its first byte: with five buckets the second
// character never changes ahash's result, which is the first character's slot
// divided by 19.
constexpr auto bucketof = [] {
  struct table {
    int32_t b[256];
  } t{};
  for (int c = 0; c < 256; ++c) t.b[c] = slots.s[c] * 95 * nbuckets / 9025;
  return t;
}();

int32_t tokenof(int32_t b, int32_t slot) { return static_cast<int32_t>(static_cast<uint32_t>(b) << 24) | slot; }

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

int32_t ahash(const char* word, int32_t div) {
  int64_t c1 = charslot(word[0]);
  int64_t c2 = word[0] ? charslot(word[1]) : 0;
  int64_t v = c1 * 95 + c2;
  return static_cast<int32_t>(v * div / 9025);
}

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

uint32_t wordkey(const char* word, size_t len) { return wordhash(reinterpret_cast<const uint8_t*>(word), len); }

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

int32_t addfound(store::base& fz, entry& e, int32_t token) {
  if (fz.readonly) readonlyrefused(fz.name, "adding a word");
  const int32_t b = static_cast<int32_t>(static_cast<uint32_t>(token) >> 24);
  merge(fz, b, token & 0x00FFFFFF, e);
  mhsync(fz);
  return token;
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
