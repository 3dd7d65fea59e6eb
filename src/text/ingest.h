// One pass over a text file into the open fuzzybase (learning) or beside it
// (comparison).
#pragma once

#include <cstdint>
#include <string>

namespace nerith {

// Opens the fuzzybase fnfzb and passes over the text fntext: masterflag 1
// learns it, 0 counts it for a comparison. The fuzzybase is left open.
void appendtofzb(const std::string& fnfzb, const std::string& fntext, int16_t masterflag);

// Counts the characters and adjacent pairs of the line c into the master tables
// (masterflag not 0) or into curfreq.
void cfreq(const char* c, int16_t masterflag);

}  // namespace nerith
