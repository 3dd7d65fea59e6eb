// Delete by frequency: marks the rare words; the purge removes them later.
#include <cstdlib>

#include "maint/maint.h"
#include "store/errors.h"
#include "store/fuzzybase.h"

namespace nerith {

void deleterecs(store::base& fz, const std::string& pct) {
  // Limit and shares in extended precision: a share that equals the limit
  // then compares equal and stays unmarked.
  const long double limit = static_cast<long double>(std::strtod(pct.c_str(), nullptr)) / 100.0f;
  if (limit < 0) failout(1, "I can't use negative percentages");
  if (fz.readonly) readonlyrefused(fz.name, "marking records");
  const masterheader& mh = fz.mh;
  for (int b = 0; b < nbuckets; ++b) {
    const mapfile& f = fz.buckets[b].f;
    int32_t rs, ru;
    readheader(f, rs, ru);
    const int32_t numrecinfile = rs + ru;
    for (int32_t j = 0; j < numrecinfile; ++j) {
      entry e;
      eread(f, j, e);
      if (e.flag & deletemark) continue;
      const long double freq = mh.mastersum != 0 ? static_cast<long double>(e.masterfreq) / mh.mastersum : 0.0L;
      if (freq < limit) {
        e.flag = deletemark;
        ewrite(fz, b, j, e);
      }
    }
  }
}

}  // namespace nerith
