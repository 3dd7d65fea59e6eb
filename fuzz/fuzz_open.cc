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
#include "store/fuzzybase.h"
#include "text/compare.h"
#include "text/counttext.h"

using namespace nerith;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  store::base fz;
  std::string base = fuzzbase::workdir() + "/f";
  fuzzbase::lay(base, data, size);
  try {
    flopen(fz, base);
    outputdelim(fz, "/dev/null", true);
  } catch (const error&) {
    fzbabandon(fz);
  }
  // The same files read-only must open, or be refused, the same way, and
  // compare without a fault.
  try {
    flopen(fz, base, mode::readonly);
    (void)comparecounts(fz, counttextbytes("The cat, the hat.\nA zebra\n"), "text");
  } catch (const error&) {
  }
  fzbabandon(fz);
  fuzzbase::onlysix(base);
  return 0;
}
