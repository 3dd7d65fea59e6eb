// One pass over a text file into the open fuzzybase (learning) or beside it
// (comparison).
#pragma once

#include <cstdint>
#include <string>

namespace nerith {

struct textfile;

// Opens the fuzzybase fnfzb and passes over the text fntext: masterflag 1
// learns it, 0 counts it for a comparison. The fuzzybase is left open. The
// pass runs on threads threads, on as many as it sees fit when 0, or line by
// line (passbylines) when negative.
void appendtofzb(const std::string& fnfzb, const std::string& fntext, int16_t masterflag, int threads = 0);

// The pass over the open text t (its size as tsize gives it) the plain way,
// a line at a time: count it, split it, store each token. The pass by blocks
// (passover) must change the fuzzybase and print exactly as this does.
void passbylines(textfile& t, int64_t size, const std::string& fntext, int16_t masterflag);

// Counts the characters and adjacent pairs of the line c into the master tables
// (masterflag not 0) or into curfreq.
void cfreq(const char* c, int16_t masterflag);

// Reports msg with the error number, closes the fuzzybase and ends the run.
[[noreturn]] void textfailed(const std::string& msg);

}  // namespace nerith
