// Two runs on one fuzzybase take turns: the second waits for the lock on the
// master header file, says so once, and goes on when the first is done. The
// tests hold the lock themselves, so what they see does not hang on timing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "e2e/robustcase.h"
#include "nerith/nerith.h"
#include "support/fzbuild.h"
#include "support/heldlock.h"
#include "support/killrun.h"
#include "support/run.h"

namespace {

using namespace robustcase;
using testsupport::child;
using testsupport::scratch;

const std::string waiting = "Waiting for another run on fz.msf to finish...\n";

using held = testsupport::heldlock;
using testsupport::awaiterr;

// A console that shows nothing but what console::notice shows by default.
struct defaultnotice final : nerith::console {
  void write(std::string_view) override {}
  void progress(int64_t, int64_t, bool) override {}
  bool confirm(std::string_view) override { return false; }
};

// True when the kernel's table of locks shows pid waiting for a lock on the
// file with inode ino.
bool waitsfor(pid_t pid, ino_t ino) {
  std::ifstream f("/proc/locks");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string num, arrow, kind, mode, rw, who, id;
    in >> num >> arrow;
    if (arrow != "->") continue;
    in >> kind >> mode >> rw >> who >> id;
    if (kind != "FLOCK" || who != std::to_string(pid)) continue;
    const size_t colon = id.rfind(':');
    if (colon != std::string::npos && id.substr(colon + 1) == std::to_string(ino)) return true;
  }
  return false;
}

testsupport::fzb smallbase() {
  testsupport::fzb f;
  std::strcpy(f.mh.description[0], "locked\n");
  // Sorted, so that the runs below leave the same base in any order.
  f.buckets[3] = testsupport::sorted({{"key", 1}, {"locked", 3}});
  return f;
}

TEST(locking, runs_wait_for_the_lock_and_say_so_once) {
  scratch s;
  testsupport::writefzb(s.path("fz"), smallbase());
  // Each of these opens or changes the base.
  const std::vector<std::vector<std::string>> cmds = {
      {"O", "fz", "a.sdf"}, {"S", "fz"}, {"D", "fz", "0"}, {"P", "fz"}, {"O", "fz", "b.sdf"}};
  held lock(s.path("fz.msf"));
  std::vector<std::unique_ptr<child>> runs;
  for (const auto& args : cmds) {
    runs.push_back(std::make_unique<child>());
    runs.back()->start(args, s.dir, "n");
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cmds[i][0]);
    ASSERT_TRUE(awaiterr(*runs[i], waiting)) << "ended without waiting: " << runs[i]->r.err;
  }
  lock.release();
  std::vector<child*> all;
  for (auto& c : runs) all.push_back(c.get());
  child::finishall(all);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cmds[i][0]);
    const auto& r = runs[i]->r;
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, waiting);
  }
  EXPECT_EQ(testsupport::readfile(s.path("a.sdf")), testsupport::readfile(s.path("b.sdf")));
}

TEST(locking, a_run_that_waited_through_a_new_base_locks_the_new_one) {
  // N puts its master header file in place by a rename. A run that was
  // waiting on the old file must then take its turn on the new one, or it
  // would run beside whatever locked the new file meanwhile.
  if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no table of locks to look at";
  scratch s;
  testsupport::writefzb(s.path("fz"), smallbase());
  held first(s.path("fz.msf"));
  child c;
  c.start({"O", "fz", "out.sdf"}, s.dir, "");
  ASSERT_TRUE(awaiterr(c, waiting)) << c.r.err;

  // A new master header file takes the name, locked by a run of its own.
  testsupport::writefile(s.path("fresh"), testsupport::mhbytes(smallbase().mh));
  held second(s.path("fresh"));
  ASSERT_EQ(std::rename(s.path("fresh").c_str(), s.path("fz.msf").c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(s.path("fz.msf").c_str(), &st), 0);
  first.release();
  while (!waitsfor(c.r.pid, st.st_ino)) ASSERT_TRUE(c.step(0)) << "ran beside the lock on the new file";
  second.release();
  const auto& r = c.finish();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, waiting);
}

TEST(locking, two_passes_started_together_end_with_the_sum_of_their_counts) {
  scratch texts;
  const std::string one = sometext(1000000 / scale, 4801), two = sometext(1000000 / scale, 4802);
  testsupport::writefile(texts.path("one.txt"), one);
  testsupport::writefile(texts.path("two.txt"), two);
  scratch s;
  ASSERT_EQ(testsupport::run({"N", "fz"}, s.dir, "two at once\n").code, 0);
  const wordview was = view(s.path("fz"));

  held lock(s.path("fz.msf"));
  child a, b;
  a.start({"A", "fz", texts.path("one.txt")}, s.dir, "");
  b.start({"A", "fz", texts.path("two.txt")}, s.dir, "");
  ASSERT_TRUE(awaiterr(a, waiting)) << a.r.err;
  ASSERT_TRUE(awaiterr(b, waiting)) << b.r.err;
  lock.release();
  child::finishall({&a, &b});
  for (child* c : {&a, &b}) {
    const auto& r = c->r;
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, waiting);
  }
  // Both texts end with a line end, so the tokens of the two are the tokens
  // of one after the other.
  const tokenstream ts(one + two);
  expectlearnt(view(s.path("fz")), was, ts, ts.ids.size());
  EXPECT_EQ(testsupport::run({"O", "fz", "/dev/null"}, s.dir).code, 0);
}

TEST(locking, a_writer_waits_for_readers_and_a_reader_for_a_writer) {
  scratch s;
  testsupport::writefzb(s.path("fz"), smallbase());
  testsupport::writefile(s.path("t.txt"), "key locked\n");
  {
    // A base opened read-only holds the shared lock: A waits for it.
    nerith::fuzzybase reader = nerith::fuzzybase::open(s.path("fz"), nerith::mode::readonly);
    child c;
    c.start({"A", "fz", "t.txt"}, s.dir, "");
    ASSERT_TRUE(awaiterr(c, waiting)) << c.r.err;
    reader.close();
    const auto& r = c.finish();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, waiting);
  }
  // A reader waits for a run that holds the lock, and a console that keeps
  // the default notice says so the same way, on standard error.
  held lock(s.path("fz.msf"));
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The lock belongs to the test's open file, which the child shares; its
    // copy goes, so that only the test holds the lock.
    close(lock.fd);
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    close(err[1]);
    try {
      defaultnotice out;
      nerith::fuzzybase::open(s.path("fz"), nerith::mode::readonly, out).close();
    } catch (const nerith::error&) {
      _exit(1);
    }
    _exit(0);
  }
  close(err[1]);
  const std::string said = "Waiting for another run on " + s.path("fz.msf") + " to finish...\n";
  std::string got;
  char buf[256];
  while (got.size() < said.size()) {
    const ssize_t n = read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, said);
  lock.release();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(err[0]);
  EXPECT_EQ(got, said);
}

}  // namespace
