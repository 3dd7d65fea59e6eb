#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace nerith {

filelock::~filelock() {
  if (fd >= 0) ::close(fd);
}

bool lockfile(filelock& l, const std::string& path, bool create) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      std::fflush(stdout);
      std::fprintf(stderr, "Waiting for another run on %s to finish...\n", path.c_str());
      std::fflush(stderr);
    }
    int rc;
    do rc = flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
  }
  l.fd = fd;
  return true;
}

}  // namespace nerith
