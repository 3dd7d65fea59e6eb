#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "maint/maint.h"
#include "store/fuzzybase.h"
#include "support/fzbuild.h"
#include "support/run.h"

namespace {

using testsupport::bucketfile;
using testsupport::rec;

// A bucket file mapped as the sort sees it, as the callbacks' sort job.
struct mapped {
  testsupport::scratch dir;
  nerith::mapfile f;
  nerith::sortjob job;

  explicit mapped(const bucketfile& b) {
    testsupport::writefile(dir.path("b.00"), testsupport::bucketbytes(b));
    EXPECT_TRUE(nerith::mopen(f, nerith::os_fileio(), dir.path("b.00")));
    job.f = &f;
    job.count = job.maxrecs = b.rs + b.ru;
  }
  ~mapped() { (void)nerith::mclose(f); }
  // The mapping is shared, so the file reads back what the callbacks wrote.
  testsupport::bucketfile read() { return testsupport::readbucket(dir.path("b.00")); }
};

const std::string a56(56, 'a');

TEST(sortcallbacks, words_compare_over_their_first_56_bytes_unsigned) {
  // Slot 0 has no terminator: its 57th byte does not count.
  mapped m(testsupport::unsorted({{a56 + "z", 1}, {a56, 2}, {std::string(55, 'a') + "b", 3}, {"\xe9", 4}, {"z", 5}}));
  EXPECT_EQ(nerith::cmpfzb(&m.job, 0, 1), 0);
  EXPECT_EQ(nerith::cmpfzb(&m.job, 1, 0), 0);
  EXPECT_EQ(nerith::cmpfzb(&m.job, 0, 2), -1);
  EXPECT_EQ(nerith::cmpfzb(&m.job, 3, 4), 1);
  EXPECT_EQ(nerith::cmpfzb(&m.job, 4, 4), 0);

  std::unique_ptr<void, decltype(&std::free)> pivot(nerith::getfzb(&m.job, 0), &std::free);
  const auto* e = static_cast<const nerith::entry*>(pivot.get());
  EXPECT_EQ(std::string(e->word), a56);
  const int32_t masterfreq = e->masterfreq;  // a packed field binds to no reference
  EXPECT_EQ(masterfreq, 1);
  EXPECT_EQ(nerith::cmpptrfzb(&m.job, 1, pivot.get()), 0);
  EXPECT_EQ(nerith::cmpptrfzb(&m.job, 2, pivot.get()), 1);
  EXPECT_EQ(nerith::cmpptrfzb(&m.job, 3, pivot.get()), 1);
}

TEST(sortcallbacks, a_slot_outside_the_bucket_reads_as_the_empty_word) {
  // The file holds a fourth record that the counts do not include.
  bucketfile b = testsupport::unsorted({{"m", 1}, {"", 2}, {"n", 3}, {"beyond", 4}});
  b.ru = 3;
  mapped m(b);
  for (int32_t outside : {-1, 3, 1000}) {
    SCOPED_TRACE(outside);
    EXPECT_EQ(nerith::cmpfzb(&m.job, outside, 0), -1);
    EXPECT_EQ(nerith::cmpfzb(&m.job, outside, 1), 0);
    std::unique_ptr<void, decltype(&std::free)> pivot(nerith::getfzb(&m.job, outside), &std::free);
    nerith::entry zero{};
    EXPECT_EQ(std::memcmp(pivot.get(), &zero, sizeof zero), 0);
    EXPECT_EQ(nerith::cmpptrfzb(&m.job, 0, pivot.get()), 1);
  }
}

TEST(sortcallbacks, swap_moves_whole_records_and_writes_only_below_maxrecs) {
  const std::vector<rec> recs = {{"one", 1, 10, 0}, {"two", 2, 20, 1}, {"three", 3, 30, 0}};
  mapped m(testsupport::unsorted(recs));
  m.job.maxrecs = 3;
  nerith::swapfzb(&m.job, 0, 2);
  EXPECT_EQ(m.read().recs, (std::vector<rec>{recs[2], recs[1], recs[0]}));
  nerith::swapfzb(&m.job, 1, 1);
  EXPECT_EQ(m.read().recs, (std::vector<rec>{recs[2], recs[1], recs[0]}));
  // With slot 2 at the limit only slot 1 is written.
  m.job.maxrecs = 2;
  nerith::swapfzb(&m.job, 1, 2);
  EXPECT_EQ(m.read().recs, (std::vector<rec>{recs[2], recs[0], recs[0]}));
}

}  // namespace
