#include "platform/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace nerith {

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
