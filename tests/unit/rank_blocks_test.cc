// The blocks file of a ranking is on disk before rank() returns: a flush
// that fails fails the run, and one that succeeds leaves G's blocks.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "nerith/nerith.h"
#include "nerith/rank.h"
#include "platform/sysio.h"
#include "support/run.h"

using namespace testsupport;

namespace {

struct onebase {
  scratch s;
  std::string base, text;
  onebase() {
    EXPECT_EQ(run({"N", "b"}, s.dir, "d\n").code, 0);
    writefile(s.path("b.txt"), "the cat sat on the mat\n");
    EXPECT_EQ(run({"A", "b", "b.txt"}, s.dir).code, 0);
    base = s.path("b");
    text = s.path("t.txt");
    writefile(text, "the mat\n");
  }
  size_t rank(const std::string& blocks) const {
    nerith::rank_options o;
    o.jobs = 1;
    o.blocks_path = blocks;
    const nerith::ranker r({base}, o);
    return r.rank(
        {text}, [](const std::vector<nerith::rank_row>&) {}, nullptr);
  }
};

struct disarm {
  ~disarm() { nerith::sysiofailat(0, 0); }
};

TEST(rankblocks, a_failed_flush_of_the_blocks_fails_the_run) {
  onebase b;
  const std::string blocks = b.s.path("blocks.txt");
  nerith::rank_options o;
  o.jobs = 1;
  o.blocks_path = blocks;
  const nerith::ranker r({b.base}, o);
  disarm d;
  nerith::sysiofailat(1, EIO, true, nerith::sysiokind::fsync);
  try {
    (void)r.rank(
        {b.text}, [](const std::vector<nerith::rank_row>&) {}, nullptr);
    ADD_FAILURE() << "the run reported success";
  } catch (const nerith::error& e) {
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.sys(), EIO);
  }
  EXPECT_TRUE(nerith::sysiofired());
}

TEST(rankblocks, the_blocks_are_flushed_before_the_run_ends) {
  onebase b;
  const std::string blocks = b.s.path("blocks.txt");
  std::vector<nerith::sysioevent> log;
  nerith::sysiorecord(&log);
  EXPECT_EQ(b.rank(blocks), 0u);
  nerith::sysiorecord(nullptr);
  bool flushed = false;
  for (const auto& e : log) flushed = flushed || e.kind == nerith::sysiokind::fsync;
  EXPECT_TRUE(flushed);
  const result g = run({"G", b.base, b.text, "g.txt"}, b.s.dir);
  ASSERT_EQ(g.code, 0);
  EXPECT_EQ(readfile(blocks), readfile(b.s.path("g.txt")));
}

}  // namespace
