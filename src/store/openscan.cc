#include "store/openscan.h"

#include <algorithm>

#include "store/coding.h"
#include "store/held.h"
#include "store/opened.h"
#include "store/record.h"

namespace nerith {

namespace {

// What one piece adds to the scan.
struct tally {
  int64_t mastersum = 0;
  int64_t marked = 0;
  int64_t rewrite = 0;
  int32_t highest = 0;
};

}  // namespace

openscan scanrecords(const store::base& fz, const bool* usable, bool digest) {
  openscan r;
  int64_t from[nbuckets] = {}, to[nbuckets] = {};
  recorddigest* d = nullptr;
  if (digest) {
    r.digest = std::make_shared<recorddigest>();
    d = r.digest.get();
  }
  for (int b = 0; b < nbuckets; ++b) {
    if (!usable[b]) continue;
    int32_t rs, ru;
    readheader(store::held(fz).buckets[b].f, rs, ru);
    to[b] = static_cast<int64_t>(rs) + ru;
    r.records += to[b];
    if (!d) continue;
    d->rs[b] = rs;
    d->ru[b] = ru;
    d->to[b] = to[b];
    d->code[b].reset(new uint8_t[static_cast<size_t>(to[b])]);
    d->print[b].reset(new uint16_t[static_cast<size_t>(to[b])]);
  }
  r.pieces = cutpieces(from, to);
  std::vector<tally> part(r.pieces.size());
  // Only loads and integer sums per record: the scan runs as fast as memory
  // delivers the records, and the sums are the same in any order.
  inpieces(r.pieces.size(), scanthreads(r.records), [&](size_t k) {
    const piece& pc = r.pieces[k];
    const uint8_t* p = store::held(fz).buckets[pc.bucket].f.base + slotoffset(pc.lo);
    uint8_t* code = d ? d->code[pc.bucket].get() : nullptr;
    uint16_t* print = d ? d->print[pc.bucket].get() : nullptr;
    tally t;
    for (int64_t j = pc.lo; j < pc.hi; ++j, p += entrysize) {
      if (code) {
        code[j] = openingcode(p, j);
        print[j] = wordprint(firsteight(p));
      }
      const int32_t masterfreq = get32(p + at_masterfreq);
      const bool marked = markedonopen(masterfreq, p[at_flag]);
      t.mastersum += masterfreq;
      t.marked += marked;
      t.rewrite += marked || get32(p + at_currentfreq) != 0;
      t.highest = std::max(t.highest, masterfreq);
    }
    part[k] = t;
  });
  r.rewrite.resize(r.pieces.size());
  for (size_t k = 0; k < part.size(); ++k) {
    r.mastersum += part[k].mastersum;
    r.marked += part[k].marked;
    r.highest = std::max(r.highest, part[k].highest);
    r.rewrite[k] = part[k].rewrite != 0;
  }
  return r;
}

void rewriterecords(store::base& fz, const openscan& scan, int b) {
  store::bucket& bk = store::held(fz).buckets[b];
  for (size_t k = 0; k < scan.pieces.size(); ++k) {
    const piece& pc = scan.pieces[k];
    if (pc.bucket != b || !scan.rewrite[k]) continue;
    const uint8_t* p = bk.f.base + slotoffset(pc.lo);
    for (int64_t j = pc.lo; j < pc.hi; ++j, p += entrysize) {
      // A record the write would leave byte for byte as it is (no current
      // count, its mark already set, its word stored as a write stores it)
      // is left alone, so that a base with marked records is not written at
      // every opening.
      const int32_t masterfreq = get32(p + at_masterfreq);
      if (get32(p + at_currentfreq) == 0 && (masterfreq > 0 || p[at_flag] == deletemark) && cleanword(p)) continue;
      entry e;
      eread(bk.f, static_cast<int32_t>(j), e);
      if (e.masterfreq <= 0) e.flag = deletemark;  // as store/opened.h has it
      if (e.currentfreq != 0 || (e.flag & deletemark) != 0) {
        e.currentfreq = 0;
        ewrite(bk, static_cast<int32_t>(j), e, store::held(fz).mh.highestfreq);
      }
    }
  }
}

}  // namespace nerith
