// A nerith run that writes to a base and a nerith-rank run that reads it take
// turns, each saying so with the line nerith prints when it waits. The test
// holds the locks itself, as the other run would, so nothing hangs on timing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/rankcase.h"
#include "support/heldlock.h"
#include "support/killrun.h"
#include "support/run.h"

namespace {

using namespace rankcase;
using testsupport::child;

const std::string waiting = "Waiting for another run on gpl.msf to finish...\n";

using held = testsupport::heldlock;
using testsupport::awaiterr;

TEST(rank_lock, a_reader_waits_for_a_writer_and_says_so) {
  bases b;
  const std::string text = std::string(NERITH_EXAMPLES) + "/orchard.txt";
  const result alone = rank({"-b", "gpl", "-b", "prose", text}, b.s.dir);
  ASSERT_EQ(alone.code, 0) << alone.err;

  held writer(b.s.path("gpl.msf"), LOCK_EX);
  child c;
  {
    testsupport::runas with(NERITH_RANK_BIN);
    c.start({"-b", "gpl", "-b", "prose", text}, b.s.dir, "");
  }
  ASSERT_TRUE(awaiterr(c, waiting)) << "ended without waiting: " << c.r.err;
  EXPECT_EQ(c.r.out, "") << "ranked before the writer was done";
  writer.release();
  const auto& r = c.finish();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, waiting);
  EXPECT_EQ(r.out, alone.out);
}

// --wait bounds the wait: a lock still held then ends the run, said, before
// any row; one let go in time is waited for as without it.
TEST(rank_lock, wait_gives_up_after_its_seconds) {
  bases b;
  const std::string text = std::string(NERITH_EXAMPLES) + "/orchard.txt";
  const std::string gaveup =
      "nerith-rank: Gave up waiting for another run on gpl.msf to finish: Resource temporarily unavailable\n";
  held writer(b.s.path("gpl.msf"), LOCK_EX);
  const result now = rank({"--wait", "0", "-b", "prose", "-b", "gpl", text}, b.s.dir);
  EXPECT_EQ(now.code, 1);
  EXPECT_EQ(now.out, "");
  EXPECT_EQ(now.err, gaveup);
  const result soon = rank({"--wait", "0.2", "-b", "gpl", text}, b.s.dir);
  EXPECT_EQ(soon.code, 1);
  EXPECT_EQ(soon.out, "");
  EXPECT_EQ(soon.err, waiting + gaveup);

  child c;
  {
    testsupport::runas with(NERITH_RANK_BIN);
    c.start({"--wait", "3600", "-b", "gpl", text}, b.s.dir, "");
  }
  ASSERT_TRUE(awaiterr(c, waiting)) << "ended without waiting: " << c.r.err;
  writer.release();
  const auto& r = c.finish();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, waiting);
}

// The bases open side by side, but say their waits, and fail, as bases
// opened one after another do: in the order given.
TEST(rank_lock, bases_wait_and_fail_in_their_order) {
  bases b;
  const std::string text = std::string(NERITH_EXAMPLES) + "/orchard.txt";
  const result alone = rank({"-b", "gpl", "-b", "prose", text}, b.s.dir);
  ASSERT_EQ(alone.code, 0) << alone.err;
  held gpl(b.s.path("gpl.msf"), LOCK_EX);
  // A base that fails before one that is held: its error, at once.
  const result one = rank({"-j", "1", "-b", "prose", "-b", "missing", "-b", "gpl", text}, b.s.dir);
  EXPECT_NE(one.code, 0);
  EXPECT_EQ(one.err.find("Waiting"), std::string::npos) << one.err;
  const result many = rank({"-j", "4", "-b", "prose", "-b", "missing", "-b", "gpl", "-b", "nor", text}, b.s.dir);
  EXPECT_EQ(many.code, one.code);
  EXPECT_EQ(many.err, one.err);
  EXPECT_EQ(many.out, "");

  // Two held: the second's wait is said once the first is open.
  held prose(b.s.path("prose.msf"), LOCK_EX);
  const std::string second = "Waiting for another run on prose.msf to finish...\n";
  child c;
  {
    testsupport::runas with(NERITH_RANK_BIN);
    c.start({"-j", "4", "-b", "gpl", "-b", "prose", text}, b.s.dir, "");
  }
  ASSERT_TRUE(awaiterr(c, waiting)) << "ended without waiting: " << c.r.err;
  EXPECT_EQ(c.r.err, waiting);
  gpl.release();
  ASSERT_TRUE(awaiterr(c, waiting + second)) << "ended without waiting: " << c.r.err;
  prose.release();
  const auto& r = c.finish();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, waiting + second);
  EXPECT_EQ(r.out, alone.out);
}

TEST(rank_lock, a_writer_waits_for_a_reader_and_says_so) {
  bases b;
  held reader(b.s.path("gpl.msf"), LOCK_SH);
  child c;
  c.start({"A", "gpl", std::string(NERITH_EXAMPLES) + "/orchard.txt"}, b.s.dir, "");
  ASSERT_TRUE(awaiterr(c, waiting)) << "ended without waiting: " << c.r.err;
  reader.release();
  const auto& r = c.finish();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, waiting);
}

}  // namespace
