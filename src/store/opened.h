// A record as the opening leaves it, the one statement of the rule. Opening
// a base for writing puts every record right: a master count of 0 or less
// marks it, and its current count becomes 0. A base opened read-only is not
// written, so whoever reads its records applies the same as they read them;
// the opening's scan and digest, the comparison and the library's views of
// the records all ask here.
#pragma once

#include <cstdint>

#include "store/base.h"
#include "store/coding.h"
#include "store/layout.h"
#include "store/record.h"

namespace nerith {

// The fields of the stored record at p, as the file holds them.
[[nodiscard]] inline int32_t storedmaster(const uint8_t* p) { return get32(p + at_masterfreq); }
[[nodiscard]] inline int32_t storedcurrent(const uint8_t* p) { return get32(p + at_currentfreq); }
[[nodiscard]] inline uint8_t storedflag(const uint8_t* p) { return p[at_flag]; }

// Whether a record of this master count and flag is marked once opened.
[[nodiscard]] inline bool markedonopen(int32_t masterfreq, uint8_t flag) {
  return masterfreq <= 0 || (flag & deletemark) != 0;
}

// The counts and the flag of one record as an opened base shows them.
struct openedrecord {
  int32_t masterfreq;
  int32_t currentfreq;
  uint8_t flag;
  [[nodiscard]] bool marked() const { return (flag & deletemark) != 0; }
};

// The record at p: as it stands on a base open for writing, whose opening
// has been written; as the opening would leave it on a base opened read-only.
[[nodiscard]] inline openedrecord viewopened(const uint8_t* p, bool readonly) {
  openedrecord r{get32(p + at_masterfreq), get32(p + at_currentfreq), p[at_flag]};
  if (readonly) {
    r.currentfreq = 0;
    if (r.masterfreq <= 0) r.flag = deletemark;
  }
  return r;
}

// Calls f(token, p) for each slot the bucket headers of the open fz count,
// in bucket and slot order: p the record's bytes, or null for a slot the
// file is too short to hold. viewopened(p, fz.readonly) shows it as opened.
template <class F>
void eachrecord(const store::base& fz, F&& f) {
  for (int b = 0; b < nbuckets; ++b) {
    const mapfile& m = fz.bucketfile(b);
    int32_t rs, ru;
    readheader(m, rs, ru);
    const int64_t count = static_cast<int64_t>(rs) + ru;
    for (int64_t j = 0; j < count; ++j)
      f(static_cast<int32_t>(static_cast<uint32_t>(b) << 24) | static_cast<int32_t>(j), slotbytes(m, j, count));
  }
}

}  // namespace nerith
