// The locks of one process: a shared lock is held through a descriptor that
// cannot write, a second lock the process could only wait for (it holds the
// file the other way) is refused at once, and no descriptor of the tool
// takes a standard number left closed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "nerith/nerith.h"
#include "platform/lock.h"
#include "support/run.h"

using namespace nerith;
using namespace testsupport;

namespace {

TEST(lock, a_shared_lock_is_held_read_only) {
  scratch s;
  writefile(s.path("f"), "x");
  filelock l;
  ASSERT_TRUE(lockshared(l, nerith::os_fileio(), s.path("f"), quiet()));
  EXPECT_EQ(fcntl(l.fd, F_GETFL) & O_ACCMODE, O_RDONLY);
}

TEST(lock, one_process_never_waits_for_its_own_lock) {
  scratch s;
  const std::string f = s.path("f");
  writefile(f, "x");
  struct step {
    bool firstshared, secondshared, together;
  };
  for (const step c :
       {step{true, true, true}, step{true, false, false}, step{false, true, false}, step{false, false, false}}) {
    SCOPED_TRACE(std::string(c.firstshared ? "shared" : "exclusive") + " then " +
                 (c.secondshared ? "shared" : "exclusive"));
    filelock a, b;
    ASSERT_TRUE(c.firstshared ? lockshared(a, nerith::os_fileio(), f, quiet())
                              : lockfile(a, nerith::os_fileio(), f, false, quiet()));
    errno = 0;
    EXPECT_EQ(c.secondshared ? lockshared(b, nerith::os_fileio(), f, quiet())
                             : lockfile(b, nerith::os_fileio(), f, false, quiet()),
              c.together);
    if (!c.together) {
      EXPECT_EQ(errno, EDEADLK);
      EXPECT_EQ(b.fd, -1);
    }
    // Once the first is let go, the second is had.
    a.release();
    b.release();
    EXPECT_TRUE(c.secondshared ? lockshared(b, nerith::os_fileio(), f, quiet())
                               : lockfile(b, nerith::os_fileio(), f, false, quiet()));
  }
}

TEST(lock, no_descriptor_of_the_tool_takes_a_closed_standard_number) {
  scratch s;
  writefile(s.path("f"), "x");
  const int saved = fcntl(0, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(close(0), 0);
  const int fd = nerith::os_fileio().open(s.path("f").c_str(), O_RDONLY | O_CLOEXEC, 0);
  const int got = errno;
  EXPECT_EQ(fcntl(0, F_GETFD), -1) << "the standard number was taken";
  ASSERT_EQ(dup2(saved, 0), 0);
  close(saved);
  EXPECT_GE(fd, 3) << got;
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
}

}  // namespace
