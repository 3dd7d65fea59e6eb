#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "e2e/maintcase.h"
#include "maint/qsort.h"

namespace {

using maintcase::base;
using testsupport::bucketbytes;
using testsupport::bucketfile;
using testsupport::rec;
using testsupport::sorted;
using testsupport::unsorted;

bucketfile split(int32_t rs, std::vector<rec> recs) {
  bucketfile b;
  b.rs = rs;
  b.ru = static_cast<int32_t>(recs.size()) - rs;
  b.recs = std::move(recs);
  return b;
}

TEST(sort, lines_and_bytes_for_empty_sorted_and_unsorted_buckets) {
  // Bucket 1 is out of order but claims to be sorted: it is trusted and left.
  const bucketfile out_of_order = sorted({{"zeta", 1}, {"alpha", 2}});
  const std::vector<rec> five = {
      {"delta", 4, 0, 0}, {"bravo", 2, 7, 0}, {"echo", 5, 0, 1}, {"alpha", 1, 0, 0}, {"charlie", 3, 0, 0}};
  // Bytes above 0x7f sort after ASCII, capitals before small letters.
  const std::vector<rec> mixed = {{"\xe9t\xe9", 9}, {"zebra", 8}, {"Zulu", 7}, {"apple", 6}, {"", 5}};
  base b({{}, out_of_order, split(3, five), unsorted({{"solo", 3, 1, 0}}), split(1, mixed)});
  const std::string before0 = b.bytes(0), before1 = b.bytes(1), msf = b.msf();
  // Bytes past the counted records ride along untouched.
  testsupport::writefile(b.bucket(3), b.bytes(3) + "tail!");

  auto r = b.run({"S", "base"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(maintcase::afterbanner(r.out),
            "Sorting fuzzybase\n"
            "Skipping base.00 because it is empty.\n"
            "Skipping base.01 because it is sorted.\n"
            "Sorting: base.02 which has 2 unsorted records out of 5 records.\n"
            "Sorting: base.03 which has 1 unsorted records out of 1 records.\n"
            "Sorting: base.04 which has 4 unsorted records out of 5 records.\n");
  EXPECT_EQ(b.bytes(0), before0);
  EXPECT_EQ(b.bytes(1), before1);
  EXPECT_EQ(b.bytes(2), bucketbytes(sorted({five[3], five[1], five[4], five[0], five[2]})));
  EXPECT_EQ(b.bytes(3), bucketbytes(sorted({{"solo", 3, 1, 0}})) + "tail!");
  EXPECT_EQ(b.bytes(4), bucketbytes(sorted({mixed[4], mixed[2], mixed[3], mixed[1], mixed[0]})));
  // The sort neither opens nor writes the master header, and cleans up after itself.
  EXPECT_EQ(b.msf(), msf);
  EXPECT_FALSE(testsupport::exists(b.dir.path("base.tmp")));
}

TEST(sort, exchanged_records_are_stored_clean_and_others_keep_their_bytes) {
  const std::string junk("b\0junk", 6);                 // bytes after its terminator
  const std::string full = std::string(56, 'a') + "z";  // no terminator at all
  // Two records out of order are exchanged; in order, the second one never
  // is. A record moved is stored as a record write stores it, the way an
  // exchange in the bucket itself would leave it.
  base b({unsorted({{junk, 1}, {"a", 2}}), unsorted({{"a", 1}, {junk, 2}}), unsorted({{full, 1}, {"a", 2}})});
  auto r = b.run({"S", "base"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(b.bytes(0), bucketbytes(sorted({{"a", 2}, {"b", 1}})));
  EXPECT_EQ(b.bytes(1), bucketbytes(sorted({{"a", 1}, {junk, 2}})));
  EXPECT_EQ(b.bytes(2), bucketbytes(sorted({{"a", 2}, {std::string(56, 'a'), 1}})));
}

TEST(sort, equal_words_stay_side_by_side) {
  const std::vector<rec> recs = {{"same", 1}, {"other", 2}, {"same", 3}, {"aaa", 4}, {"same", 5}};
  base b({unsorted(recs)});
  auto r = b.run({"S", "base"});
  EXPECT_EQ(r.code, 0);
  maintcase::expectsortedfrom(b.read(0), recs);
}

TEST(sort, many_records_come_out_sorted_and_whole) {
  std::vector<rec> recs;
  uint32_t x = 12345;
  for (int32_t n = 0; n < 3000; ++n) {
    x = x * 1103515245u + 12345u;
    char w[32];
    std::snprintf(w, sizeof w, "w%08x", x >> 4);
    recs.push_back({w, n + 1, n % 7, 0});
  }
  base b({split(1000, recs)});
  auto r = b.run({"S", "base"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("Switching to slow-sort"), std::string::npos);
  maintcase::expectsortedfrom(b.read(0), recs);
}

// An adversary that decides the keys while the quicksort runs: a pivot gets
// the smallest value not yet given out the first time it is compared, so each
// partition splits off as little as it can. Items never met as a pivot keep
// the values above, in the order the sort left them.
struct adversary {
  static constexpr int32_t unset = std::numeric_limits<int32_t>::max();
  std::vector<int32_t> val;   // by item
  std::vector<int32_t> slot;  // item at each index
  int32_t next = 0;
};

adversary& adv(void* item) { return *static_cast<adversary*>(item); }
int16_t order(int32_t a, int32_t b) { return static_cast<int16_t>((a > b) - (a < b)); }

void* getadv(void* item, int32_t i) {
  auto* p = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
  *p = adv(item).slot[i];
  return p;
}
int16_t cmpadv(void* item, int32_t a, int32_t b) {
  adversary& s = adv(item);
  return order(s.val[s.slot[a]], s.val[s.slot[b]]);
}
int16_t cmpadv2(void* item, int32_t a, const void* pivot) {
  adversary& s = adv(item);
  int32_t& p = s.val[*static_cast<const int32_t*>(pivot)];
  if (p == adversary::unset) p = s.next++;
  return order(s.val[s.slot[a]], p);
}
void swapadv(void* item, int32_t a, int32_t b) { std::swap(adv(item).slot[a], adv(item).slot[b]); }

// Keys by starting position that drive the sort past its nesting limit.
std::vector<int32_t> hostile(int32_t n) {
  adversary s;
  s.val.assign(n, adversary::unset);
  for (int32_t k = 0; k < n; ++k) s.slot.push_back(k);
  testing::internal::CaptureStdout();
  nerith::quicksort(&s, n, getadv, cmpadv, cmpadv2, swapadv);
  testing::internal::GetCapturedStdout();
  for (int32_t k = 0; k < n; ++k)
    if (s.val[s.slot[k]] == adversary::unset) s.val[s.slot[k]] = s.next++;
  return s.val;
}

TEST(sort, a_hostile_order_switches_to_the_slow_sort_once_and_still_sorts) {
  const std::vector<int32_t> keys = hostile(700);
  std::vector<rec> recs;
  for (size_t k = 0; k < keys.size(); ++k) {
    char w[16];
    std::snprintf(w, sizeof w, "k%05d", keys[k]);
    recs.push_back({w, static_cast<int32_t>(k) + 1});
  }
  std::vector<rec> small = {{"b", 1}, {"a", 2}};
  base b({unsorted(recs), unsorted(small)});
  auto r = b.run({"S", "base"});
  EXPECT_EQ(r.code, 0);
  // The guard is reset for each bucket: the second one sorts without it.
  EXPECT_EQ(maintcase::afterbanner(r.out),
            "Sorting fuzzybase\n"
            "Sorting: base.00 which has 700 unsorted records out of 700 records.\n"
            "Switching to slow-sort\n"
            "Sorting: base.01 which has 2 unsorted records out of 2 records.\n"
            "Skipping base.02 because it is empty.\n"
            "Skipping base.03 because it is empty.\n"
            "Skipping base.04 because it is empty.\n");
  maintcase::expectsortedfrom(b.read(0), recs);
  EXPECT_EQ(b.bytes(1), bucketbytes(sorted({small[1], small[0]})));
}

}  // namespace
