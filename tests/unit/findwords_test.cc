// The search of long unsorted tails for a few words, against the indexed
// lookup it stands in for: for every word, findwords gives the token that
// findword(word, 0) gives, over tails long enough to be read in many pieces
// by several threads, with the words met first in later pieces, met twice,
// in the sorted part, cut at 56 characters, or nowhere; and the figures'
// scan after it, which takes the opening's digest of a record only while the
// record is as the opening left it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "store/base.h"
#include "store/fuzzybase.h"
#include "store/held.h"
#include "store/lookup.h"
#include "store/pieces.h"
#include "store/wordstore.h"
#include "support/fzbuild.h"
#include "support/run.h"
#include "text/compare.h"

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
  std::vector<int32_t> got(wq.size()), unprinted(wq.size());
  findwords(*fz, wq.data(), wq.size(), got.data());
  // Without the opening's prints every record is read.
  const auto printed = store::held(*fz).digest;
  store::held(*fz).digest.reset();
  findwords(*fz, wq.data(), wq.size(), unprinted.data());
  EXPECT_EQ(got, unprinted);
  store::held(*fz).digest = printed;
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

// The block the comparison's scan appends after the search for q3 and the
// stores of a pass, with the digest kept or dropped before the scan; stray
// also stores into a record the search did not find, as no pass does.
std::string blockafter(bool keep, bool stray) {
  scratch dir;
  const std::string base = dir.path("fz");
  std::vector<rec> q;
  for (int i = 0; i < 1000; ++i) q.push_back({"q" + std::to_string(i), 1 + i % 3, 0, 0});
  fzb f;
  f.buckets[bucketofword("q")] = unsorted(q);
  writefzb(base, f);
  auto fz = std::make_unique<store::base>();
  ::testing::internal::CaptureStdout();
  flopen(*fz, base);
  const query w("q3");
  const wordquery wq{w.w, w.len, wordkey(w.w, w.len)};
  int32_t token = -1;
  findwords(*fz, &wq, 1, &token);
  EXPECT_NE(store::held(*fz).digest, nullptr);
  addagain(*fz, token, 0, 1);
  ++store::held(*fz).mh.csum;
  if (stray) {
    addagain(*fz, (bucketofword("q") << 24) | 500, 0, 2);
    store::held(*fz).mh.csum += 2;
  }
  if (!keep) store::held(*fz).digest.reset();
  extractset(*fz, "text", dir.path("out.cmp"));
  (void)::testing::internal::GetCapturedStdout();
  fzbabandon(*fz);
  // Without the line that names the base, which lies in a directory of its own.
  std::string block = readfile(dir.path("out.cmp"));
  const size_t at = block.find("FUZZYBASE");
  if (at != std::string::npos) block.erase(at, block.find('\n', at) - at);
  return block;
}

TEST(findwords, the_figures_scan_reads_again_what_the_digest_no_longer_tells) {
  for (bool stray : {false, true}) {
    SCOPED_TRACE(stray);
    EXPECT_EQ(blockafter(true, stray), blockafter(false, stray));
  }
  EXPECT_NE(blockafter(false, true), blockafter(false, false));
}

}  // namespace
