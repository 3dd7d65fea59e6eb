// The operating-system calls through which nerith reads its texts and writes,
// grows, flushes, renames, removes and locks its files: one object, held by
// each open fuzzybase and passed in when it is opened or created. The default
// is the real system (os_fileio()); a test passes one of its own to make a
// chosen call fail (the disk that fails at write-back, the quota met
// half-way) or to record the order of the calls. Reads and writes through a
// file's mapping are memory accesses and do not pass here.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace nerith {

// Each call behaves as the system call of the same name, returning what it
// returns and setting errno as it does, but where said otherwise.
class fileio {
 public:
  virtual ~fileio() = default;
  // As open(2), but the descriptor is never 0, 1 or 2: a file opened while a
  // standard descriptor is closed would otherwise take its number, and
  // console output meant for it would be written into the file.
  virtual int open(const char* path, int flags, mode_t mode) = 0;
  // A read of a file the tool takes in: a text.
  virtual ssize_t read(int fd, void* buf, size_t n) = 0;
  virtual ssize_t write(int fd, const void* buf, size_t n) = 0;
  virtual ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) = 0;
  // As posix_fallocate: the error number is the result, errno is not set.
  virtual int fallocate(int fd, off_t off, off_t len) = 0;
  virtual int ftruncate(int fd, off_t len) = 0;
  virtual int msync(void* addr, size_t len, int flags) = 0;
  virtual int fsync(int fd) = 0;
  // Puts the file's contents on stable storage with what reading them back
  // needs (its length, its blocks) but not its times: fdatasync, or fsync
  // where the system has none. 0 or the error number, errno not set.
  virtual int datasync(int fd) = 0;
  virtual int rename(const char* from, const char* to) = 0;
  // Closes fd even when it reports an error.
  virtual int close(int fd) = 0;
  virtual int unlink(const char* path) = 0;
  // As flock(2): a lock that cannot be had (ENOLCK on a network file
  // system) must stop the run.
  virtual int flock(int fd, int how) = 0;
  // Starts the write-back of the changed pages of n bytes of fd from off
  // without waiting for it (sync_file_range); where the system has no such
  // call it does nothing and succeeds.
  virtual int writeback(int fd, off_t off, off_t n) = 0;
};

// The real system's calls. It keeps no state: any number of threads and
// bases share it.
[[nodiscard]] fileio& os_fileio();

}  // namespace nerith
