/*
 * Writes failure messages to the error stream and leaves ending the run to the caller.
 */
#include "store/fatal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nerith {

void errreport(const std::string& msg) {
  int err = errno;
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", msg.c_str(), std::strerror(err));
  std::fflush(stderr);
  // Put back, since the printing may have changed it.
  errno = err;
}

void errline(const std::string& msg) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", msg.c_str());
  std::fflush(stderr);
}

}  // namespace nerith
