#include "platform/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace nerith {

namespace {

const char* mappingfault = nullptr;

// Only calls that are safe in a signal handler.
extern "C" void onmappingfault(int) {
  if (mappingfault) {
    const char* p = mappingfault;
    size_t n = std::strlen(p);
    while (n > 0) {
      const ssize_t w = ::write(STDERR_FILENO, p, n);
      if (w <= 0) break;
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  _exit(1);
}

}  // namespace

void mappingfaultsays(const char* message) {
  mappingfault = message;
  struct sigaction sa {};
  sa.sa_handler = onmappingfault;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, nullptr);
}

void processstart() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is the one just found closed.
    const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got != fd) {
      // Without /dev/null the run cannot keep its files safe from its own
      // console output; it stops before it has opened any of them.
      _exit(1);
    }
  }
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace nerith
