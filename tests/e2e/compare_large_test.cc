// G against a base whose unsorted tails are long enough to be read in many
// pieces by several threads: the records it leaves are those of a plain
// model of the pass (the opening's rewrites, then each word of the text, in
// the order of first occurrence, counted into the first record of its bucket
// that holds it or appended as a new one), the marks it shows are the
// model's in bucket and slot order, and its block is the library's.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nerith/nerith.h"
#include "store/fuzzybase.h"
#include "store/lookup.h"
#include "store/pieces.h"
#include "support/fzbuild.h"
#include "support/run.h"
#include "text/compare.h"

using namespace testsupport;

namespace {

int bucketof(const std::string& w) { return nerith::ahash(w.c_str(), nerith::nbuckets); }

std::string stored(const rec& r) {
  std::string w = r.word.substr(0, std::min<size_t>(r.word.size(), 56));
  return w.substr(0, w.find('\0'));
}

// The base: two long tails of words met once, and the records the text is
// made to meet among them.
fzb largebase() {
  const int64_t p = nerith::piecerecords;
  std::vector<rec> q, b;
  for (int64_t i = 0; i < 3 * p + 10; ++i)
    q.push_back({"q" + std::to_string(i), static_cast<int32_t>(1 + i % 3), 0, 0});
  for (int64_t i = 0; i < p + 50; ++i) b.push_back({"B" + std::to_string(i), 2, 0, 0});
  q[0] = {"qzero", 0, 0, 0};               // read as marked at slot 0
  q[5] = {"qstale", 3, 9, 0};              // a current count the opening clears
  q[p + 1] = {"qmarked", 2, 0, 1};         // marked, then met by the text
  q[p + 2] = {"qmarked", 5, 0, 0};         // its later copy stays as it is
  q[2 * p + 7] = {"qbig", 300, 0, 0};      // a count beyond the digest's
  q[3 * p + 3] = {"qnegative", -4, 2, 0};  // marked and cleared
  b[p + 40] = {"Blate", 7, 0, 0};
  b[3] = {"Bflagged", 6, 4, 1};
  fzb f;
  f.buckets[bucketof("q")] = unsorted(q);
  f.buckets[bucketof("B")] = unsorted(b);
  f.buckets[bucketof("a")] = unsorted({{"and", 40, 0, 0}, {"apple", 1, 0, 0}});
  f.mh.mastersum = 0;  // rebuilt by the opening
  return f;
}

const std::string text =
    "qmarked q17 qbig qzero Blate B5 qnew qmarked and qbig qbig\n"
    "qnegative q196000 Bflagged Bnew and qstale q" +
    std::to_string(3 * nerith::piecerecords + 9) + "\n";

TEST(largecompare, g_leaves_the_model_records_shows_the_model_marks_and_gives_the_library_block) {
  scratch dir;
  const fzb before = largebase();
  writefzb(dir.path("fz"), before);
  writefzb(dir.path("orig"), before);
  const std::string textpath = dir.path("text.txt");
  writefile(textpath, text);

  // The model: the opening's rewrites, then the text's words.
  fzb after = before;
  for (auto& bk : after.buckets) {
    for (rec& r : bk.recs) {
      if (r.masterfreq <= 0) r.flag = 1;
      if (r.currentfreq != 0 || (r.flag & 1)) r.currentfreq = 0;
    }
  }
  const nerith::text_counts counts = nerith::count_bytes(text);
  for (const auto& [word, count] : counts.tokens) {
    bucketfile& bk = after.buckets[bucketof(word)];
    bool found = false;
    for (rec& r : bk.recs) {
      if (stored(r) != word) continue;
      r.currentfreq += count;
      r.flag = 0;
      found = true;
      break;
    }
    if (!found) {
      bk.recs.push_back({word, 0, count, 0});
      ++bk.ru;
    }
  }
  std::string marks;
  for (int b = 0; b < nerith::nbuckets; ++b) {
    marks += "Scanning: " + std::to_string(b + 1) + "/6  \r";
    for (const rec& r : after.buckets[b].recs) {
      if (r.flag & 1)
        marks += ':';
      else if (r.masterfreq != 0 && r.currentfreq != 0)
        marks += '.';
    }
  }
  marks += "Done.\n";

  const result r = run({"G", "fz", textpath, "out.cmp"}, dir.dir);
  ASSERT_EQ(r.code, 0) << r.err;
  for (int b = 0; b < nerith::nbuckets; ++b)
    EXPECT_TRUE(readfile(nerith::bucketname(dir.path("fz"), b)) == bucketbytes(after.buckets[b])) << "bucket " << b;
  const size_t at = r.out.find("Scanning: 1/6");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(r.out.substr(at, marks.size()), marks);

  std::string block = readfile(dir.path("out.cmp"));
  const std::string line = "FUZZYBASE  : fz\n";
  const size_t named = block.find(line);
  ASSERT_NE(named, std::string::npos);
  block.replace(named, line.size(), "FUZZYBASE  : " + dir.path("orig") + "\n");
  nerith::fuzzybase lib = nerith::fuzzybase::open(dir.path("orig"), nerith::mode::readonly);
  EXPECT_EQ(lib.compare(textpath).block, block);
  lib.close();
}

// Without a search before it, the scan reads every record itself, on
// several threads for a base this long; with nothing compared its block is
// still the library's.
TEST(largecompare, the_scan_without_a_search_gives_the_library_block) {
  scratch dir;
  const std::string name = dir.path("fz");
  writefzb(name, largebase());
  std::string want;
  {
    nerith::fuzzybase lib = nerith::fuzzybase::open(name, nerith::mode::readonly);
    want = lib.compare(nerith::count_bytes(""), "text").block;
    lib.close();
  }
  auto fz = std::make_unique<nerith::store::base>();
  ::testing::internal::CaptureStdout();
  nerith::flopen(*fz, name);
  nerith::extractset(*fz, "text", dir.path("out.cmp"));
  (void)::testing::internal::GetCapturedStdout();
  nerith::fzbabandon(*fz);
  EXPECT_EQ(readfile(dir.path("out.cmp")), want);
}

}  // namespace
