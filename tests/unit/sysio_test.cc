// The file calls as an object and what the mapped-file layer does through
// them: the k-th call fails as asked, a failed close still closes, temporary
// files are never made through a planted name, and closing flushes exactly
// the files that were written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "nerith/nerith.h"
#include "platform/lock.h"
#include "platform/mapfile.h"
#include "platform/sysio.h"
#include "support/faultio.h"
#include "support/run.h"

using namespace nerith;
using namespace testsupport;

namespace {

// File calls that record every call they make.
struct seamguard {
  faultio io;
  std::vector<callevent> log;
  seamguard() { io.record(&log); }
  seamguard(const seamguard&) = delete;
  seamguard& operator=(const seamguard&) = delete;
  std::vector<std::string> kinds() const {
    std::vector<std::string> v;
    for (const auto& e : log) v.push_back(callname(e.kind));
    return v;
  }
};

TEST(sysio, the_kth_call_of_one_kind_fails_and_no_other) {
  scratch s;
  seamguard g;
  g.io.failat(2, ENOSPC, callkind::fsync);
  const int fd = g.io.open(s.path("f").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(g.io.fsync(fd), 0);
  EXPECT_FALSE(g.io.fired());
  EXPECT_EQ(g.io.pwrite(fd, "ab", 2, 0), 2);
  EXPECT_EQ(g.io.fsync(fd), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(g.io.fired());
  EXPECT_EQ(g.io.fsync(fd), 0);  // the fault is handed out once
  EXPECT_EQ(g.io.close(fd), 0);
  EXPECT_EQ(g.kinds(), (std::vector<std::string>{"open", "fsync", "write", "fsync", "fsync", "close"}));
  EXPECT_EQ(g.log[3].err, ENOSPC);
  EXPECT_EQ(g.io.calls(), 6);
}

TEST(sysio, counting_every_call_and_failures_that_do_nothing) {
  scratch s;
  seamguard g;
  const std::string p = s.path("f");
  g.io.failat(2, EIO);
  const int fd = g.io.open(p.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(g.io.pwrite(fd, "abc", 3, 0), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(readfile(p), "");  // the failed write wrote nothing
  g.io.failat(1, EIO, callkind::fallocate);
  EXPECT_EQ(g.io.fallocate(fd, 0, 4096), EIO);  // reported as its result, as posix_fallocate does
  g.io.failat(1, EIO, callkind::close);
  EXPECT_EQ(g.io.close(fd), -1);
  EXPECT_EQ(errno, EIO);
  // A close that reports an error has still closed the descriptor.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(sysio, stdio_streams_write_and_close_through_the_seam) {
  scratch s;
  seamguard g;
  const std::string p = s.path("out");
  g.io.failat(1, EIO, callkind::write);
  std::FILE* f = openstream(g.io, p.c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_GE(std::fputs("lost", f), 0);  // still in the stream's buffer
  EXPECT_NE(std::fclose(f), 0);         // its write, on the way out, fails
  g.io.failat(0, 0);
  f = openstream(g.io, p.c_str(), "a");
  ASSERT_NE(f, nullptr);
  EXPECT_GE(std::fputs("kept\n", f), 0);
  EXPECT_EQ(std::fclose(f), 0);
  f = openstream(g.io, p.c_str(), "a");
  ASSERT_NE(f, nullptr);
  EXPECT_GE(std::fputs("and more\n", f), 0);
  EXPECT_EQ(std::fclose(f), 0);
  EXPECT_EQ(readfile(p), "kept\nand more\n");
}

TEST(mapfile, a_new_file_replaces_a_planted_name_and_never_follows_it) {
  scratch s, outside;
  const std::string victim = outside.path("victim");
  writefile(victim, "keep me");
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "a symbolic link" : "a stale file");
    const std::string p = s.path(link ? "l.tmp" : "f.tmp");
    if (link) {
      ASSERT_EQ(symlink(victim.c_str(), p.c_str()), 0);
    } else {
      writefile(p, "stale");
    }
    mapfile f;
    ASSERT_TRUE(mcreatenew(f, os_fileio(), p));
    EXPECT_EQ(f.length, 0u);
    ASSERT_TRUE(mwriteat(f, 0, "new", 3));
    ASSERT_TRUE(mclose(f));
    struct stat st;
    ASSERT_EQ(lstat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readfile(p), "new");
    EXPECT_EQ(readfile(victim), "keep me");
  }
}

TEST(mapfile, closing_flushes_only_a_file_that_was_written) {
  scratch s;
  const std::string p = s.path("f");
  writefile(p, std::string(100, 'a'));
  struct ccase {
    const char* name;
    void (*touch)(mapfile&);
    bool flushed;
  };
  const ccase cases[] = {
      {"only read", [](mapfile&) {}, false},
      {"written through the mapping",
       [](mapfile& f) {
         f.base[3] = 'b';
         mmarkdirty(f);
       },
       true},
      {"grown", [](mapfile& f) { ASSERT_TRUE(mgrow(f, 200)); }, true},
      {"written through the file", [](mapfile& f) { ASSERT_TRUE(mwriteat(f, 0, "c", 1)); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seamguard g;
    mapfile f;
    ASSERT_TRUE(mopen(f, g.io, p));
    g.log.clear();
    c.touch(f);
    ASSERT_TRUE(mclosesync(f));
    EXPECT_FALSE(f.isopen());
    int fsyncs = 0;
    for (const auto& e : g.log) fsyncs += e.kind == callkind::fsync;
    EXPECT_EQ(fsyncs, c.flushed ? 1 : 0);
    // A grown file is cut back to its length before the flush, so the flush
    // covers the length as well.
    if (c.flushed) {
      ASSERT_GE(g.kinds().size(), 2u);
      EXPECT_EQ(g.kinds()[g.kinds().size() - 2], "fsync");
    }
  }
}

TEST(mapfile, a_failed_flush_at_close_is_reported_and_the_file_closed) {
  scratch s;
  const std::string p = s.path("f");
  writefile(p, std::string(100, 'a'));
  seamguard g;
  mapfile f;
  ASSERT_TRUE(mopen(f, g.io, p));
  const int fd = f.fd;
  ASSERT_TRUE(mgrow(f, 150));
  g.io.failat(1, EIO, callkind::fsync);
  errno = 0;
  EXPECT_FALSE(mclosesync(f));
  EXPECT_EQ(errno, EIO);
  EXPECT_FALSE(f.isopen());
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

// Files closed together: one that was only read, one written through its
// mapping and two grown past their length. Their flushes overlap, yet the
// calls are counted and recorded in the order of the files, and a failed
// step is that file's failure alone.
struct closecase {
  const char* name;
  callkind kind;  // the kind of call that fails
  int64_t at;     // the k-th of that kind; 0: none
  int failing;    // the file whose close reports it; -1: none
};

void PrintTo(const closecase& c, std::ostream* os) { *os << c.name; }

class closetogether : public ::testing::TestWithParam<closecase> {};

TEST_P(closetogether, each_file_is_flushed_once_in_order_and_fails_alone) {
  const closecase& c = GetParam();
  scratch s;
  seamguard g;
  mapfile files[4];
  mapfile* all[4];
  for (int i = 0; i < 4; ++i) {
    writefile(s.path("f" + std::to_string(i)), std::string(100, 'a'));
    ASSERT_TRUE(mopen(files[i], g.io, s.path("f" + std::to_string(i))));
    all[i] = &files[i];
  }
  files[1].base[3] = 'b';
  mmarkdirty(files[1]);
  for (int i : {2, 3}) {
    ASSERT_TRUE(mgrow(files[i], 200));
    files[i].base[150] = 'c';
  }
  const int fds[4] = {files[0].fd, files[1].fd, files[2].fd, files[3].fd};
  g.log.clear();
  g.io.failat(c.at, EIO, c.kind);
  int errs[4] = {-1, -1, -1, -1};
  mclosesyncall(all, 4, errs);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(errs[i], i == c.failing ? EIO : 0) << "file " << i;
    EXPECT_FALSE(files[i].isopen());
    EXPECT_EQ(fcntl(fds[i], F_GETFD), -1) << "file " << i << " left open";
  }
  std::vector<int> flushed;
  for (const auto& e : g.log)
    if (e.kind == callkind::fsync) flushed.push_back(e.fd);
  EXPECT_EQ(flushed, (std::vector<int>{fds[1], fds[2], fds[3]}));
  // Every change is in the file, cut to its length (or left longer, where
  // the cut failed), whatever failed.
  EXPECT_EQ(readfile(s.path("f0")), std::string(100, 'a'));
  EXPECT_EQ(readfile(s.path("f1")), "aaab" + std::string(96, 'a'));
  for (int i : {2, 3}) {
    const std::string b = readfile(s.path("f" + std::to_string(i)));
    if (c.kind == callkind::ftruncate && i == c.failing)
      ASSERT_GT(b.size(), 200u) << i;
    else
      ASSERT_EQ(b.size(), 200u) << i;
    EXPECT_EQ(b[150], 'c') << i;
  }
}

INSTANTIATE_TEST_SUITE_P(mapfile, closetogether,
                         ::testing::Values(closecase{"none", callkind::fsync, 0, -1},
                                           closecase{"second_flush", callkind::fsync, 2, 2},
                                           closecase{"first_flush", callkind::fsync, 1, 1},
                                           closecase{"first_cut", callkind::ftruncate, 1, 2},
                                           closecase{"third_close", callkind::close, 3, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A page of a hole first written through the mapping would need its block
// then, and a full disk would fault on it: opening gives a sparse file its
// blocks, and leaves a file that has them all as it is.
TEST(mapfile, opening_gives_a_sparse_file_its_blocks_and_no_other) {
  scratch s;
  const std::string whole = s.path("whole"), sparse = s.path("sparse");
  writefile(whole, std::string(20000, 'a'));
  {
    const int fd = ::open(sparse.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "a", 1, 0), 1);
    ASSERT_EQ(ftruncate(fd, 20000), 0);
    const off_t hole = lseek(fd, 0, SEEK_HOLE);
    ::close(fd);
    if (hole == 20000) GTEST_SKIP() << "the file system here shows no holes";
  }
  for (const bool holes : {true, false}) {
    SCOPED_TRACE(holes ? "sparse" : "whole");
    const std::string& p = holes ? sparse : whole;
    seamguard g;
    mapfile f;
    ASSERT_TRUE(mopen(f, g.io, p));
    int reserved = 0;
    for (const auto& e : g.log) reserved += e.kind == callkind::fallocate;
    EXPECT_EQ(reserved, holes ? 1 : 0);
    struct stat st;
    ASSERT_EQ(fstat(f.fd, &st), 0);
    EXPECT_GE(st.st_blocks * 512, 20000);  // every byte has its block
    ASSERT_TRUE(mclose(f));
  }
  EXPECT_EQ(readfile(sparse), "a" + std::string(19999, '\0'));
}

// The base's files are opened without access-time updates, which only their
// owner may ask for: anyone else's opening is refused with EPERM and made
// again the plain way. Any other refusal stands.
TEST(mapfile, a_file_that_keeps_its_access_time_still_opens) {
#ifndef O_NOATIME
  GTEST_SKIP() << "no access-time flag here";
#endif
  scratch s;
  const std::string p = s.path("f");
  writefile(p, "abc");
  for (const bool ro : {false, true}) {
    SCOPED_TRACE(ro ? "read only" : "read and write");
    seamguard g;
    g.io.failat(1, EPERM, callkind::open);
    mapfile f;
    ASSERT_TRUE(ro ? mopenread(f, g.io, p) : mopen(f, g.io, p));
    EXPECT_TRUE(g.io.fired());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.base), f.length), "abc");
    EXPECT_TRUE(mclose(f));
  }
  seamguard g;
  g.io.failat(1, EACCES, callkind::open);
  mapfile f;
  EXPECT_FALSE(mopen(f, g.io, p));
  EXPECT_EQ(errno, EACCES);
}

TEST(mapfile, a_small_file_reserves_a_small_step) {
  // Reserving a megabyte for a file of a few records costs a small run more
  // than its work, and meets a file size limit long before the file does.
  // The first reservation after opening reaches the end of the block the
  // need ends in, and each after it twice as far past the need as the one
  // before.
  scratch s;
  mapfile f;
  ASSERT_TRUE(mcreate(f, os_fileio(), s.path("f")));
  ASSERT_TRUE(mgrow(f, 8));
  EXPECT_EQ(f.cap, 4096u);
  ASSERT_TRUE(mgrow(f, 37068));
  EXPECT_EQ(f.cap, 45056u);  // 37068 + 4 KiB, to the end of its block
  ASSERT_TRUE(mgrow(f, 70000));
  EXPECT_EQ(f.cap, 81920u);  // 70000 + 8 KiB
  ASSERT_TRUE(mclose(f));
  // Opened again, a larger file that takes one more record reserves only
  // the rest of its block; closing cuts that back without freeing a block.
  writefile(s.path("g"), std::string(250000, 'a'));
  ASSERT_TRUE(mopen(f, os_fileio(), s.path("g")));
  ASSERT_TRUE(mgrow(f, 250066));
  EXPECT_EQ(f.cap, 253952u);
  ASSERT_TRUE(mgrow(f, 253953));
  EXPECT_EQ(f.cap, 262144u);  // 253953 + 4 KiB
  // A run that goes on growing the file reaches its own growth again.
  uint64_t before = f.cap;
  for (int i = 0; i < 12; ++i) {
    before = f.cap;
    ASSERT_TRUE(mgrow(f, f.cap + 1));
  }
  EXPECT_GE(f.cap, before + before / 2);
  const uint64_t length = f.length;
  ASSERT_TRUE(mclose(f));
  EXPECT_EQ(readfile(s.path("g")).size(), length);
}

TEST(lock, a_file_that_cannot_be_opened_is_not_locked) {
  scratch s;
  filelock l;
  errno = 0;
  EXPECT_FALSE(lockfile(l, os_fileio(), s.path("missing.msf"), false));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_LT(l.fd, 0);
  filelock made;
  EXPECT_TRUE(lockfile(made, os_fileio(), s.path("new.msf"), true));
  EXPECT_TRUE(exists(s.path("new.msf")));
}

}  // namespace

namespace {

// A base opened read-only is only read: closing it writes, cuts and flushes
// nothing, where one opened for writing and changed is flushed.
TEST(readonlybase, opening_comparing_and_closing_make_no_call_that_writes) {
  scratch s;
  ASSERT_EQ(run({"N", "fz"}, s.dir, "ro\n").code, 0);
  writefile(s.path("t.txt"), "the cat in the hat\nand more words\n");
  ASSERT_EQ(run({"A", "fz", "t.txt"}, s.dir).code, 0);
  for (const nerith::mode m : {nerith::mode::readonly, nerith::mode::readwrite}) {
    const bool ro = m == nerith::mode::readonly;
    SCOPED_TRACE(ro ? "read-only" : "read-write");
    seamguard g;
    {
      nerith::fuzzybase fz = nerith::fuzzybase::open(s.path("fz"), m, nerith::quiet(), g.io);
      (void)fz.compare(s.path("t.txt"));
      if (!ro) fz.learn(s.path("t.txt"));
      fz.close();
    }
    int writing = 0;
    for (const auto& e : g.log)
      writing += e.kind == callkind::write || e.kind == callkind::fsync || e.kind == callkind::msync ||
                 e.kind == callkind::ftruncate || e.kind == callkind::fallocate || e.kind == callkind::rename ||
                 e.kind == callkind::unlink;
    if (ro)
      EXPECT_EQ(writing, 0);
    else
      EXPECT_GT(writing, 0);
  }
}

}  // namespace
