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

TEST(str_cmp, absent_then_empty_then_bytes) {
  struct tcase {
    const char* a;
    const char* b;
    int16_t want;
  };
  const std::vector<tcase> cases = {
      {nullptr, nullptr, -1}, {nullptr, "a", -1}, {"a", nullptr, 1}, {"", nullptr, 1},
      {"", "", -1},           {"", "a", -1},      {"a", "", 1},      {"abc", "abd", -1},
      {"b", "a", 1},          {"same", "same", 0}, {"\xe9", "z", 1}, {"ab", "abc", -1},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "(absent)") + " vs " + (c.b ? c.b : "(absent)"));
    EXPECT_EQ(nerith::str_cmp(c.a, c.b), c.want);
  }
}

// A bucket file mapped as the sort sees it, and a master header for ewrite.
struct mapped {
  testsupport::scratch dir;
  nerith::mapfile f;
  std::unique_ptr<nerith::masterheader> m{new nerith::masterheader{}};

  explicit mapped(const bucketfile& b) {
    nerith::mh = m.get();
    testsupport::writefile(dir.path("b.00"), testsupport::bucketbytes(b));
    EXPECT_TRUE(nerith::mopen(f, dir.path("b.00")));
  }
  ~mapped() {
    (void)nerith::mclose(f);
    nerith::mh = nullptr;
  }
  // The mapping is shared, so the file reads back what the callbacks wrote.
  testsupport::bucketfile read() {
    return testsupport::readbucket(dir.path("b.00"));
  }
};

const std::string a56(56, 'a');

TEST(sortcallbacks, words_compare_over_their_first_56_bytes_unsigned) {
  // Slot 0 has no terminator: its 57th byte does not count.
  mapped m(testsupport::unsorted({{a56 + "z", 1}, {a56, 2}, {std::string(55, 'a') + "b", 3}, {"\xe9", 4}, {"z", 5}}));
  EXPECT_EQ(nerith::cmpfzb(&m.f, 0, 1), 0);
  EXPECT_EQ(nerith::cmpfzb(&m.f, 1, 0), 0);
  EXPECT_EQ(nerith::cmpfzb(&m.f, 0, 2), -1);
  EXPECT_EQ(nerith::cmpfzb(&m.f, 3, 4), 1);
  EXPECT_EQ(nerith::cmpfzb(&m.f, 4, 4), 0);

  std::unique_ptr<void, decltype(&std::free)> pivot(nerith::getfzb(&m.f, 0), &std::free);
  const auto* e = static_cast<const nerith::entry*>(pivot.get());
  EXPECT_EQ(std::string(e->word), a56);
  const int32_t masterfreq = e->masterfreq;  // a packed field binds to no reference
  EXPECT_EQ(masterfreq, 1);
  EXPECT_EQ(nerith::cmpptrfzb(&m.f, 1, pivot.get()), 0);
  EXPECT_EQ(nerith::cmpptrfzb(&m.f, 2, pivot.get()), 1);
  EXPECT_EQ(nerith::cmpptrfzb(&m.f, 3, pivot.get()), 1);
}

TEST(sortcallbacks, a_slot_outside_the_bucket_reads_as_the_empty_word) {
  // The file holds a fourth record that the counts do not include.
  bucketfile b = testsupport::unsorted({{"m", 1}, {"", 2}, {"n", 3}, {"beyond", 4}});
  b.ru = 3;
  mapped m(b);
  for (int32_t outside : {-1, 3, 1000}) {
    SCOPED_TRACE(outside);
    EXPECT_EQ(nerith::cmpfzb(&m.f, outside, 0), -1);
    EXPECT_EQ(nerith::cmpfzb(&m.f, outside, 1), 0);
    std::unique_ptr<void, decltype(&std::free)> pivot(nerith::getfzb(&m.f, outside), &std::free);
    nerith::entry zero{};
    EXPECT_EQ(std::memcmp(pivot.get(), &zero, sizeof zero), 0);
    EXPECT_EQ(nerith::cmpptrfzb(&m.f, 0, pivot.get()), 1);
  }
}

TEST(sortcallbacks, swap_moves_whole_records_and_writes_only_below_maxrecs) {
  const std::vector<rec> recs = {{"one", 1, 10, 0}, {"two", 2, 20, 1}, {"three", 3, 30, 0}};
  mapped m(testsupport::unsorted(recs));
  nerith::maxrecs = 3;
  nerith::swapfzb(&m.f, 0, 2);
  EXPECT_EQ(m.read().recs, (std::vector<rec>{recs[2], recs[1], recs[0]}));
  nerith::swapfzb(&m.f, 1, 1);
  EXPECT_EQ(m.read().recs, (std::vector<rec>{recs[2], recs[1], recs[0]}));
  // With slot 2 at the limit only slot 1 is written.
  nerith::maxrecs = 2;
  nerith::swapfzb(&m.f, 1, 2);
  EXPECT_EQ(m.read().recs, (std::vector<rec>{recs[2], recs[0], recs[0]}));
}

}  // namespace
