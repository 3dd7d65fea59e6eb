/*
 * Holds a file lock for a test by keeping its descriptor open, and waits for a run's message by
 * stepping it until the text appears or its streams close.
 */
#include "support/heldlock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace testsupport {

heldlock::heldlock(const std::string& path, int how) {
  // Closed on exec, so that a run started meanwhile does not inherit the descriptor and keep the
  // lock after release. A lock already taken elsewhere fails the test at once instead of blocking
  // it.
  fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || flock(fd, how | LOCK_NB) != 0) ADD_FAILURE() << "cannot lock " << path;
}

void heldlock::release() {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool awaiterr(child& c, const std::string& text) {
  while (c.r.err.find(text) == std::string::npos)
    if (!c.step(-1)) return c.r.err.find(text) != std::string::npos;
  return true;
}

}  // namespace testsupport
