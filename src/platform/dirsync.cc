#include "platform/dirsync.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/sysio.h"

namespace nerith {

bool syncdirof(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = sys_open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = sys_fsync(fd) == 0;
  int err = errno;
  // A directory opened only to be flushed: a failed close loses nothing.
  (void)sys_close(fd);
  if (!ok) errno = err;
  return ok;
}

}  // namespace nerith
