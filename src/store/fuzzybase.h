// Creating, opening and closing a fuzzybase, and single-record access to its
// bucket files.
#pragma once

#include <cstdint>
#include <string>

#include "store/nerith.h"

namespace nerith {

// Creates the fuzzybase with base name s, asking for its four description
// lines on standard input; leaves every file closed.
void flnew(const std::string& s);

// Opens the fuzzybase: loads mh, checks and rewrites the records, recomputes
// the totals and prints the report. Refuses damaged files before it changes
// any of them.
void flopen(const std::string& s);

// Writes mh back, prints "Fuzzybase closed" and closes all six files.
void flclose();

// True between a successful flopen and its flclose.
[[nodiscard]] bool fzbisopen();

// Closes the files of an open fuzzybase without a word on the console; used
// when a run ends on an error that leaves no chance to close it in order.
void fzbabandon();

// --- The master header file -------------------------------------------------

// Writes the whole of mh to the master header file.
void mhwrite();
// Brings the master header file up to date with mh after a stored word: the
// totals and every table cell touched since the last write. Its cost does not
// depend on the size of the record.
void mhsync();
// Notes a cell of mh's character tables as changed, for the next mhsync.
void mhtouch(const int32_t* cell);
// Notes the n cells base[idx[0]] to base[idx[n - 1]] of one of the tables.
void mhtouch(const int32_t* base, const uint16_t* idx, size_t n);

// --- Bucket files -------------------------------------------------------------

void readheader(const mapfile& f, int32_t& rs, int32_t& ru);
void writeheader(mapfile& f, int32_t rs, int32_t ru);

// Reads slot recnum into e; a slot outside the bucket yields an all-zero record.
void eread(const mapfile& f, int32_t recnum, entry& e);
// Writes e into slot recnum (a negative slot is ignored), zeroing its word after
// the terminator, and keeps mh->highestfreq.
void ewrite(mapfile& f, int32_t recnum, entry& e);
// The number of whole slots bucket file i holds according to its length.
[[nodiscard]] int32_t getnumrec(int i);

// Why a bucket file cannot be used, or an empty string when it can: shorter
// than its header, negative counts, or counts that claim more records than the
// file holds. A file longer than its counts is fine.
[[nodiscard]] std::string bucketdamage(const mapfile& f);

// Opens bucket file name for reading and writing, refusing it when it is
// missing or damaged: the error report names the file and the run ends with
// exit code 1.
void openbucket(mapfile& f, const std::string& name);

}  // namespace nerith
