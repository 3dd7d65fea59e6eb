// A record as the opening leaves it, the one statement of the rule. Opening
// a base for writing puts every record right: a master count of 0 or less
// marks it, and its current count becomes 0. A base opened read-only is not
// written, so whoever reads its records applies the same as they read them;
// the opening's scan and digest, the comparison and the library's views of
// the records all ask here.
#pragma once

#include <cstdint>

#include "store/coding.h"
#include "store/layout.h"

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

}  // namespace nerith
