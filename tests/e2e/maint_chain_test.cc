/*
 * Runs commands whose word asks for more than one step and checks that the steps run in a fixed
 * order, each on what the one before left on disk. Every test builds a small fuzzybase, runs one
 * command on it, then compares the end of the console output, or all of it after the banner, with
 * expected text and reads the buckets back. The expected texts are put together from shared
 * pieces, so their counts must agree with the fixture's records.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/maintcase.h"

namespace {

using maintcase::base;
using testsupport::bucketbytes;
using testsupport::bucketfile;
using testsupport::rec;
using testsupport::sorted;
using testsupport::unsorted;

// Bucket 0's only unsorted record is marked: a purge first leaves nothing
// for the sort to do there, a sort first would sort it.
std::vector<bucketfile> fixture() {
  bucketfile zero;
  zero.rs = 2;
  zero.ru = 1;
  zero.recs = {{"a", 1}, {"b", 1}, {"c", 1, 0, 1}};
  // "y" carries no mark but has a count of 0, which is enough for a purge to drop it. "z" and "x"
  // stay, still out of order, so a sort after the purge has work here.
  return {zero, unsorted({{"z", 1}, {"y", 0}, {"x", 2}})};
}

// The purge prints a line for empty buckets too, while the sort says it skips them.
const std::string purged =
    "Purging fuzzybase\n"
    "        1 words deleted from base.00.\n"
    "        1 words deleted from base.01.\n"
    "        0 words deleted from base.02.\n"
    "        0 words deleted from base.03.\n"
    "        0 words deleted from base.04.\n";
const std::string emptytail =
    "Skipping base.02 because it is empty.\n"
    "Skipping base.03 because it is empty.\n"
    "Skipping base.04 because it is empty.\n";
const std::string sortonly =
    "Sorting fuzzybase\n"
    "Sorting: base.00 which has 1 unsorted records out of 3 records.\n"
    "Sorting: base.01 which has 3 unsorted records out of 3 records.\n" +
    emptytail;
// The counts show the order: the purge took "c", bucket 0's whole unsorted part, and one of bucket
// 1's three records, so the sort skips the first and finds 2 of 2 in the second.
const std::string purgesort = purged +
                              "Sorting fuzzybase\n"
                              "Skipping base.00 because it is sorted.\n"
                              "Sorting: base.01 which has 2 unsorted records out of 2 records.\n" +
                              emptytail;

// Case, a leading "-" or "/" and the letter X change nothing, and "SP" gives the same as "PS": the
// purge goes first whichever letter leads.
TEST(chains, command_words_run_their_steps_in_order) {
  struct tcase {
    std::string word;
    std::string out;
    bucketfile zero, one;
  };
  // A sort alone drops nothing: the marked "c" and the zero-count "y" are still there.
  const bucketfile sortedzero = sorted({{"a", 1}, {"b", 1}, {"c", 1, 0, 1}});
  const bucketfile sortedone = sorted({{"x", 2}, {"y", 0}, {"z", 1}});
  const bucketfile purgedzero = sorted({{"a", 1}, {"b", 1}});
  const bucketfile purgedone = unsorted({{"z", 1}, {"x", 2}});
  const bucketfile bothone = sorted({{"x", 2}, {"z", 1}});
  const std::vector<tcase> cases = {
      {"S", sortonly, sortedzero, sortedone},  {"s", sortonly, sortedzero, sortedone},
      {"-s", sortonly, sortedzero, sortedone}, {"/S", sortonly, sortedzero, sortedone},
      {"SX", sortonly, sortedzero, sortedone}, {"SP", purgesort, purgedzero, bothone},
      {"-sp", purgesort, purgedzero, bothone}, {"PS", purgesort, purgedzero, bothone},
      {"/Ps", purgesort, purgedzero, bothone}, {"P", purged, purgedzero, purgedone},
      {"px", purged, purgedzero, purgedone},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.word);
    // A new base for each word, since a run rewrites the buckets.
    base b(fixture());
    auto r = b.run({c.word, "base", "ignored", "also ignored"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    // Neither step opens the fuzzybase: no report, no "Fuzzybase closed".
    EXPECT_EQ(maintcase::afterbanner(r.out), c.out);
    EXPECT_EQ(b.bytes(0), bucketbytes(c.zero));
    EXPECT_EQ(b.bytes(1), bucketbytes(c.one));
  }
}

}  // namespace

namespace {

// Learning then sorting: the sort starts only after the fuzzybase is closed.
TEST(chains, learn_then_sort) {
  maintcase::base b({bucketfile{}});
  testsupport::writefile(b.dir.path("t.txt"), "zebra apple\n");
  auto r = b.run({"AS", "base", "t.txt"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string out = maintcase::afterbanner(r.out);
  const std::string tail =
      "Append operation completed.\n"
      "Fuzzybase closed\n"
      "Sorting fuzzybase\n"
      "Sorting: base.00 which has 1 unsorted records out of 1 records.\n"
      "Skipping base.01 because it is empty.\n"
      "Skipping base.02 because it is empty.\n"
      "Sorting: base.03 which has 1 unsorted records out of 1 records.\n"
      "Sorting: base.04 which has 1 unsorted records out of 1 records.\n";
  // Without this check a shorter output would make the subtraction below wrap round, and substr
  // would throw.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  // The line end stays part of the last word, and the space is a record of its own in bucket 0.
  EXPECT_EQ(b.read(3), sorted({{"apple\n", 1}}));
  EXPECT_EQ(b.read(4), sorted({{"zebra", 1}}));
  EXPECT_EQ(b.read(0), sorted({{" ", 1}}));
}

// Comparing then purging takes out again the words only the compared text
// brought in, and nothing the fuzzybase had learnt.
TEST(chains, compare_then_purge) {
  // The four empty buckets put the learnt words in bucket 4, where the purge must tell them from
  // the new one.
  maintcase::base b({bucketfile{}, bucketfile{}, bucketfile{}, bucketfile{}, sorted({{"lamb", 3}, {"mild", 2}})});
  testsupport::writefile(b.dir.path("t.txt"), "lamb wolf\n");
  auto r = b.run({"GP", "base", "t.txt", "cmp.txt"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string out = maintcase::afterbanner(r.out);
  const std::string tail =
      "Done.\n"
      "Fuzzybase closed\n"
      "Purging fuzzybase\n"
      "        1 words deleted from base.00.\n"
      "        0 words deleted from base.01.\n"
      "        0 words deleted from base.02.\n"
      "        0 words deleted from base.03.\n"
      "        1 words deleted from base.04.\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  // "lamb" was counted by the comparison; the purge keeps it with its master count.
  EXPECT_EQ(b.read(4), sorted({{"lamb", 3, 1}, {"mild", 2}}));
  // The space came only from the compared text, so its master count was 0 and the purge emptied
  // the bucket again.
  EXPECT_EQ(b.read(0), sorted({}));
  EXPECT_NE(testsupport::readfile(b.dir.path("cmp.txt")).find("L2: "), std::string::npos);
}

}  // namespace
