// The opening report: what an opening found of a fuzzybase, and the words
// that tell it. The opening only gathers it; its caller says it where and
// when it chooses (the command on its terminal, the library on the console
// it was given, a reopening between maintenance passes not at all).
#pragma once

#include <cstdint>
#include <string>

#include "nerith/console.h"

namespace nerith {

// Filled as the opening goes, so that an opening that fails is reported as
// far as it got, and then its failure.
struct openingstats {
  std::string name;
  bool described = false;  // the master header was read: its description
  std::string description[4];
  int scanned = 0;       // buckets the scan has reached
  bool counted = false;  // the scan is complete: the counts below
  int32_t totalwords = 0;
  int64_t sorted = 0;
  int64_t unsorted = 0;
  int64_t marked = 0;  // marked for deletion, or counted as such
  double avefreq = 0.0;
};

// Says the report of st to out: the name and description, a "Scanning" line
// for each bucket reached, and once the scan is complete the counts and the
// advice to purge or sort.
void sayopening(console& out, const openingstats& st);

}  // namespace nerith
