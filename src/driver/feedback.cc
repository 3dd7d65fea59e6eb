#include "driver/feedback.h"

#include <time.h>

#include <cstdio>

#include "platform/console.h"
#include "store/fatal.h"

namespace nerith {

namespace {

int rotpos = 0;
const char scan[] = "/-\\|";

// On a terminal a redraw per line would be more than anyone can read and would
// cost more than the work it shows.
bool duetodraw(bool last) {
  if (!outtty() || last) return true;
  static int64_t next = 0;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  int64_t now = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  if (now < next) return false;
  next = now + 50;
  return true;
}

}  // namespace

void more() {
  std::fputs("[MORE]\r", stdout);
  (void)readkey();
  std::fputs("      \r", stdout);
}

[[noreturn]] void helpscreen() {
  static const char* const first[] = {
      "Usage:",
      "",
      "NERITH cmd {cmd_options}",
      "",
      "where cmd:  N  - New FuzzyBase",
      "            S  - Sort Fuzzybase",
      "            P  - Purge Deleted Words from FuzzyBase",
      "            G  - Generate Fuzzy Set comparison of a text file",
      "            A  - Append words to Fuzzy Base",
      "            Q  - Querry sets comparison results",
      "            D  - Delete unused words less than a certain freq.",
      "            O  - Output the fuzzybase as sdf file",
      "",
  };
  static const char* const second[] = {
      "Command Syntax:",
      "",
      "NEW FZB     nerith  N  fuzzybasename",
      "SORT:       nerith  S  fuzzybasename",
      "PURGE:      nerith  P  fuzzybasename",
      "SORT&PURGE: nerith  SP fuzzybasename",
      "GENERATE:   nerith  G  fuzzybasename texttocompare comparison_out",
      "and PURGE:  nerith  GP fuzzybasename texttocompare comparison_out",
      "APPEND:     nerith  A  fuzzybasename textfile",
      "and SORT:   nerith  AS fuzzybasename textfile",
      "DELETE:     nerith  D  fuzzybasename percentage",
      "and PURGE:  nerith  DP fuzzybasename percentage",
      "OUTPUT:     nerith  O  fuzzybasenme sdfname",
      "",
  };
  for (const char* line : first) std::puts(line);
  more();
  for (const char* line : second) std::puts(line);
  die(1);
}

void scanrot() {
  rotpos = (rotpos + 1) % 4;
  std::fputc(scan[rotpos], stdout);
  std::fputc('\b', stdout);
}

void thermometer(int64_t pos, int64_t fsize, bool last) {
  if (fsize <= 0) return;
  if (!duetodraw(last)) return;
  uint32_t percent = static_cast<uint32_t>(pos * 100 / fsize);
  uint32_t a = percent / 5;
  char line[64];
  int n = 0;
  line[n++] = '\r';
  std::fwrite(line, 1, static_cast<size_t>(n), stdout);
  if (outtty()) {
    for (uint32_t i = 0; i <= 20; ++i) putglyph(i <= a ? 0xDB : 0xB1);
  } else {
    // The common case, a file or a pipe: the exact bytes in one write to the buffer.
    char cells[21];
    for (uint32_t i = 0; i <= 20; ++i) cells[i] = static_cast<char>(i <= a ? 0xDB : 0xB1);
    std::fwrite(cells, 1, sizeof cells, stdout);
  }
  std::printf(" %3u%% ", percent);
  scanrot();
}

}  // namespace nerith
