/*
 * Reads a directory's direct entries into a map ordered by name, without descending, and compares
 * two such maks taken before and after a run.
 */
#include "support/snapshot.h"

#include <filesystem>

#include "support/run.h"

namespace testsupport {

dirbytes snapshot(const std::string& dir) {
  dirbytes d;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    d[name] = e.is_regular_file() ? readfile(e.path().string()) : std::string("<not a regular file>");
  }
  return d;
}

std::vector<std::string> changes(const dirbytes& before, const dirbytes& after) {
  std::vector<std::string> v;
  for (const auto& [name, bytes] : before) {
    auto it = after.find(name);
    if (it == after.end()) {
      v.push_back(name + " removed");
    } else if (it->second != bytes) {
      v.push_back(name + " changed");
    }
  }
  // The first pass cannot see names that exist only in after; these follow the removed and changed
  // ones.
  for (const auto& [name, bytes] : after)
    if (!before.count(name)) v.push_back(name + " added");
  return v;
}

}  // namespace testsupport
