// Fuzz target: opening (and exporting) a fuzzybase built from the input bytes.
//
// The input is split at the marker "NRTH" into the master header file and the
// five bucket files, in that order; a missing part is an empty file. Whatever
// the bytes, opening must either refuse the files with a message or read them,
// and nothing may crash or touch any other file.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "maint/export.h"
#include "store/fatal.h"
#include "store/fuzzybase.h"

using namespace nerith;

namespace {

std::string workdir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/nerith-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    return std::string(tmpl);
  }();
  return dir;
}

void put(const std::string& path, const uint8_t* p, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (n) std::fwrite(p, 1, n, f);
  std::fclose(f);
}

// Traps unless the directory holds exactly the six files of the base: the
// run may change them, but must make no other file.
void onlysix(const std::string& base) {
  std::vector<std::string> want = {mhname(base)};
  for (int b = 0; b < nbuckets; ++b) want.push_back(bucketname(base, b));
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static masterheader record;
  mh = &record;
  std::string base = workdir() + "/f";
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
  put(mhname(base), parts[0].first, parts[0].second);
  for (int b = 0; b < nbuckets; ++b) put(bucketname(base, b), parts[b + 1].first, parts[b + 1].second);
  try {
    flopen(base);
    outputdelim("/dev/null");
  } catch (const fatal_exit&) {
    if (fzbisopen()) fzbabandon();
  }
  fzbabandon();
  onlysix(base);
  return 0;
}
