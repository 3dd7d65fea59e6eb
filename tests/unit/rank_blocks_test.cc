// The blocks file of a ranking is on disk before rank() returns: a flush
// that fails fails the run, and one that succeeds leaves G's blocks.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "nerith/nerith.h"
#include "nerith/rank.h"
#include "support/faultio.h"
#include "support/run.h"

using namespace testsupport;

namespace {

// Sets up a base that has learnt one sentence and ranks a second text against it through a faultio
// object, which can fail a chosen system call or log the calls made. One test arms an fsync
// failure and expects it to leave rank() as an error; the other reads the log for a flush of the
// blocks file, then compares that file with what the G command writes for the same base and text.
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
  size_t rank(const std::string& blocks, nerith::fileio& io) const {
    nerith::rank_options o;
    o.jobs = 1;
    o.blocks_path = blocks;
    o.io = &io;
    const nerith::ranker r({base}, o);
    return r.rank(
        {text}, [](const std::vector<nerith::rank_row>&) {}, nullptr);
  }
};

TEST(rankblocks, a_failed_flush_of_the_blocks_fails_the_run) {
  onebase b;
  const std::string blocks = b.s.path("blocks.txt");
  nerith::rank_options o;
  o.jobs = 1;
  o.blocks_path = blocks;
  faultio io;
  o.io = &io;
  const nerith::ranker r({b.base}, o);
  // Set after the ranker is built, so the failure can only strike a call made from here on.
  io.failat(1, EIO, callkind::fsync);
  try {
    (void)r.rank(
        {b.text}, [](const std::vector<nerith::rank_row>&) {}, nullptr);
    ADD_FAILURE() << "the run reported success";
  } catch (const nerith::error& e) {
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.sys(), EIO);
  }
  // The error alone could have another cause; this ties it to the injected failure.
  EXPECT_TRUE(io.fired());
}

TEST(rankblocks, the_blocks_are_flushed_before_the_run_ends) {
  onebase b;
  const std::string blocks = b.s.path("blocks.txt");
  faultio io;
  std::vector<callevent> log;
  io.record(&log);
  EXPECT_EQ(b.rank(blocks, io), 0u);
  io.record(nullptr);
  // The flush is the blocks file's own, through the ranker's calls.
  int fd = -1;
  bool flushed = false;
  for (const auto& e : log) {
    if (e.kind == callkind::open && e.path == blocks) fd = e.fd;
    // The fd >= 0 test keeps an fsync logged before the open from matching the initial -1. If the
    // blocks file was opened as 5, fsync(5) counts and fsync(7) does not.
    flushed = flushed || (e.kind == callkind::fsync && fd >= 0 && e.fd == fd);
  }
  EXPECT_TRUE(flushed);
  const result g = run({"G", b.base, b.text, "g.txt"}, b.s.dir);
  ASSERT_EQ(g.code, 0);
  EXPECT_EQ(readfile(blocks), readfile(b.s.path("g.txt")));
}

}  // namespace
