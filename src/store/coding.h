// Fixed-width little-endian encoding of the integers and reals stored in the
// fuzzybase files. Every stored number goes through these, so the files are the
// same bytes on any host.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace nerith {

inline void put32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &u, 4);
  } else {
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
  }
}

inline int32_t get32(const uint8_t* p) {
  uint32_t u;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&u, p, 4);
  } else {
    u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
        static_cast<uint32_t>(p[3]) << 24;
  }
  return static_cast<int32_t>(u);
}

inline void putdouble(uint8_t* p, double d) {
  uint64_t u = std::bit_cast<uint64_t>(d);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

inline double getdouble(const uint8_t* p) {
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(p[i]) << (8 * i);
  return std::bit_cast<double>(u);
}

}  // namespace nerith
