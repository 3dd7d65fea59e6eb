#include "rank/textlist.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "nerith/nerith.h"

namespace nerith::rankcli {

namespace {

// The longest path the system opens, its terminating zero byte counted.
constexpr size_t path_limit = PATH_MAX;

}  // namespace

void read_text_list(const std::string& list, std::vector<std::string>& texts, fileio& io) {
  const bool stdin_list = list == "-";
  const int fd = stdin_list ? STDIN_FILENO : io.open(list.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) throw error(1, "cannot open the list of texts " + list, errno);
  const auto done = [&] {
    if (!stdin_list) (void)io.close(fd);
  };
  std::string line;
  size_t lines = 0;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = io.read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      done();
      throw error(1, "cannot read the list of texts " + list, err);
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      if (c != '\n') {
        // No path is this long, and a list without line ends (a device that
        // never ends, a binary file) would be held whole: refused at once.
        if (line.size() >= path_limit - 1) {
          done();
          throw error(1, "the list of texts " + list + " has at line " + std::to_string(lines + 1) +
                             " more bytes than a path can hold (" + std::to_string(path_limit - 1) + ")");
        }
        line += c;
      } else {
        ++lines;
        if (!line.empty()) texts.push_back(std::move(line));
        line.clear();
      }
    }
  }
  if (!line.empty()) texts.push_back(std::move(line));
  done();
}

}  // namespace nerith::rankcli
