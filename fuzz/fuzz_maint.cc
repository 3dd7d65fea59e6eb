// Fuzz target: the commands that rewrite a fuzzybase, run over one built from
// the input bytes: delete by frequency, sort, purge and learning a short text.
//
// The input is laid out as for fuzz_open: the master header file and the five
// bucket files, split at the marker "NRTH". Whatever the bytes, each step must
// refuse the files with a message or do its work; nothing may crash, hang or
// leave any file but the six behind (the temporary bucket included).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzbase.h"
#include "maint/maint.h"
#include "store/fuzzybase.h"
#include "text/ingest.h"

using namespace nerith;

namespace {

// The text to learn lies outside the base's directory.
const std::string& textfile() {
  static const std::string path = [] {
    std::string p = fuzzbase::newdir() + "/text";
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) std::abort();
    std::fputs("The cat, the hat.\nA zebra and 42 quokkas\n  indented\n\nlast", f);
    std::fclose(f);
    return p;
  }();
  return path;
}

template <class F>
void step(store::base& fz, F f) {
  try {
    f();
  } catch (const error&) {
    fzbabandon(fz);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  store::base fz;
  const std::string base = fuzzbase::workdir() + "/f";
  fuzzbase::lay(base, data, size);

  step(fz, [&] {
    flopen(fz, base);
    deleterecs(fz, "10");
    flclose(fz);
  });
  step(fz, [&] { sortfzb(base, quiet(), nerith::os_fileio()); });
  step(fz, [&] { purgefzb(base, quiet(), nerith::os_fileio()); });
  step(fz, [&] {
    appendtofzb(fz, base, textfile(), 1);
    flclose(fz);
  });
  fzbabandon(fz);
  fuzzbase::onlysix(base);
  return 0;
}
