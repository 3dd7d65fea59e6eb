// The system's page size, asked once: mappings are made and readied in
// whole pages.
#pragma once

#include <unistd.h>

#include <cstdint>

namespace nerith {

inline uint64_t pagesize() {
  static const uint64_t n = [] {
    long v = sysconf(_SC_PAGESIZE);
    return v > 0 ? static_cast<uint64_t>(v) : uint64_t{4096};
  }();
  return n;
}

}  // namespace nerith
