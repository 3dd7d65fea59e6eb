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
#include "store/layout.h"
#include "support/fzbuild.h"
#include "support/killrun.h"
#include "support/run.h"
#include "support/snapshot.h"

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
  static const std::array<std::string, nerith::nbuckets> v = {"012", "ABCDE", "FGHIJKLMNOPQRSTUVWX", "abcdefghijk",
                                                              "lmnopqrstuvwxyz"};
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

#include <cstring>
#include <map>
#include <unordered_map>

#include "text/rtoken.h"

namespace robustcase {

// The words a learning pass takes from a text, in order: lines read in pieces
// of at most 767 characters, cut at 512, split into run tokens (a leading
// run the line's first), each cut to its first 56 characters. The texts of these tests hold no carriage return.
inline std::vector<std::string> learnedtokens(const std::string& text) {
  std::vector<std::string> v;
  size_t at = 0;
  std::vector<char> buf(1024);
  std::vector<char*> words(400);
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (end - at > 767) end = at + 767;
    std::fill(buf.begin(), buf.end(), '\0');
    std::memcpy(buf.data(), text.data() + at, std::min<size_t>(end - at, 512));
    at = end;
    std::fill(words.begin(), words.end(), nullptr);
    const int16_t rc = nerith::rtoken(buf.data(), 1024, nerith::ingestsep, words.data(), 400, 2);
    // A line that starts with a separator run has an empty entry in front of it.
    for (size_t i = rc != 1 && nerith::isnill(words[0]) ? 1 : 0; i < words.size(); ++i) {
      if (nerith::isnill(words[i])) break;
      v.emplace_back(words[i], strnlen(words[i], nerith::wordmax));
    }
  }
  return v;
}

// A text's tokens as numbers into its vocabulary, so that the counts of any
// first n of them come at the cost of n additions.
struct tokenstream {
  std::vector<std::string> vocab;
  std::unordered_map<std::string, int32_t> id;
  std::vector<int32_t> ids;

  explicit tokenstream(const std::string& text) {
    for (auto& w : learnedtokens(text)) {
      auto [it, added] = id.emplace(w, static_cast<int32_t>(vocab.size()));
      if (added) vocab.push_back(w);
      ids.push_back(it->second);
    }
  }
  // Counts by word number of the first n tokens.
  std::vector<int64_t> first(size_t n) const {
    std::vector<int64_t> c(vocab.size(), 0);
    for (size_t i = 0; i < n && i < ids.size(); ++i) ++c[static_cast<size_t>(ids[i])];
    return c;
  }
};

// A text of about `bytes` bytes in lines of a few words, drawn from a
// vocabulary with a long tail of rare words, so that a pass both adds to
// stored words and brings in new ones all the way through.
inline std::string sometext(size_t bytes, uint64_t seed) {
  testsupport::seeded rng(seed);
  static const char* const punct[] = {" ", " ", " ", " ", ", ", ". ", "; ", " - ", "! "};
  std::string t;
  std::string line;
  while (t.size() < bytes) {
    line.clear();
    const int nwords = 3 + static_cast<int>(rng.below(10));
    for (int k = 0; k < nwords; ++k) {
      // Common words most of the time, now and then one of many rare ones.
      const uint64_t id = rng.below(4) ? rng.below(300) : rng.below(200000);
      std::string w;
      uint64_t x = id * 2654435761u + 12345;
      w += static_cast<char>("AaBbcdeFfghiLlmnoprstuwyTSx3"[x % 28]);
      x /= 28;
      const int len = 2 + static_cast<int>(id % 7);
      for (int c = 0; c < len; ++c, x /= 26) w += static_cast<char>('a' + x % 26);
      w += std::to_string(id % 97);
      line += w;
      if (k + 1 < nwords) line += punct[rng.below(sizeof punct / sizeof punct[0])];
    }
    line += '\n';
    t += line;
  }
  return t;
}

// The records of a base by word, as far as the bucket counts go.
struct wordview {
  std::unordered_map<std::string, rec> byword;
  std::vector<std::string> twice;  // words stored more than once
  int64_t mastersum = 0;
  int64_t currentsum = 0;
  std::array<int32_t, nerith::nbuckets> rs{};
};

inline wordview view(const std::string& base) {
  wordview v;
  for (int b = 0; b < nerith::nbuckets; ++b) {
    const bucketfile bk = readcounted(nerith::bucketname(base, b));
    v.rs[static_cast<size_t>(b)] = bk.rs;
    for (const rec& r : bk.recs) {
      if (!v.byword.emplace(r.word, r).second) v.twice.push_back(r.word);
      v.mastersum += r.masterfreq;
      v.currentsum += r.currentfreq;
    }
  }
  return v;
}

// The six files of the base fz.
inline const std::vector<std::string> fzfiles = {"fz.msf", "fz.00", "fz.01", "fz.02", "fz.03", "fz.04"};

// The files of fz out of a snapshot.
inline testsupport::dirbytes ownfiles(const testsupport::dirbytes& d) {
  testsupport::dirbytes v;
  for (const auto& n : fzfiles)
    if (d.count(n)) v[n] = d.at(n);
  return v;
}

inline void put(const std::string& dir, const testsupport::dirbytes& files) {
  for (const auto& [name, bytes] : files) testsupport::writefile(dir + "/" + name, bytes);
}

// The records of base among files, as they stand before any run.
inline wordview viewof(const testsupport::dirbytes& files, const std::string& base) {
  testsupport::scratch s;
  put(s.dir, files);
  return view(s.path(base));
}

// A base made by the tool itself: N, the texts learnt, then sorted, so the
// passes under test meet a sorted part and a growing tail.
inline testsupport::dirbytes learnt(const std::vector<std::string>& texts, const std::string& name = "base") {
  testsupport::scratch s;
  EXPECT_EQ(testsupport::run({"N", name}, s.dir, "learnt\n").code, 0);
  for (const auto& t : texts) EXPECT_EQ(testsupport::run({"A", name, t}, s.dir).code, 0);
  EXPECT_EQ(testsupport::run({"S", name}, s.dir).code, 0);
  return testsupport::snapshot(s.dir);
}

inline int64_t countof(const tokenstream& ts, const std::vector<int64_t>& c, const std::string& w) {
  auto it = ts.id.find(w);
  return it == ts.id.end() ? 0 : c[static_cast<size_t>(it->second)];
}

// Every word's masterfreq is what it was plus its count in the first n tokens.
inline void expectlearnt(const wordview& now, const wordview& was, const tokenstream& ts, size_t n) {
  EXPECT_TRUE(now.twice.empty()) << now.twice.size() << " words stored twice, " << now.twice.front();
  EXPECT_EQ(now.rs, was.rs);
  const std::vector<int64_t> c = ts.first(n);
  size_t wrong = 0;
  std::string example;
  for (const auto& [w, r] : now.byword) {
    auto old = was.byword.find(w);
    const int64_t want = (old == was.byword.end() ? 0 : old->second.masterfreq) + countof(ts, c, w);
    if (r.masterfreq != want || r.currentfreq != 0 || want == 0) {
      if (!wrong++) example = w + ": " + std::to_string(r.masterfreq) + ", not " + std::to_string(want);
    }
  }
  for (const auto& [w, r] : was.byword)
    if (!now.byword.count(w) && !wrong++) example = w + " is gone";
  for (size_t i = 0; i < ts.vocab.size(); ++i)
    if (c[i] && !now.byword.count(ts.vocab[i]) && !wrong++) example = ts.vocab[i] + " is missing";
  EXPECT_EQ(wrong, 0u) << "after " << n << " tokens, e.g. " << example;
}

// Every word that was there keeps its masterfreq; the new ones have none; the
// currentfreq of each is its count in the first n tokens.
inline void expectcompared(const wordview& now, const wordview& was, const tokenstream& ts, size_t n) {
  EXPECT_TRUE(now.twice.empty()) << now.twice.size() << " words stored twice, " << now.twice.front();
  EXPECT_EQ(now.rs, was.rs);
  const std::vector<int64_t> c = ts.first(n);
  size_t wrong = 0;
  std::string example;
  for (const auto& [w, r] : now.byword) {
    auto old = was.byword.find(w);
    const int64_t mf = old == was.byword.end() ? 0 : old->second.masterfreq;
    const int64_t cf = countof(ts, c, w);
    if (r.masterfreq != mf || r.currentfreq != cf || (mf == 0 && cf == 0)) {
      if (!wrong++) example = w + ": " + std::to_string(r.masterfreq) + "/" + std::to_string(r.currentfreq);
    }
  }
  for (const auto& [w, r] : was.byword)
    if (!now.byword.count(w) && !wrong++) example = w + " is gone";
  for (size_t i = 0; i < ts.vocab.size(); ++i)
    if (c[i] && !now.byword.count(ts.vocab[i]) && !wrong++) example = ts.vocab[i] + " is missing";
  EXPECT_EQ(wrong, 0u) << "after " << n << " tokens, e.g. " << example;
}

}  // namespace robustcase
