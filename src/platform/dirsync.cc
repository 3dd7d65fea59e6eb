#include "platform/dirsync.h"

#include <fcntl.h>

#include <cerrno>

#include "nerith/fileio.h"

namespace nerith {

bool syncdirof(fileio& io, const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = io.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = io.fsync(fd) == 0;
  int err = errno;
  // A directory opened only to be flushed: a failed close loses nothing.
  (void)io.close(fd);
  if (!ok) errno = err;
  return ok;
}

}  // namespace nerith
