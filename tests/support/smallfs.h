// A small file system of its own for a test (a tmpfs), so the test can run a
// command with exactly so many bytes of room left.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

struct smallfs {
  std::string dir;  // the mount point; empty when mounting failed
  std::string why;  // why there is none, for the skip message
  smallfs(uint64_t bytes);
  ~smallfs();
  smallfs(const smallfs&) = delete;
  smallfs& operator=(const smallfs&) = delete;
  bool ok() const { return !dir.empty(); }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Bytes free for a file now.
  uint64_t free() const;
  // Takes room with a file of its own until exactly `left` bytes (rounded
  // down to whole blocks) are free; false when that is more than is free.
  bool leave(uint64_t left);
  // Gives the room back.
  void unfill();
  // Removes every file but the filler.
  void clear();
};

}  // namespace testsupport
