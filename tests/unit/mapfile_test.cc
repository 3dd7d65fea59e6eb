// The mapped-file layer: create, grow, set the length, close and reopen, and
// what a run killed with the file open leaves behind.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/mapfile.h"
#include "support/run.h"

using namespace nerith;
using namespace testsupport;

namespace {

uint64_t disksize(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return static_cast<uint64_t>(st.st_size);
}

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

// Runs body in a child process. A body that ends with _exit leaves what it
// opened unclosed, as a killed run does. The exit code of the child, or -1
// when it did not exit.
template <class F>
int inchild(F body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(mapfile, create_is_empty_and_cuts_an_existing_file) {
  scratch s;
  std::string p = s.path("f");
  for (bool existed : {false, true}) {
    if (existed) writefile(p, "old contents");
    mapfile f;
    ASSERT_TRUE(mcreate(f, nerith::os_fileio(), p));
    EXPECT_TRUE(f.isopen());
    EXPECT_EQ(f.length, 0u);
    EXPECT_EQ(f.path, p);
    EXPECT_EQ(disksize(p), 0u);
    EXPECT_TRUE(mclose(f));
    EXPECT_EQ(readfile(p), "");
  }
}

TEST(mapfile, grow_write_close_reopen) {
  scratch s;
  std::string p = s.path("f");
  mapfile f;
  ASSERT_TRUE(mcreate(f, nerith::os_fileio(), p));
  ASSERT_TRUE(mgrow(f, 100));
  EXPECT_EQ(f.length, 100u);
  std::string a = pattern(100, 1);
  std::memcpy(f.base, a.data(), a.size());
  // Growing past the reserved space maps the file anew; what was written stays.
  ASSERT_TRUE(mgrow(f, 3u << 20));
  EXPECT_EQ(f.length, 3u << 20);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.base), 100), a);
  std::string b = pattern(50, 2);
  std::memcpy(f.base + (3u << 20) - 50, b.data(), b.size());
  // Growing to a length it already has changes nothing.
  ASSERT_TRUE(mgrow(f, 10));
  EXPECT_EQ(f.length, 3u << 20);
  ASSERT_TRUE(mclose(f));
  EXPECT_FALSE(f.isopen());

  std::string bytes = readfile(p);
  ASSERT_EQ(bytes.size(), 3u << 20);
  EXPECT_EQ(bytes.substr(0, 100), a);
  EXPECT_EQ(bytes.substr(100, 1000), std::string(1000, '\0'));
  EXPECT_EQ(bytes.substr(bytes.size() - 50), b);

  ASSERT_TRUE(mopen(f, nerith::os_fileio(), p));
  EXPECT_EQ(f.length, 3u << 20);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.base), 100), a);
  EXPECT_TRUE(mclose(f));
}

// A file grown a record at a time, as a bucket grows, over several of the
// steps in which space is reserved and pages made ready ahead: every record
// written stays as written, in the mapping and in the file, and the bytes
// never written are zero.
TEST(mapfile, grown_record_by_record_keeps_every_byte) {
  scratch s;
  std::string p = s.path("f");
  mapfile f;
  ASSERT_TRUE(mcreate(f, nerith::os_fileio(), p));
  ASSERT_TRUE(mgrow(f, 8));
  std::memcpy(f.base, "HEADER..", 8);
  const uint64_t rec = 66;
  const uint64_t n = (5u << 20) / rec;
  std::string want = "HEADER..";
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t off = 8 + rec * i;
    ASSERT_TRUE(mgrow(f, off + rec));
    // The record is written up to its last byte but one, as the length stands.
    std::string r = pattern(rec - 1, static_cast<unsigned>(i));
    std::memcpy(f.base + off, r.data(), r.size());
    want += r + '\0';
    if (i % 9973 == 0) {
      ASSERT_EQ(std::memcmp(f.base, want.data(), want.size()), 0) << "record " << i;
    }
  }
  ASSERT_EQ(std::memcmp(f.base, want.data(), want.size()), 0);
  ASSERT_TRUE(mclose(f));
  EXPECT_EQ(readfile(p), want);
}

// A file flushed ahead has the pages past its end readied on a thread of its
// own while it is written. Whether it held records when opened or not, cut
// back on the way, trimmed or remapped as it grows, every byte written is
// the byte read back, and none it held is lost.
TEST(mapfile, flushed_ahead_and_grown_by_megabytes_keeps_every_byte) {
  const uint64_t rec = 66;
  for (const uint64_t held : {uint64_t{0}, uint64_t{3} << 20}) {
    SCOPED_TRACE("holding " + std::to_string(held) + " bytes when opened");
    scratch s;
    std::string p = s.path("f");
    std::string want = pattern(held, 7);
    writefile(p, want);
    mapfile f;
    ASSERT_TRUE(mopen(f, nerith::os_fileio(), p));
    const uint64_t n = (9u << 20) / rec;
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t off = f.length;
      ASSERT_TRUE(mextend(f, off + rec));
      std::string r = pattern(rec, static_cast<unsigned>(i));
      std::memcpy(f.base + off, r.data(), r.size());
      want += r;
      if (i % 20000 == 0) {
        ASSERT_TRUE(mflushahead(f));
      }
      if (i == n / 3) {
        // Cut back by a few records and written again.
        ASSERT_TRUE(msetlength(f, f.length - 5 * rec));
        want.resize(want.size() - 5 * rec);
      }
      if (i == n / 2) {
        ASSERT_TRUE(mtrim(f));
      }
      if (i % 7919 == 0) {
        ASSERT_EQ(std::memcmp(f.base, want.data(), want.size()), 0) << "record " << i;
      }
    }
    ASSERT_EQ(std::memcmp(f.base, want.data(), want.size()), 0);
    ASSERT_TRUE(mclosesync(f));
    EXPECT_TRUE(readfile(p) == want);
  }
}

TEST(mapfile, close_cuts_to_the_logical_length) {
  scratch s;
  std::string p = s.path("f");
  std::string a = pattern(300, 3);
  writefile(p, a);
  struct lcase {
    uint64_t length;
    std::string after;
  };
  for (const lcase& c :
       {lcase{300, a}, lcase{120, a.substr(0, 120)}, lcase{0, ""}, lcase{400, a + std::string(100, '\0')}}) {
    writefile(p, a);
    mapfile f;
    ASSERT_TRUE(mopen(f, nerith::os_fileio(), p));
    EXPECT_EQ(f.length, 300u);
    ASSERT_TRUE(msetlength(f, c.length));
    EXPECT_EQ(f.length, c.length);
    ASSERT_TRUE(mclose(f));
    EXPECT_EQ(readfile(p), c.after) << "length " << c.length;
  }
}

TEST(mapfile, open_refuses_what_holds_no_file) {
  scratch s;
  mkdir(s.path("dir").c_str(), 0777);
  struct ocase {
    std::string path;
    int err;
  };
  for (const ocase& c :
       {ocase{s.path("missing"), ENOENT}, ocase{s.path("dir"), EISDIR}, ocase{s.path("missing/f"), ENOENT}}) {
    mapfile f;
    errno = 0;
    EXPECT_FALSE(mopen(f, nerith::os_fileio(), c.path)) << c.path;
    EXPECT_EQ(errno, c.err) << c.path;
    EXPECT_FALSE(f.isopen());
  }
  mapfile f;
  EXPECT_FALSE(mopen(f, nerith::os_fileio(), "/dev/null"));
  EXPECT_FALSE(f.isopen());
}

TEST(mapfile, empty_file_opens_and_grows) {
  scratch s;
  std::string p = s.path("f");
  writefile(p, "");
  mapfile f;
  ASSERT_TRUE(mopen(f, nerith::os_fileio(), p));
  EXPECT_EQ(f.length, 0u);
  ASSERT_TRUE(mgrow(f, 8));
  std::memcpy(f.base, "12345678", 8);
  ASSERT_TRUE(mclose(f));
  EXPECT_EQ(readfile(p), "12345678");
}

TEST(mapfile, killed_run_leaves_a_file_longer_never_shorter) {
  scratch s;
  std::string fresh = s.path("fresh"), old = s.path("old"), cut = s.path("cut");
  std::string a = pattern(100, 4), b = pattern(500, 5);
  writefile(old, b);
  writefile(cut, b);

  // A new file grown and written, never closed.
  ASSERT_EQ(inchild([&] {
              mapfile f;
              if (!mcreate(f, nerith::os_fileio(), fresh) || !mgrow(f, 100)) return 1;
              std::memcpy(f.base, a.data(), a.size());
              _exit(0);
            }),
            0);
  std::string got = readfile(fresh);
  ASSERT_GE(got.size(), 100u);
  EXPECT_EQ(got.substr(0, 100), a);

  // An existing file grown by one record: its old bytes and the new ones are there.
  ASSERT_EQ(inchild([&] {
              mapfile f;
              if (!mopen(f, nerith::os_fileio(), old) || !mgrow(f, 566)) return 1;
              std::memset(f.base + 500, 'n', 66);
              _exit(0);
            }),
            0);
  got = readfile(old);
  ASSERT_GE(got.size(), 566u);
  EXPECT_EQ(got.substr(0, 500), b);
  EXPECT_EQ(got.substr(500, 66), std::string(66, 'n'));

  // A file whose length was set shorter: only a close cuts it.
  ASSERT_EQ(inchild([&] {
              mapfile f;
              if (!mopen(f, nerith::os_fileio(), cut) || !msetlength(f, 10)) return 1;
              _exit(0);
            }),
            0);
  EXPECT_EQ(readfile(cut), b);
}

TEST(mapfile, failed_grow_leaves_the_file_as_it_was) {
  // A file size limit makes the space reservation fail as a full disk would.
  scratch s;
  std::string p = s.path("f");
  std::string a = pattern(100, 6);
  writefile(p, a);
  int rc = inchild([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 10;
    mapfile f;
    if (!mopen(f, nerith::os_fileio(), p)) return 11;
    errno = 0;
    if (mgrow(f, 1 << 20)) return 12;
    if (errno != EFBIG) return 13;
    if (f.length != 100) return 14;
    if (std::memcmp(f.base, a.data(), 100) != 0) return 15;
    // Still usable within the limit.
    if (!mgrow(f, 200)) return 16;
    std::memset(f.base + 100, 'g', 100);
    if (!mclose(f)) return 17;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(readfile(p), a + std::string(100, 'g'));
}

TEST(mapfile, without_room_for_a_step_growth_takes_what_is_needed_to_the_end_of_its_block) {
  // Two blocks of room, as a file size limit leaves it: far less than a step.
  scratch s;
  std::string p = s.path("f");
  writefile(p, pattern(100, 7));
  int rc = inchild([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {8192, 8192};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 10;
    mapfile f;
    if (!mopen(f, nerith::os_fileio(), p)) return 11;
    // The record's block, not the record alone: the next records of the
    // block need no further reservation.
    if (!mgrow(f, 166) || f.length != 166 || disksize(p) != 4096 || f.cap != 4096) return 12;
    if (!mgrow(f, 4096) || disksize(p) != 4096) return 13;
    if (!mgrow(f, 4097) || disksize(p) != 8192) return 14;
    // What would pass the room is refused, the file as it was.
    errno = 0;
    if (mgrow(f, 8193) || errno != EFBIG || f.length != 4097 || disksize(p) != 8192) return 15;
    std::memset(f.base + 100, 'r', 3997);
    if (!mclose(f)) return 16;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(readfile(p), pattern(100, 7) + std::string(3997, 'r'));
}

TEST(mapfile, same_file_under_any_name) {
  scratch s;
  std::string p = s.path("f");
  writefile(p, "x");
  writefile(s.path("other"), "x");
  ASSERT_EQ(link(p.c_str(), s.path("hard").c_str()), 0);
  ASSERT_EQ(symlink("f", s.path("soft").c_str()), 0);
  mapfile f;
  ASSERT_TRUE(mopen(f, nerith::os_fileio(), p));
  EXPECT_TRUE(msamefile(f, p));
  EXPECT_TRUE(msamefile(f, s.dir + "/./f"));
  EXPECT_TRUE(msamefile(f, s.path("hard")));
  EXPECT_TRUE(msamefile(f, s.path("soft")));
  EXPECT_FALSE(msamefile(f, s.path("other")));
  EXPECT_FALSE(msamefile(f, s.path("missing")));
  EXPECT_TRUE(mclose(f));
  EXPECT_FALSE(msamefile(f, p));
}

}  // namespace
