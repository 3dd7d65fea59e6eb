// Fuzz target: the commands that rewrite a fuzzybase, run over one built from
// the input bytes: delete by frequency, sort, purge and learning a short text.
//
// The input is laid out as for fuzz_open: the master header file and the five
// bucket files, split at the marker "NRTH". Whatever the bytes, each step must
// refuse the files with a message or do its work; nothing may crash, hang or
// leave any file but the six behind (the temporary bucket included).
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "maint/maint.h"
#include "store/fatal.h"
#include "store/fuzzybase.h"
#include "text/ingest.h"

using namespace nerith;

namespace {

std::string newdir() {
  char tmpl[] = "/tmp/nerith-fuzz-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  return tmpl;
}

// The base lives alone in its directory; the text to learn lies elsewhere.
const std::string& workdir() {
  static const std::string dir = newdir();
  return dir;
}

const std::string& textfile() {
  static const std::string path = [] {
    std::string p = newdir() + "/text";
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) std::abort();
    std::fputs("The cat, the hat.\nA zebra and 42 quokkas\n  indented\n\nlast", f);
    std::fclose(f);
    return p;
  }();
  return path;
}

void put(const std::string& path, const uint8_t* p, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (n) std::fwrite(p, 1, n, f);
  std::fclose(f);
}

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

template <class F>
void step(F f) {
  try {
    f();
  } catch (const fatal_exit&) {
    if (fzbisopen()) fzbabandon();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static masterheader record;
  mh = &record;
  std::memset(&record, 0, sizeof record);
  const std::string base = workdir() + "/f";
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

  step([&] {
    flopen(base);
    deleterecs("10");
  });
  step([&] { sortfzb(base); });
  step([&] { purgefzb(base); });
  step([&] {
    appendtofzb(base, textfile(), 1);
    flclose();
  });
  fzbabandon();
  onlysix(base);
  return 0;
}
