// The fuzzybase's shared records and the process-wide state of an open
// fuzzybase.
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
#include <memory>
#include <string>

#include "platform/mapfile.h"

namespace nerith {

constexpr int nbuckets = 5;
constexpr int nchars = 95;            // character slots 0..94
constexpr int wordmax = 56;           // characters of a stored word
constexpr int64_t bucketheader = 8;   // rs and ru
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
  int32_t csum;
  int32_t highestfreq;
  double avefreq;
  char description[4][80];
  int32_t lasttoken;
  tokfreq toklist[10];
  tokfreq ctoklist[10];
  int32_t cfreq[nchars];
  int32_t tfreq[nchars][nchars];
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

// --- Process-wide state ---------------------------------------------------

// The one master header record of the run, allocated by main.
extern masterheader* mh;
// The open master header file and the five open bucket files.
extern mapfile mheader;
extern mapfile flist[nbuckets];
// Lengths in bytes of the bucket files, taken at open and by getnumrec.
extern int64_t fsize[nbuckets];
// Counts of the text under comparison.
extern currentfreqs curfreq;

// --- Names ----------------------------------------------------------------

std::string mhname(const std::string& base);           // "%s.msf"
std::string bucketname(const std::string& base, int b); // "%s.%02lx"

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
