// An exclusive advisory lock on a file, held for the whole run, so two runs on
// one fuzzybase take turns instead of interleaving their writes.
#pragma once

#include <string>

namespace nerith {

struct filelock {
  int fd = -1;
  filelock() = default;
  filelock(const filelock&) = delete;
  filelock& operator=(const filelock&) = delete;
  ~filelock();
};

// Locks path (created when create is set and it does not exist). When another
// run holds it, says so once on the error stream and waits. Returns false
// when the file cannot be opened; the run then goes on without a lock and
// meets the missing file where it needs it.
bool lockfile(filelock& l, const std::string& path, bool create);

// The same lock shared: any number of readers hold it together, and a run
// that takes it exclusively waits for all of them (and they for it). The
// waiting is said the same way.
bool lockshared(filelock& l, const std::string& path);

}  // namespace nerith
