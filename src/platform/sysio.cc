/*
 * Supplies the program's file calls as one object and builds a write-only stdio stream on any
 * object of that kind. osio passes its calls to the system and keeps opened descriptors above the
 * standard three. openstream opens through the fileio it is given and ties the descriptor to a
 * FILE, whose writes then come back through streamwrite and whose fclose ends in streamclose. Only
 * the address of the fileio is kept, so it must outlive the stream.
 */
#include "platform/sysio.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>

namespace nerith {

namespace {

// A descriptor below 3 moved above the standard ones; -1 with errno set
// when it cannot be.
int abovestd(int fd) {
  if (fd < 0 || fd > 2) return fd;
  // A plain duplicate loses the close-on-exec flag, so it is read first and asked for again in the
  // duplicating call itself.
  const bool cloexec = (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
  const int moved = ::fcntl(fd, cloexec ? F_DUPFD_CLOEXEC : F_DUPFD, 3);
  // close may overwrite errno, and the caller needs the reason the duplication failed.
  const int err = errno;
  ::close(fd);
  if (moved < 0) errno = err;
  return moved;
}

class osio final : public fileio {
 public:
  int open(const char* path, int flags, mode_t mode) override { return abovestd(::open(path, flags, mode)); }
  ssize_t read(int fd, void* buf, size_t n) override { return ::read(fd, buf, n); }
  ssize_t write(int fd, const void* buf, size_t n) override { return ::write(fd, buf, n); }
  ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) override { return ::pwrite(fd, buf, n, off); }
  int fallocate(int fd, off_t off, off_t len) override { return ::posix_fallocate(fd, off, len); }
  int ftruncate(int fd, off_t len) override { return ::ftruncate(fd, len); }
  int msync(void* addr, size_t len, int flags) override { return ::msync(addr, len, flags); }
  int fsync(int fd) override { return ::fsync(fd); }
  // Returns the error number itself, as posix_fallocate does, not -1 with errno set.
  int datasync(int fd) override {
#ifdef __linux__
    return ::fdatasync(fd) == 0 ? 0 : errno;
#else
    return ::fsync(fd) == 0 ? 0 : errno;
#endif
  }
  int rename(const char* from, const char* to) override { return std::rename(from, to); }
  int close(int fd) override { return ::close(fd); }
  int unlink(const char* path) override { return ::unlink(path); }
  int flock(int fd, int how) override { return ::flock(fd, how); }
  int writeback(int fd, off_t off, off_t n) override {
#ifdef SYNC_FILE_RANGE_WRITE
    return ::sync_file_range(fd, off, n, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd, (void)off, (void)n;
    return 0;
#endif
  }
};

// The stream of openstream: its descriptor and the calls it goes through.
struct streamfile {
  fileio* io;
  int fd;
  bool durable;
};

// A write may take less than it was given, so the loop goes on from done: of 10 bytes, a first
// write of 4 leaves 6 at buf + 4. An interrupted call is simply repeated.
ssize_t streamwrite(void* c, const char* buf, size_t n) {
  const streamfile& s = *static_cast<streamfile*>(c);
  size_t done = 0;
  while (done < n) {
    ssize_t k = s.io->write(s.fd, buf + done, n - done);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return done ? static_cast<ssize_t>(done) : -1;
    done += static_cast<size_t>(k);
  }
  return static_cast<ssize_t>(done);
}

// A durable file the user asked for is on disk before the run says it
// succeeded. The stream's own write error, if one came first, keeps its
// errno.
int streamclose(void* c) {
  // Copied, since the record is freed before its last use.
  const streamfile s = *static_cast<streamfile*>(c);
  delete static_cast<streamfile*>(c);
  if (!s.durable) return s.io->close(s.fd);
  const int before = errno;
  // EINVAL means the descriptor cannot be flushed at all, as with a pipe, and counts as success.
  const int synced = s.io->fsync(s.fd) == 0 || errno == EINVAL ? 0 : errno;
  errno = before;
  const int closed = s.io->close(s.fd);
  if (synced) errno = synced;
  return synced ? -1 : closed;
}

}  // namespace

fileio& os_fileio() {
  static osio io;
  return io;
}

std::FILE* openstream(fileio& io, const char* path, const char* mode, bool durable) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  // Only the first letter counts, so "w" and "wb" do the same; another mode fails before a file is
  // touched.
  if (mode[0] == 'a')
    flags |= O_APPEND;
  else if (mode[0] == 'w')
    flags |= O_TRUNC;
  else {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = io.open(path, flags, 0666);
  if (fd < 0) return nullptr;
  auto* s = new (std::nothrow) streamfile{&io, fd, durable};
  cookie_io_functions_t calls{};
  calls.write = streamwrite;
  calls.close = streamclose;
  // The descriptor already appends or starts empty; the stream only writes.
  std::FILE* f = s ? fopencookie(s, "w", calls) : nullptr;
  if (!f) {
    // Taken before the cleanup, which may change errno. Without a stream streamclose never runs,
    // so the record and the descriptor are released here.
    const int e = s ? errno : ENOMEM;
    delete s;
    (void)io.close(fd);
    errno = e;
  }
  return f;
}

}  // namespace nerith
