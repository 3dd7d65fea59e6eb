// The input layout shared by the fuzz targets over whole fuzzybases: the
// master header file and the five bucket files, in that order, split at the
// marker "NRTH"; a missing part is an empty file.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "store/layout.h"

namespace fuzzbase {

inline std::string newdir() {
  char tmpl[] = "/tmp/nerith-fuzz-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  return tmpl;
}

// The base lives alone in its directory.
inline const std::string& workdir() {
  static const std::string dir = newdir();
  return dir;
}

inline void put(const std::string& path, const uint8_t* p, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (n) std::fwrite(p, 1, n, f);
  std::fclose(f);
}

// Writes the six files of base from the input bytes.
inline void lay(const std::string& base, const uint8_t* data, size_t size) {
  std::vector<std::pair<const uint8_t*, size_t>> parts;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  while (parts.size() < 6) {
    const uint8_t* m = static_cast<const uint8_t*>(memmem(p, static_cast<size_t>(end - p), "NRTH", 4));
    const uint8_t* stop = m ? m : end;
    parts.emplace_back(p, static_cast<size_t>(stop - p));
    if (!m) break;
    p = m + 4;
  }
  while (parts.size() < 6) parts.emplace_back(nullptr, 0);
  put(nerith::mhname(base), parts[0].first, parts[0].second);
  for (int b = 0; b < nerith::nbuckets; ++b) put(nerith::bucketname(base, b), parts[b + 1].first, parts[b + 1].second);
}

// Traps unless the directory holds exactly the six files of the base: a run
// may change them, but must make no other file.
inline void onlysix(const std::string& base) {
  std::vector<std::string> want = {nerith::mhname(base)};
  for (int b = 0; b < nerith::nbuckets; ++b) want.push_back(nerith::bucketname(base, b));
  DIR* d = opendir(workdir().c_str());
  if (!d) std::abort();
  size_t n = 0;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool known = false;
    for (const auto& w : want) known = known || workdir() + "/" + name == w;
    if (!known) __builtin_trap();
    ++n;
  }
  closedir(d);
  if (n != want.size()) __builtin_trap();
}

}  // namespace fuzzbase
