// An exclusive advisory lock on a file, held for the whole run, so two runs on
// one fuzzybase take turns instead of interleaving their writes.
#pragma once

#include <string>

#include "nerith/console.h"
#include "nerith/error.h"
#include "platform/console.h"

namespace nerith {

struct filelock {
  int fd = -1;
  filelock() = default;
  filelock(const filelock&) = delete;
  filelock& operator=(const filelock&) = delete;
  ~filelock();
  // Lets go of the lock now.
  void release();
};

// Locks path (created when create is set and it does not exist). When another
// run holds it, says so once as a notice of out (by default on standard
// error) and waits. Returns false
// with errno set when the file cannot be opened even for reading: the caller
// must not go on, since another run could be changing the same files.
[[nodiscard]] bool lockfile(filelock& l, const std::string& path, bool create, console& out = errnotices());

// Locks the directory that holds path, for a run about to make files there
// under a name that holds no file yet: the lock of a fuzzybase is its master
// header file, which then does not exist. The waiting is said as lockfile
// says it. False with errno set when the directory cannot be opened.
[[nodiscard]] bool lockdirof(filelock& l, const std::string& path, console& out = errnotices());

// The same lock shared: any number of readers hold it together, and a run
// that takes it exclusively waits for all of them (and they for it). The
// waiting is said the same way.
[[nodiscard]] bool lockshared(filelock& l, const std::string& path, console& out = errnotices());

}  // namespace nerith
