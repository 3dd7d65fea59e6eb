// The search of long unsorted tails for a few words, against the indexed
// lookup it stands in for: for every word, findwords gives the token that
// findword(word, 0) gives, over tails long enough to be read in many pieces
// by several threads, with the words met first in later pieces, met twice,
// in the sorted part, cut at 56 characters, or nowhere.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "store/base.h"
#include "store/fuzzybase.h"
#include "store/lookup.h"
#include "store/pieces.h"
#include "support/fzbuild.h"
#include "support/run.h"

using namespace nerith;
using namespace testsupport;

namespace {

int bucketofword(const std::string& w) { return ahash(w.c_str(), nbuckets); }

// A word readable 56 bytes on, as a query must be.
struct query {
  char w[64] = {};
  size_t len;
  explicit query(const std::string& s) : len(std::min<size_t>(s.size(), 56)) { std::memcpy(w, s.data(), len); }
};

TEST(findwords, gives_what_the_indexed_lookup_gives_over_long_tails) {
  scratch dir;
  const std::string base = dir.path("fz");
  fzb f;
  const std::string longword(57, 'x');  // stored without its terminator
  // Two long tails and a sorted part: words by their bucket.
  std::vector<rec> q, b, y;
  for (int i = 0; i < 3 * static_cast<int>(piecerecords) + 123; ++i)
    q.push_back({"q" + std::to_string(i), 1 + i % 3, 0, 0});
  for (int i = 0; i < static_cast<int>(piecerecords) + 77; ++i) b.push_back({"B" + std::to_string(i), 2, 0, 0});
  // Met twice: the lowest slot answers, in a later piece than the first one
  // of the tail and in the same one.
  q.push_back({"q5", 1, 0, 0});
  q[2 * piecerecords + 9] = {"q7", 1, 0, 0};
  q[2 * piecerecords + 3] = {"q123456789012345678", 4, 0, 0};
  q[3 * piecerecords + 1] = {"q123456789012345678", 4, 0, 0};
  q[piecerecords + 2] = {"qq" + longword, 1, 0, 0};
  b[piecerecords + 70] = {"Bmarked", 0, 0, 1};
  for (const auto& r : q) ASSERT_EQ(bucketofword(r.word), bucketofword("q"));
  for (const auto& r : b) ASSERT_EQ(bucketofword(r.word), bucketofword("B"));
  f.buckets[bucketofword("q")] = unsorted(q);
  f.buckets[bucketofword("B")] = unsorted(b);
  for (const char* w : {"Ma", "Mb", "Mc", "Md"}) y.push_back({w, 1, 0, 0});
  y.push_back({"Mb", 1, 0, 0});  // the tail's copy of a sorted word
  bucketfile ys = unsorted(y);
  ys.rs = 4;
  ys.ru = 1;
  ASSERT_NE(bucketofword("M"), bucketofword("q"));
  ASSERT_NE(bucketofword("M"), bucketofword("B"));
  f.buckets[bucketofword("M")] = ys;
  writefzb(base, f);

  const std::vector<std::string> words = {"q0",
                                          "q5",
                                          "q7",
                                          "q65535",
                                          "q65536",
                                          "q200000",
                                          "q" + std::to_string(3 * piecerecords + 122),
                                          "q123456789012345678",
                                          "qq" + longword.substr(0, 54),
                                          "q1234567",
                                          "q12345678",
                                          "qnowhere",
                                          "B0",
                                          "B" + std::to_string(piecerecords + 76),
                                          "Bmarked",
                                          "Bnone",
                                          "Mb",
                                          "Md",
                                          "Mz",
                                          "q",
                                          "B"};
  std::vector<query> qs;
  for (const auto& w : words) qs.emplace_back(w);
  std::vector<wordquery> wq;
  for (const auto& x : qs) wq.push_back({x.w, x.len, wordkey(x.w, x.len)});

  auto fz = std::make_unique<store::base>();
  ::testing::internal::CaptureStdout();
  flopen(*fz, base);
  (void)::testing::internal::GetCapturedStdout();
  std::vector<int32_t> got(wq.size());
  findwords(*fz, wq.data(), wq.size(), got.data());
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string w(qs[i].w, qs[i].len);
    EXPECT_EQ(got[i], findword(*fz, w.c_str(), 0)) << w;
  }
  // The answers the layout above was made for.
  EXPECT_EQ(got[1], (bucketofword("q") << 24) | 5);
  EXPECT_EQ(got[2], (bucketofword("q") << 24) | 7);
  EXPECT_EQ(got[7], (bucketofword("q") << 24) | static_cast<int32_t>(2 * piecerecords + 3));
  EXPECT_EQ(got[8], (bucketofword("q") << 24) | static_cast<int32_t>(piecerecords + 2));
  EXPECT_EQ(got[11], -1);
  EXPECT_EQ(got[16], (bucketofword("M") << 24) | 1);
  fzbabandon(*fz);
}

}  // namespace
