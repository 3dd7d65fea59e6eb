// Helpers shared by the end-to-end tests of sort, purge and delete.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "store/layout.h"
#include "support/fzbuild.h"
#include "support/run.h"

namespace maintcase {

using testsupport::bucketfile;
using testsupport::rec;

// Standard output after the seven banner lines.
inline std::string afterbanner(const std::string& out) {
  size_t p = 0;
  for (int n = 0; n < 7 && p != std::string::npos; ++n) {
    p = out.find('\n', p);
    if (p != std::string::npos) ++p;
  }
  return p == std::string::npos ? std::string() : out.substr(p);
}

// A fuzzybase "base" in a scratch directory, built from five buckets; the
// master header is all zero but for its description, which flopen shows.
struct base {
  testsupport::scratch dir;
  std::string name = "base";

  explicit base(const std::vector<bucketfile>& buckets) {
    testsupport::fzb f;
    for (size_t b = 0; b < buckets.size(); ++b) f.buckets[b] = buckets[b];
    std::strcpy(f.mh.description[0], "maintenance test\n");
    testsupport::writefzb(path(), f);
  }
  std::string path() const { return dir.path(name); }
  std::string bucket(int b) const { return nerith::bucketname(path(), b); }
  std::string bytes(int b) const { return testsupport::readfile(bucket(b)); }
  bucketfile read(int b) const { return testsupport::readbucket(bucket(b)); }
  std::string msf() const { return testsupport::readfile(nerith::mhname(path())); }
  testsupport::result run(const std::vector<std::string>& args, const std::string& input = "") const {
    return testsupport::run(args, dir.dir, input);
  }
};

inline bool wordless(const rec& a, const rec& b) {
  return std::strncmp(a.word.c_str(), b.word.c_str(), nerith::wordmax) < 0;
}

// The bucket holds exactly the records given, sorted by word (equal words in
// any order), all counted as sorted.
inline void expectsortedfrom(const bucketfile& got, std::vector<rec> recs) {
  EXPECT_EQ(got.rs, static_cast<int32_t>(recs.size()));
  EXPECT_EQ(got.ru, 0);
  EXPECT_TRUE(std::is_sorted(got.recs.begin(), got.recs.end(), wordless));
  std::vector<rec> have = got.recs;
  auto key = [](const rec& a, const rec& b) {
    return std::tie(a.word, a.masterfreq, a.currentfreq, a.flag) <
           std::tie(b.word, b.masterfreq, b.currentfreq, b.flag);
  };
  std::sort(have.begin(), have.end(), key);
  std::sort(recs.begin(), recs.end(), key);
  EXPECT_EQ(have, recs);
}

}  // namespace maintcase
