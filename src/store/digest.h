// What the opening's scan learns of each record, kept while the base is
// open: a byte that tells the comparison's scan what the record adds to its
// sums, and a print of the word's first eight bytes that lets a search for a
// few words pass over most records without reading them.
//
// The prints stay true for the whole opening: a record's word keeps its
// identity once stored. The bytes describe the records as the opening left
// them, every current count zero. A pass that compares a text stores only
// into records the tail search found and into new ones after the last, and
// each of its stores raises a record's current count and the current sum by
// the same amount: so when the current counts of those records account for
// the whole growth of the current sum, and the master sum has not moved, no
// other record has changed and its byte is still true. The comparison checks
// that before it trusts a byte. Marking records changes no count: the command
// that marks them compares nothing in the same opening, and findword's
// marking drops the digest.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "store/base.h"
#include "store/coding.h"
#include "store/layout.h"
#include "store/opened.h"
#include "store/record.h"
#include "store/wordbytes.h"

namespace nerith {

// The byte of a record: its master count for an unmarked record without a
// current count, past slot 0, with a master count from 1 to 254; one of these
// otherwise.
constexpr uint8_t readrecord = 0;  // the scan reads the record itself
constexpr uint8_t markedrecord = 255;
constexpr int32_t mostdigested = 254;

// The byte of the record at p, slot j of its bucket, as it stands.
inline uint8_t digestcode(const uint8_t* p, int64_t j) {
  const int32_t masterfreq = get32(p + at_masterfreq);
  if (p[at_flag] & deletemark) return markedrecord;
  if (get32(p + at_currentfreq) == 0 && masterfreq >= 1 && masterfreq <= mostdigested && j != 0)
    return static_cast<uint8_t>(masterfreq);
  return readrecord;
}

// The same for the record at p once the opening has put
// it right: a master count of 0 or less marks it, and its current count is 0.
inline uint8_t openingcode(const uint8_t* p, int64_t j) {
  const int32_t masterfreq = get32(p + at_masterfreq);
  if (markedonopen(masterfreq, p[at_flag])) return markedrecord;
  if (masterfreq <= mostdigested && j != 0) return static_cast<uint8_t>(masterfreq);
  return readrecord;
}

// The first eight bytes of the word at p, up to its terminator; the same value
// for a query of the word, loaded from it and cut at its length.
inline uint64_t firsteight(const uint8_t* p) {
  const uint64_t v = load8(p);
  const uint64_t z = zerobytes(v);
  return v & (((z & (0 - z)) >> 7) - 1);
}

inline uint16_t wordprint(uint64_t first8) { return static_cast<uint16_t>((first8 * 0x9E3779B97F4A7C15u) >> 48); }

struct recorddigest {
  int32_t rs[nbuckets] = {};  // the headers at the opening
  int32_t ru[nbuckets] = {};
  int64_t from[nbuckets] = {};  // slots from[b] up to to[b] of bucket b are digested
  int64_t to[nbuckets] = {};
  std::unique_ptr<uint8_t[]> code[nbuckets];    // code[b][j - from[b]]
  std::unique_ptr<uint16_t[]> print[nbuckets];  // print[b][j - from[b]]
  std::vector<int32_t> found;                   // tokens the last tail search gave, in order
  int64_t csum = 0;                             // the current and master sums at the opening
  int64_t mastersum = 0;
};

// The current count of the record token names, 0 for a slot outside its bucket.
inline int32_t currentof(const store::base& fz, int32_t token) {
  const mapfile& f = fz.bucketfile(static_cast<int>(static_cast<uint32_t>(token) >> 24));
  int32_t rs, ru;
  readheader(f, rs, ru);
  const int64_t slot = token & 0x00FFFFFF;
  const int64_t count = static_cast<int64_t>(rs) + ru;
  return inbucket(slot, count, f.length) ? get32(f.base + slotoffset(slot) + at_currentfreq) : 0;
}

}  // namespace nerith
