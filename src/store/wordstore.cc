#include "store/wordstore.h"

#include <limits>

#include "store/coding.h"
#include "store/errors.h"
#include "store/held.h"
#include "store/layout.h"

namespace nerith {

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

bool tablesinfile(const store::base& fz) {
  const mapfile& header = store::held(fz).header;
  return header.base && header.length >= static_cast<uint64_t>(mhsize);
}

void storecells(store::base& fz, const int32_t* single, const int32_t* pair) {
  mapfile& header = store::held(fz).header;
  uint8_t* file = header.base;
  mmarkdirty(header);
  for (int s = 0; s < nchars; ++s) put32(file + at_cfreq + 4 * s, single[s]);
  for (int q = 0; q < nchars * nchars; ++q) put32(file + at_tfreq + 4 * q, pair[q]);
}

void touchbucket(store::base& fz, int b) { mmarkdirty(store::held(fz).buckets[b].f); }

}  // namespace nerith
