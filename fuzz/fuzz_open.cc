// Fuzz target: opening (and exporting) a fuzzybase built from the input bytes.
//
// The input is split at the marker "NRTH" into the master header file and the
// five bucket files, in that order; a missing part is an empty file. Whatever
// the bytes, opening must either refuse the files with a message or read them,
// and nothing may crash or touch any other file.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzbase.h"
#include "maint/export.h"
#include "store/fatal.h"
#include "store/fuzzybase.h"

using namespace nerith;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static masterheader record;
  mh = &record;
  std::string base = fuzzbase::workdir() + "/f";
  fuzzbase::lay(base, data, size);
  try {
    flopen(base);
    outputdelim("/dev/null");
  } catch (const fatal_exit&) {
    if (fzbisopen()) fzbabandon();
  }
  fzbabandon();
  fuzzbase::onlysix(base);
  return 0;
}
