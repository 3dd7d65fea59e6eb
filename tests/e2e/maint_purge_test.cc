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

TEST(purge, drops_marked_and_uncounted_records_keeping_order_and_split) {
  // rs = 4, ru = 3: slot 1 is marked, slot 5 was only seen in a compared text.
  bucketfile seven;
  seven.rs = 4;
  seven.ru = 3;
  seven.recs = {{"able", 3},       {"baker", 5, 0, 1}, {std::string("ch\0junk", 7), 1}, {"dog", 2}, {"zulu", 4},
                {"xray", 0, 5, 0}, {"yankee", 1, 0, 0}};
  // Nothing to drop: a negative count is not a zero one, and only bit 0 of
  // the flag marks a record.
  bucketfile keep;
  keep.rs = 2;
  keep.ru = 1;
  keep.recs = {{"ant", 1}, {"bee", -2, 0, 2}, {"asp", 7, 3, 0}};
  const bucketfile gone = sorted({{"one", 0}, {"two", 9, 0, 1}, {"three", 0, 0, 1}});
  base b({{}, seven, keep, gone, sorted({{"last", 1}})});
  const std::string keepbytes = b.bytes(2), lastbytes = b.bytes(4), msf = b.msf();

  auto r = b.run({"P", "base"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(maintcase::afterbanner(r.out),
            "Purging fuzzybase\n"
            "        0 words deleted from base.00.\n"
            "        2 words deleted from base.01.\n"
            "        0 words deleted from base.02.\n"
            "        3 words deleted from base.03.\n"
            "        0 words deleted from base.04.\n");
  EXPECT_EQ(b.bytes(0), bucketbytes({}));
  bucketfile want;
  want.rs = 3;
  want.ru = 2;
  // The kept word's bytes after its terminator come out as zeros.
  want.recs = {seven.recs[0], {"ch", 1}, seven.recs[3], seven.recs[4], seven.recs[6]};
  EXPECT_EQ(b.bytes(1), bucketbytes(want));
  EXPECT_EQ(b.bytes(2), keepbytes);
  EXPECT_EQ(b.bytes(3), bucketbytes({}));
  EXPECT_EQ(b.bytes(4), lastbytes);
  EXPECT_EQ(b.msf(), msf);
  EXPECT_FALSE(testsupport::exists(b.dir.path("base.tmp")));
}

TEST(purge, overwrites_a_leftover_temporary_file) {
  base b({sorted({{"a", 0}, {"b", 1}})});
  testsupport::writefile(b.dir.path("base.tmp"), std::string(1000, 'x'));
  auto r = b.run({"P", "base"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(b.bytes(0), bucketbytes(sorted({{"b", 1}})));
  EXPECT_FALSE(testsupport::exists(b.dir.path("base.tmp")));
}

}  // namespace

#include <sys/stat.h>

namespace {

ino_t inode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_ino;
}

// A bucket whose copy would be the same bytes is left where it is; one that
// only differs by junk after a word or after its last record is rewritten.
TEST(purge, a_bucket_with_nothing_to_change_is_left_in_place) {
  base b({sorted({{"alpha", 2}, {"beta", 1}}), sorted({{std::string("Ex\0junk", 7), 1}}), sorted({{"Foo", 3}})});
  testsupport::writefile(b.bucket(2), b.bytes(2) + "tail");
  const ino_t zero = inode(b.bucket(0)), one = inode(b.bucket(1)), two = inode(b.bucket(2));
  const std::string zerobytes = b.bytes(0);
  auto r = b.run({"P", "base"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(inode(b.bucket(0)), zero);
  EXPECT_EQ(b.bytes(0), zerobytes);
  EXPECT_NE(inode(b.bucket(1)), one);
  EXPECT_EQ(b.bytes(1), bucketbytes(sorted({{"Ex", 1}})));
  EXPECT_NE(inode(b.bucket(2)), two);
  EXPECT_EQ(b.bytes(2), bucketbytes(sorted({{"Foo", 3}})));
}

}  // namespace
