/*
 * Splits a list file or standard input into paths, one byte at a time, and reports a read failure
 * only after closing the file.
 */
#include "rank/textlist.h"

#include <cerrno>
#include <cstdio>

#include "nerith/nerith.h"

namespace nerith::rankcli {

void read_text_list(const std::string& list, std::vector<std::string>& texts) {
  const bool stdin_list = list == "-";
  std::FILE* f = stdin_list ? stdin : std::fopen(list.c_str(), "rb");
  if (!f) throw error(1, "cannot open the list of texts " + list, errno);
  std::string line;
  int c;
  while ((c = std::getc(f)) != EOF) {
    if (c != '\n') {
      line += static_cast<char>(c);
    } else if (!line.empty()) {
      texts.push_back(std::move(line));
      line.clear();
    }
  }
  // A last path without a line feed still counts.
  if (!line.empty()) texts.push_back(std::move(line));
  const bool failed = std::ferror(f);
  // Taken before fclose, which may change errno.
  const int err = errno;
  if (!stdin_list) std::fclose(f);
  if (failed) throw error(1, "cannot read the list of texts " + list, err);
}

}  // namespace nerith::rankcli
