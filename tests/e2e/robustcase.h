// Helpers shared by the tests of runs cut short: large fuzzybases built as
// bytes, buckets read as far as their counts go, and the size of a test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "store/coding.h"
#include "store/nerith.h"
#include "support/fzbuild.h"
#include "support/killrun.h"
#include "support/run.h"

namespace robustcase {

using testsupport::bucketfile;
using testsupport::rec;

// The sanitizers make every run several times slower; the sizes shrink with
// them so the suite stays within its time.
#ifdef NERITH_SANITIZED
constexpr int scale = 5;
#else
constexpr int scale = 1;
#endif

// A bucket file read up to the records its counts claim: a run killed while
// it grew a file may leave room after them that is no record.
inline bucketfile readcounted(const std::string& path) {
  bucketfile b = testsupport::readbucket(path);
  const int64_t n = static_cast<int64_t>(b.rs) + b.ru;
  if (n >= 0 && static_cast<size_t>(n) < b.recs.size()) b.recs.resize(static_cast<size_t>(n));
  return b;
}

// First bytes of words that fall in each bucket.
inline const std::array<std::string, nerith::nbuckets>& initials() {
  static const std::array<std::string, nerith::nbuckets> v = {"012", "ABCDE", "FGHIJKLMNOPQRSTUVWX",
                                                              "abcdefghijk", "lmnopqrstuvwxyz"};
  return v;
}

// n words of bucket b, all different, in no order.
inline std::vector<std::string> words(int b, int n, testsupport::seeded& rng) {
  std::vector<std::string> v;
  const std::string& first = initials()[static_cast<size_t>(b)];
  for (int i = 0; i < n; ++i) {
    std::string w(1, first[rng.below(first.size())]);
    // The number makes the word unique; the letters after it spread the order.
    w += std::to_string(i);
    const int extra = static_cast<int>(rng.below(8));
    for (int k = 0; k < extra; ++k) w += static_cast<char>('a' + rng.below(26));
    v.push_back(w);
  }
  std::reverse(v.begin(), v.end());
  for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[rng.below(i)]);
  return v;
}

inline bool wordless(const rec& a, const rec& b) { return a.word < b.word; }

inline std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

}  // namespace robustcase
