// The layout of a fuzzybase's files, and the one place that says where each
// field lies: the records, their offsets and their encoding.
//
// Master header file (name.msf), one masterheader record, 37068 bytes,
// integers 32-bit signed little-endian, the real an IEEE 754 double:
//
//   offset  size   field
//        0     4   mastersum     sum of masterfreq over all records
//        4     4   totalwords    records in all buckets, marked ones included
//        8     4   csum          words counted from the text under comparison
//       12     4   highestfreq   highest masterfreq, 0 if none is positive
//       16     8   avefreq       mastersum / totalwords, 0 without words
//       24   320   description   four lines of 80 bytes, zero-terminated
//      344     4   lasttoken     carried along unchanged
//      348   120   toklist       ten tokfreq records (token1, token2, freq)
//      468   120   ctoklist      ten tokfreq records of the compared text
//      588   380   cfreq         95 character counts of the texts learnt
//      968 36100   tfreq         95 x 95 character-pair counts, row by row
//
// Bucket file (name.00 to name.04): an 8-byte header, then 66-byte entries:
//
//   offset  size   field
//        0     4   rs            records in the sorted region, slots 0..rs-1
//        4     4   ru            records in the unsorted tail after them
//   8+66*n    66   slot n        one entry
//
// Entry, 66 bytes: word (57, zero-terminated, zero after the terminator),
// masterfreq (4 at 57), currentfreq (4 at 61), flag (1 at 65, bit 0 marks the
// record deleted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "store/coding.h"

namespace nerith {

constexpr int nbuckets = 5;
constexpr int nchars = 95;           // character slots 0..94
constexpr int wordmax = 56;          // characters of a stored word
constexpr int64_t bucketheader = 8;  // rs and ru
constexpr int64_t entrysize = 66;
constexpr int64_t mhsize = 37068;
constexpr uint8_t deletemark = 1;

#pragma pack(push, 1)
struct entry {
  char word[57];
  int32_t masterfreq;
  int32_t currentfreq;
  uint8_t flag;
};
#pragma pack(pop)
static_assert(sizeof(entry) == entrysize);
static_assert(offsetof(entry, word) == 0);
static_assert(offsetof(entry, masterfreq) == 57);
static_assert(offsetof(entry, currentfreq) == 61);
static_assert(offsetof(entry, flag) == 65);

struct tokfreq {
  int32_t token1;
  int32_t token2;
  int32_t freq;
};
static_assert(sizeof(tokfreq) == 12);
static_assert(offsetof(tokfreq, token2) == 4);
static_assert(offsetof(tokfreq, freq) == 8);

#pragma pack(push, 4)
struct masterheader {
  int32_t mastersum;
  int32_t totalwords;
  int32_t csum;  // current sum: the words of the text being compared
  int32_t highestfreq;
  double avefreq;
  char description[4][80];
  int32_t lasttoken;
  tokfreq toklist[10];            // token pairs of the base
  tokfreq ctoklist[10];           // token pairs of the compared text
  int32_t cfreq[nchars];          // character frequencies
  int32_t tfreq[nchars][nchars];  // character-pair (touple) frequencies
};
#pragma pack(pop)
static_assert(sizeof(masterheader) == mhsize);
static_assert(offsetof(masterheader, totalwords) == 4);
static_assert(offsetof(masterheader, csum) == 8);
static_assert(offsetof(masterheader, highestfreq) == 12);
static_assert(offsetof(masterheader, avefreq) == 16);
static_assert(offsetof(masterheader, description) == 24);
static_assert(offsetof(masterheader, lasttoken) == 344);
static_assert(offsetof(masterheader, toklist) == 348);
static_assert(offsetof(masterheader, ctoklist) == 468);
static_assert(offsetof(masterheader, cfreq) == 588);
static_assert(offsetof(masterheader, tfreq) == 968);

// Character and character-pair counts of the text under comparison; memory only.
struct currentfreqs {
  int32_t ccfreq[nchars];
  int32_t ctfreq[nchars][nchars];
};

// --- Where the fields lie -------------------------------------------------

// Entry fields, from the start of a slot.
constexpr size_t at_masterfreq = offsetof(entry, masterfreq);
constexpr size_t at_currentfreq = offsetof(entry, currentfreq);
constexpr size_t at_flag = offsetof(entry, flag);
// Master header fields, from the start of the file.
constexpr size_t at_mastersum = offsetof(masterheader, mastersum);
constexpr size_t at_totalwords = offsetof(masterheader, totalwords);
constexpr size_t at_csum = offsetof(masterheader, csum);
constexpr size_t at_highestfreq = offsetof(masterheader, highestfreq);
constexpr size_t at_avefreq = offsetof(masterheader, avefreq);
constexpr size_t at_description = offsetof(masterheader, description);
constexpr size_t at_lasttoken = offsetof(masterheader, lasttoken);
constexpr size_t at_toklist = offsetof(masterheader, toklist);
constexpr size_t at_ctoklist = offsetof(masterheader, ctoklist);
constexpr size_t at_cfreq = offsetof(masterheader, cfreq);
constexpr size_t at_tfreq = offsetof(masterheader, tfreq);

// Byte offset of slot n in a bucket file.
constexpr uint64_t slotoffset(int64_t n) {
  return static_cast<uint64_t>(bucketheader) + static_cast<uint64_t>(entrysize) * static_cast<uint64_t>(n);
}

// Whether slot n of a bucket file of length bytes, whose header counts count
// records, holds one of them: the one bounds check of every record access.
constexpr bool inbucket(int64_t n, int64_t count, uint64_t length) {
  return n >= 0 && n < count && slotoffset(n) + entrysize <= length;
}

// The counts and the flag of an entry at p; the word is the caller's.
inline void encodecounts(uint8_t* p, int32_t masterfreq, int32_t currentfreq, uint8_t flag) {
  put32(p + at_masterfreq, masterfreq);
  put32(p + at_currentfreq, currentfreq);
  p[at_flag] = flag;
}

inline void encodemh(uint8_t* p, const masterheader& m) {
  put32(p + at_mastersum, m.mastersum);
  put32(p + at_totalwords, m.totalwords);
  put32(p + at_csum, m.csum);
  put32(p + at_highestfreq, m.highestfreq);
  putdouble(p + at_avefreq, m.avefreq);
  std::memcpy(p + at_description, m.description, sizeof m.description);
  put32(p + at_lasttoken, m.lasttoken);
  for (int i = 0; i < 10; ++i) {
    const tokfreq* lists[2] = {&m.toklist[i], &m.ctoklist[i]};
    for (int l = 0; l < 2; ++l) {
      uint8_t* q = p + (l ? at_ctoklist : at_toklist) + sizeof(tokfreq) * i;
      put32(q + offsetof(tokfreq, token1), lists[l]->token1);
      put32(q + offsetof(tokfreq, token2), lists[l]->token2);
      put32(q + offsetof(tokfreq, freq), lists[l]->freq);
    }
  }
  for (int i = 0; i < nchars; ++i) put32(p + at_cfreq + 4 * i, m.cfreq[i]);
  for (int i = 0; i < nchars; ++i)
    for (int j = 0; j < nchars; ++j) put32(p + at_tfreq + 4 * (nchars * i + j), m.tfreq[i][j]);
}

inline void decodemh(const uint8_t* p, masterheader& m) {
  m.mastersum = get32(p + at_mastersum);
  m.totalwords = get32(p + at_totalwords);
  m.csum = get32(p + at_csum);
  m.highestfreq = get32(p + at_highestfreq);
  m.avefreq = getdouble(p + at_avefreq);
  std::memcpy(m.description, p + at_description, sizeof m.description);
  m.lasttoken = get32(p + at_lasttoken);
  for (int i = 0; i < 10; ++i) {
    tokfreq* lists[2] = {&m.toklist[i], &m.ctoklist[i]};
    for (int l = 0; l < 2; ++l) {
      const uint8_t* q = p + (l ? at_ctoklist : at_toklist) + sizeof(tokfreq) * i;
      lists[l]->token1 = get32(q + offsetof(tokfreq, token1));
      lists[l]->token2 = get32(q + offsetof(tokfreq, token2));
      lists[l]->freq = get32(q + offsetof(tokfreq, freq));
    }
  }
  for (int i = 0; i < nchars; ++i) m.cfreq[i] = get32(p + at_cfreq + 4 * i);
  for (int i = 0; i < nchars; ++i)
    for (int j = 0; j < nchars; ++j) m.tfreq[i][j] = get32(p + at_tfreq + 4 * (nchars * i + j));
}

// The four totals alone, which a stored word changes.
inline void encodetotals(uint8_t* p, const masterheader& m) {
  put32(p + at_mastersum, m.mastersum);
  put32(p + at_totalwords, m.totalwords);
  put32(p + at_csum, m.csum);
  put32(p + at_highestfreq, m.highestfreq);
}

// --- Names ----------------------------------------------------------------

std::string mhname(const std::string& base);             // "%s.msf"
std::string bucketname(const std::string& base, int b);  // "%s.%02lx"

// Character slot of a byte read as a signed 8-bit value: c - 32 clamped to 0..94.
constexpr int charslot(char c) {
  int v = static_cast<signed char>(c) - 32;
  return v < 0 ? 0 : (v > 94 ? 94 : v);
}

// The same slots by byte value, for the loops that look up every byte of a text.
struct slottable {
  uint8_t s[256];
};
constexpr slottable slots = [] {
  slottable t{};
  for (int c = 0; c < 256; ++c) t.s[c] = static_cast<uint8_t>(charslot(static_cast<char>(c)));
  return t;
}();

}  // namespace nerith
