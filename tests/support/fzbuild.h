// Fuzzybases built as bytes, and read back as records, for the tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "store/layout.h"

namespace testsupport {

struct rec {
  std::string word;  // stored as given, cut to 57 bytes; pad with zeros
  int32_t masterfreq = 0;
  int32_t currentfreq = 0;
  uint8_t flag = 0;
  bool operator==(const rec&) const = default;
};

struct bucketfile {
  int32_t rs = 0;
  int32_t ru = 0;
  std::vector<rec> recs;
  bool operator==(const bucketfile&) const = default;
};

// A whole fuzzybase: the master header record and five buckets.
struct fzb {
  nerith::masterheader mh{};
  std::array<bucketfile, nerith::nbuckets> buckets{};
};

// Bytes of one entry, of a bucket file, of a master header file.
std::string entrybytes(const rec& r);
std::string bucketbytes(const bucketfile& b);
std::string mhbytes(const nerith::masterheader& m);

// A bucket whose records are all sorted (rs = n) or all unsorted (ru = n).
bucketfile sorted(std::vector<rec> recs);
bucketfile unsorted(std::vector<rec> recs);

// Writes base.msf and base.00 to base.04.
void writefzb(const std::string& base, const fzb& f);

// Reads them back (a missing or short file reads as what it holds).
nerith::masterheader readmh(const std::string& base);
bucketfile readbucket(const std::string& path);
fzb readfzb(const std::string& base);

}  // namespace testsupport
