// The paths of -T lists: one per line, "-" for standard input.
#pragma once

#include <string>
#include <vector>

#include "nerith/fileio.h"

namespace nerith::rankcli {

// Appends the paths of the list to texts. A line feed ends a path, every
// other byte belongs to it (a zero byte too: the ranking refuses that
// text); empty lines are skipped. Throws nerith::error when the list cannot
// be read or a line holds more bytes than any path (PATH_MAX - 1), without
// reading further. The list is read through io.
void read_text_list(const std::string& list, std::vector<std::string>& texts, fileio& io);

}  // namespace nerith::rankcli
