// An exclusive advisory lock on a file, held for the whole run, so two runs on
// one fuzzybase take turns instead of interleaving their writes.
//
// The locks of one process are also kept in a table of its own, by device
// and inode: the system's locks belong to open file descriptions, so a
// second lock the process asked for on a file it already holds the other
// way would wait for ever on itself. Such a request is refused at once
// (EDEADLK) instead; shared locks of the process go together as anyone's do.
#pragma once

#include <sys/types.h>

#include <string>

#include "nerith/console.h"
#include "nerith/error.h"
#include "nerith/fileio.h"
#include "platform/console.h"

namespace nerith {

struct filelock {
  fileio* io = &os_fileio();  // the calls on fd, set when the lock is taken
  int fd = -1;
  filelock() = default;
  filelock(const filelock&) = delete;
  filelock& operator=(const filelock&) = delete;
  ~filelock();
  // Lets go of the lock now.
  void release();

  // The entry of the process's table the lock holds; none for a directory's.
  dev_t dev = 0;
  ino_t ino = 0;
  int held = 0;  // 0: no entry; LOCK_SH or LOCK_EX
};

// While one lives, the locks this thread waits for are waited for until
// seconds from its making, in all: a wait still going then fails with errno
// ETIMEDOUT (after the notice that it waits, unless seconds is 0: then a
// lock another run holds fails at once). Negative: no limit. Nested, the
// earlier end holds.
class lockwait {
 public:
  explicit lockwait(double seconds);
  ~lockwait();
  lockwait(const lockwait&) = delete;
  lockwait& operator=(const lockwait&) = delete;

 private:
  double prev_;
};

// Locks path (created when create is set and it does not exist). When another
// run holds it, says so once as a notice of out (by default on standard
// error) and waits. Returns false
// with errno set when the file cannot be opened even for reading, or the
// lock cannot be had (EDEADLK: this process holds the file's lock already):
// the caller must not go on, since another run could be changing the same
// files.
[[nodiscard]] bool lockfile(filelock& l, fileio& io, const std::string& path, bool create, console& out = errnotices());

// Locks the directory that holds path, for a run about to make files there
// under a name that holds no file yet: the lock of a fuzzybase is its master
// header file, which then does not exist. The waiting is said as lockfile
// says it. False with errno set when the directory cannot be opened or
// locked.
[[nodiscard]] bool lockdirof(filelock& l, fileio& io, const std::string& path, console& out = errnotices());

// The same lock shared: any number of readers hold it together, and a run
// that takes it exclusively waits for all of them (and they for it). The
// waiting is said the same way. The file is opened for reading only.
[[nodiscard]] bool lockshared(filelock& l, fileio& io, const std::string& path, console& out = errnotices());

// Locks exclusively the file open on fd, which the caller has just made and
// nobody else can hold yet, through a descriptor of the lock's own: the
// file keeps the lock when it takes its name and fd is closed. False with
// errno set.
[[nodiscard]] bool lockmade(filelock& l, fileio& io, int fd);

}  // namespace nerith
