#include "rank/textlist.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "nerith/nerith.h"

namespace nerith::rankcli {

namespace {

// The longest path the system opens, its terminating zero byte counted.
constexpr size_t path_limit = PATH_MAX;

}  // namespace

void read_text_list(const std::string& list, std::vector<std::string>& texts) {
  const bool stdin_list = list == "-";
  std::FILE* f = stdin_list ? stdin : std::fopen(list.c_str(), "rb");
  if (!f) throw error(1, "cannot open the list of texts " + list, errno);
  std::string line;
  int c;
  size_t lines = 0;
  while ((c = std::getc(f)) != EOF) {
    if (c != '\n') {
      // No path is this long, and a list without line ends (a device that
      // never ends, a binary file) would be held whole: refused at once.
      if (line.size() >= path_limit - 1) {
        if (!stdin_list) std::fclose(f);
        throw error(1, "the list of texts " + list + " has at line " + std::to_string(lines + 1) +
                           " more bytes than a path can hold (" + std::to_string(path_limit - 1) + ")");
      }
      line += static_cast<char>(c);
    } else {
      ++lines;
      if (!line.empty()) texts.push_back(std::move(line));
      line.clear();
    }
  }
  if (!line.empty()) texts.push_back(std::move(line));
  const bool failed = std::ferror(f);
  const int err = errno;
  if (!stdin_list) std::fclose(f);
  if (failed) throw error(1, "cannot read the list of texts " + list, err);
}

}  // namespace nerith::rankcli
