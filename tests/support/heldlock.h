// A lock held by the test on a file, as another run of the tool holds it, and
// waiting on a run until it says it waits for such a lock.
#pragma once

#include <sys/file.h>

#include <string>

#include "support/killrun.h"

namespace testsupport {

// Exclusive (LOCK_EX) as a writer holds it, shared (LOCK_SH) as a reader
// does; released when the object goes.
struct heldlock {
  int fd = -1;
  explicit heldlock(const std::string& path, int how = LOCK_EX);
  ~heldlock() { release(); }
  void release();
  heldlock(const heldlock&) = delete;
  heldlock& operator=(const heldlock&) = delete;
};

// Reads the run's output until its error stream holds text; false if it ends
// first.
bool awaiterr(child& c, const std::string& text);

}  // namespace testsupport
