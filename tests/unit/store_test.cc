// eread, ewrite and getnumrec on bucket files built as bytes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "store/base.h"
#include "store/fuzzybase.h"
#include "support/fzbuild.h"
#include "support/run.h"

using namespace nerith;
using namespace testsupport;

namespace {

// A bucket file opened as bks[0], with a master header of the test's own.
class bucket : public ::testing::Test {
 protected:
  // The ewrite helper below goes through mh, so each test gets its own header here before it can
  // write, and no frequency carries over from another test.
  void SetUp() override {
    own = std::make_unique<masterheader>();
    mh = own.get();
  }
  // This runs over every bucket, including those a test never opened or has already closed through
  // closed().
  void TearDown() override {
    for (auto& b : bks) (void)mclose(b.f);
  }
  // The index picks both the slot in bks and the file name. path keeps only the last file opened,
  // so that is the one closed() reads back.
  void open(const std::string& bytes, int i = 0) {
    path = s.path("b.0" + std::to_string(i));
    writefile(path, bytes);
    ASSERT_TRUE(mopen(bks[i].f, nerith::os_fileio(), path));
  }
  // The file's bytes as they are after the bucket is closed.
  std::string closed(int i = 0) {
    // The close comes first because a grown file may reserve space past its length, which is cut
    // off only on closing.
    EXPECT_TRUE(mclose(bks[i].f));
    return readfile(path);
  }
  // No byte is zero, so a record that eread leaves untouched cannot pass for an empty one.
  static entry garbage() {
    entry e;
    std::memset(&e, 0xA5, sizeof e);
    return e;
  }
  static bool allzero(const entry& e) {
    entry z;
    std::memset(&z, 0, sizeof z);
    return std::memcmp(&e, &z, sizeof e) == 0;
  }
  static entry make(const std::string& word, int32_t mf, int32_t cf = 0, uint8_t flag = 0) {
    entry e;
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.word, word.data(), word.size());
    e.masterfreq = mf;
    e.currentfreq = cf;
    e.flag = flag;
    return e;
  }
  // strnlen stops at the end of the field, so a word without a terminator does not run on into the
  // numbers behind it.
  static rec asrec(const entry& e) {
    return {std::string(e.word, strnlen(e.word, sizeof e.word)), e.masterfreq, e.currentfreq, e.flag};
  }

  scratch s;
  std::string path;
  std::unique_ptr<masterheader> own;
  masterheader* mh = nullptr;
  store::bucket bks[nbuckets];
  // This hides the free function of the same name and hands it the test's own highestfreq, which a
  // write may raise.
  void ewrite(store::bucket& b, int32_t slot, entry& e) { nerith::ewrite(b, slot, e, mh->highestfreq); }
};

TEST_F(bucket, new_bucket_reads_zero_records) {
  open(bucketbytes({}));
  for (int32_t slot : {0, 1, -1, 100}) {
    entry e = garbage();
    eread(bks[0].f, slot, e);
    EXPECT_TRUE(allzero(e)) << "slot " << slot;
  }
}

TEST_F(bucket, slots_are_checked_against_the_counts_not_the_length) {
  // Three counted records (two sorted, one unsorted) and a fourth the counts
  // do not claim.
  bucketfile b{2, 1, {{"first", 1, 2, 0}, {"second", 3, 4, 1}, {"third", 5, 6, 0}, {"extra", 7, 8, 0}}};
  // Two sorted and one unsorted make slots 0 to 2 valid. Slot 3 lies wholly inside the file and
  // must still read as zeros.
  open(bucketbytes(b));
  struct scase {
    int32_t slot;
    bool inside;
  };
  for (scase c : {scase{0, true}, scase{1, true}, scase{2, true}, scase{3, false}, scase{-1, false},
                  scase{INT_MIN, false}, scase{INT_MAX, false}}) {
    entry e = garbage();
    eread(bks[0].f, c.slot, e);
    if (c.inside) {
      EXPECT_EQ(asrec(e), b.recs[static_cast<size_t>(c.slot)]) << "slot " << c.slot;
    } else {
      EXPECT_TRUE(allzero(e)) << "slot " << c.slot;
    }
  }
}

TEST_F(bucket, counts_are_read_again_on_every_read) {
  open(bucketbytes({0, 1, {{"one", 1}, {"two", 2}}}));
  entry e;
  eread(bks[0].f, 1, e);
  EXPECT_TRUE(allzero(e));
  // The counts now add up to 2, so slot 1 becomes readable without reopening the file, though its
  // record has not changed.
  writeheader(bks[0].f, 1, 1);
  eread(bks[0].f, 1, e);
  EXPECT_EQ(asrec(e), (rec{"two", 2}));
}

TEST_F(bucket, word_without_terminator_reads_as_its_first_56_characters) {
  // The 57 letters fill the whole field, so the terminator expected in byte 56 has to come from
  // eread.
  open(bucketbytes(sorted({{std::string(57, 'k'), 9}})));
  entry e = garbage();
  eread(bks[0].f, 0, e);
  EXPECT_EQ(std::string(e.word), std::string(56, 'k'));
  int32_t masterfreq = e.masterfreq;  // a packed field binds to no reference
  EXPECT_EQ(masterfreq, 9);
}

TEST_F(bucket, write_at_the_end_grows_by_one_record_and_leaves_the_counts) {
  bucketfile b = unsorted({{"one", 1}, {"two", 2}});
  open(bucketbytes(b));
  entry e = make("three", 3, 4, 0);
  ewrite(bks[0], 2, e);
  // Slot 2 starts at 8 + 66 * 2 = 140 and ends at 206, the new length.
  EXPECT_EQ(bks[0].f.length, static_cast<uint64_t>(8 + 66 * 3));
  // Not counted yet: the caller raises ru itself.
  entry r;
  eread(bks[0].f, 2, r);
  EXPECT_TRUE(allzero(r));
  EXPECT_EQ(closed(), bucketbytes(b) + entrybytes({"three", 3, 4, 0}));
}

TEST_F(bucket, write_past_the_end_leaves_a_gap_of_zeros) {
  open(bucketbytes({}));
  entry e = make("far", 1);
  // The file ends at byte 8 and slot 2 starts at 140, so the 132 bytes between them must be
  // filled.
  ewrite(bks[0], 2, e);
  EXPECT_EQ(closed(), bucketbytes({}) + std::string(2 * 66, '\0') + entrybytes({"far", 1}));
}

TEST_F(bucket, write_in_place_changes_only_its_slot) {
  bucketfile b = sorted({{"a", 1}, {"b", 2}, {"c", 3}});
  open(bucketbytes(b));
  entry e = make("bb", 20, 5, 1);
  ewrite(bks[0], 1, e);
  EXPECT_EQ(closed(), bucketbytes(sorted({{"a", 1}, {"bb", 20, 5, 1}, {"c", 3}})));
}

TEST_F(bucket, negative_slot_writes_nothing) {
  bucketfile b = sorted({{"a", 1}});
  open(bucketbytes(b));
  mh->highestfreq = 1;
  // The frequency is far above highestfreq, so a refused write that still raised the maximum would
  // show.
  entry e = make("big", 500);
  ewrite(bks[0], -1, e);
  ewrite(bks[0], INT_MIN, e);
  EXPECT_EQ(mh->highestfreq, 1);
  EXPECT_EQ(closed(), bucketbytes(b));
}

TEST_F(bucket, word_is_stored_with_zeros_after_its_terminator) {
  open(bucketbytes(sorted({{"old", 1}})));
  entry e;
  std::memset(&e, 'Z', sizeof e);
  // Three bytes take in the terminator, leaving Z in bytes 3 to 56 for ewrite to clear.
  std::memcpy(e.word, "ab", 3);
  e.masterfreq = 1;
  e.currentfreq = 0;
  e.flag = 0;
  ewrite(bks[0], 0, e);
  // The caller's record is cleaned too.
  EXPECT_EQ(std::string(e.word, sizeof e.word), std::string("ab") + std::string(55, '\0'));
  std::string bytes = closed();
  ASSERT_EQ(bytes.size(), 8u + 66);
  EXPECT_EQ(bytes.substr(8, 57), std::string("ab") + std::string(55, '\0'));
}

TEST_F(bucket, write_keeps_highestfreq) {
  open(bucketbytes({}));
  // A second stream, as the purge's temporary file is: it counts the same.
  std::string other = s.path("tmp");
  writefile(other, bucketbytes({}));
  store::bucket t;
  ASSERT_TRUE(mopen(t.f, nerith::os_fileio(), other));
  mh->highestfreq = 10;
  struct hcase {
    store::bucket* f;
    int32_t masterfreq;
    int32_t after;
  };
  // Every write replaces slot 0, so 5 overwrites the record that held 11 and the maximum still
  // stays at 11: it never falls with the records.
  for (hcase c : {hcase{&bks[0], 10, 10}, hcase{&bks[0], 11, 11}, hcase{&bks[0], 5, 11}, hcase{&bks[0], -3, 11},
                  hcase{&t, 12, 12}, hcase{&t, 0, 12}}) {
    entry e = make("w", c.masterfreq);
    ewrite(*c.f, 0, e);
    EXPECT_EQ(mh->highestfreq, c.after) << "after writing " << c.masterfreq;
  }
  // TearDown closes only the files in bks, so this one is closed here.
  EXPECT_TRUE(mclose(t.f));
}

}  // namespace
