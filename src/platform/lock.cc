#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sysio.h"

namespace nerith {

filelock::~filelock() { release(); }

void filelock::release() {
  if (fd >= 0) (void)sys_close(fd);
  fd = -1;
}

namespace {

bool lockwith(filelock& l, const std::string& path, bool create, int how, console& out) {
  bool said = false;
  for (;;) {
    // A file the run may only read still takes a lock; the run then meets
    // what it may not do where it needs to write.
    int fd = sys_open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0) {
      // What stopped the first open is the reason worth telling.
      const int why = errno;
      fd = sys_open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        errno = why;
        return false;
      }
    }
    if (flock(fd, how | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK && !said) {
        out.notice("Waiting for another run on " + path + " to finish...");
        said = true;
      }
      int rc;
      do rc = flock(fd, how);
      while (rc != 0 && errno == EINTR);
    }
    // A new fuzzybase is put in place by renaming its files over the old ones,
    // so the run we waited for may have left our lock on a file that no longer
    // bears the name. The lock that keeps runs apart is the one on the file
    // the name leads to now.
    struct stat held, named;
    const bool gone = stat(path.c_str(), &named) != 0;
    if ((gone && create && errno == ENOENT) ||
        (!gone && fstat(fd, &held) == 0 && (held.st_dev != named.st_dev || held.st_ino != named.st_ino))) {
      (void)sys_close(fd);
      continue;
    }
    l.fd = fd;
    return true;
  }
}

}  // namespace

bool lockfile(filelock& l, const std::string& path, bool create, console& out) {
  return lockwith(l, path, create, LOCK_EX, out);
}

bool lockdirof(filelock& l, const std::string& path, console& out) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = sys_open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      out.notice("Waiting for another run on " + path + " to finish...");
    }
    int rc;
    do rc = flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
  }
  l.release();
  l.fd = fd;
  return true;
}

bool lockshared(filelock& l, const std::string& path, console& out) {
  return lockwith(l, path, false, LOCK_SH, out);
}

}  // namespace nerith
