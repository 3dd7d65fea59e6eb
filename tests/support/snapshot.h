// The bytes of every file in a directory, to show that a run changed nothing.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Name to bytes for every entry of dir; an entry that is not a regular file
// maps to a fixed marker, so new directories show up too.
using dirbytes = std::map<std::string, std::string>;

dirbytes snapshot(const std::string& dir);

// The names that were added, removed or changed from before to after, each
// with what happened to it, e.g. "fz.00 changed" (short enough to read in a
// failure message, unlike the bytes).
std::vector<std::string> changes(const dirbytes& before, const dirbytes& after);

}  // namespace testsupport
