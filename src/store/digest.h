// A byte for each record of a long unsorted tail, made while the tail search
// reads the records anyway, that tells the comparison's scan what the record
// adds to its sums without reading it again.
//
// The digest describes the records as they stood when it was made. A pass
// that compares a text stores only into records the search found and into
// new ones after the last, and each of its stores raises a record's current
// count and the current sum by the same amount: so when the current counts
// of those records account for the whole growth of the current sum, and the
// master sum has not moved, no other record has changed and its byte is
// still true. The scan checks that before it trusts a byte.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "store/base.h"
#include "store/coding.h"
#include "store/layout.h"
#include "store/record.h"

namespace nerith {

// The byte of a record: its master count for an unmarked record without a
// current count, past slot 0, with a master count from 1 to 254; one of these
// otherwise.
constexpr uint8_t readrecord = 0;  // the scan reads the record itself
constexpr uint8_t markedrecord = 255;
constexpr int32_t mostdigested = 254;

// The byte of the record at p, slot j of its bucket.
inline uint8_t digestcode(const uint8_t* p, int64_t j) {
  const int32_t masterfreq = get32(p + at_masterfreq);
  if (p[at_flag] & deletemark) return markedrecord;
  if (get32(p + at_currentfreq) == 0 && masterfreq >= 1 && masterfreq <= mostdigested && j != 0)
    return static_cast<uint8_t>(masterfreq);
  return readrecord;
}

struct recorddigest {
  int32_t rs[nbuckets] = {};  // the headers when it was made
  int32_t ru[nbuckets] = {};
  int64_t from[nbuckets] = {};  // slots from[b] up to to[b] of bucket b are digested
  int64_t to[nbuckets] = {};
  std::unique_ptr<uint8_t[]> code[nbuckets];  // code[b][j - from[b]]
  std::vector<int32_t> found;                 // tokens the search gave, in order
  int64_t foundcurrent = 0;                   // the current counts of those records then
  int64_t csum = 0;                           // the current and master sums then
  int64_t mastersum = 0;
};

// The current count of the record token names, 0 for a slot outside its bucket.
inline int32_t currentof(const store::base& fz, int32_t token) {
  const mapfile& f = fz.buckets[static_cast<uint32_t>(token) >> 24].f;
  int32_t rs, ru;
  readheader(f, rs, ru);
  const int64_t slot = token & 0x00FFFFFF;
  const int64_t count = static_cast<int64_t>(rs) + ru;
  return inbucket(slot, count, f.length) ? get32(f.base + slotoffset(slot) + at_currentfreq) : 0;
}

}  // namespace nerith
