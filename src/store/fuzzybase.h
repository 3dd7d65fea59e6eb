// Creating, opening and closing a fuzzybase.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/lock.h"
#include "store/base.h"
#include "store/openreport.h"
#include "store/record.h"

namespace nerith {

std::string mhname(const std::string& base);             // "%s.msf"
std::string bucketname(const std::string& base, int b);  // "%s.%02lx"

// Gives description line k (0 to 3) of a new fuzzybase, asked for after its
// prompt: at most 79 bytes; a zero byte ends it.
using linesource = std::function<std::string(int k)>;

// flnew: creates a new, empty fuzzybase.
// Creates the fuzzybase with base name s through fz's calls (fz.io), its four description lines from
// line, replacing one that exists; leaves every file closed and fz unopened.
// newlock, when given, gets the lock of the new master header file, taken
// before the file takes the name.
void flnew(store::base& fz, const std::string& s, const linesource& line, filelock* newlock = nullptr);

// The commit record a new fuzzybase s writes once its six files are ready
// beside their names, and removes once they have taken them.
[[nodiscard]] std::string commitname(const std::string& s);

// What finishnew found of an earlier N on the name.
enum class newstate {
  none,       // nothing: the files are as the last run left them
  completed,  // a committed N had stopped before all its files took their names; now they have
  cleared     // an N that never committed had left its new files; they are removed, the old base is whole
};

// Called by a run that holds the lock of fuzzybase s before it touches any
// of its files: completes the renames of a committed N, or removes the new
// files of one that never committed.
newstate finishnew(const std::string& s, fileio& io);

// flopen: opens a fuzzybase and makes its opening report.
// Opens the fuzzybase s into fz: loads its master header, checks the records,
// recomputes the totals and gathers the report into report (when given) as
// far as it gets, for the caller to say (sayopening). Read-write, the records the scan
// changes are written back, and the master header after them; read-only,
// nothing is written and the scan's result is the same as it would be after
// that write (its lookup indexes are built now, so that comparisons never
// change the base). Refuses damaged files before it changes any of them.
void flopen(store::base& fz, const std::string& s, mode m = mode::readwrite, openingstats* report = nullptr);

// flclose: writes a fuzzybase back and closes it.
// Writes the master header back (read-write), says "Fuzzybase closed" and
// closes all six files.
void flclose(store::base& fz);
// The same without a word: a base closed only to be opened again.
void flshut(store::base& fz);

// Checks the six files of the closed fuzzybase s as opening would, without
// writing or reporting anything: a maintenance command that rewrites bucket
// after bucket refuses a damaged base before it changes any file. Throws the
// error opening would give for the first file that fails.
void checkfiles(const std::string& s, fileio& io);

// fzbabandon: lets go of a fuzzybase without writing anything.
// Closes the files of fz without a word and without writing anything back;
// used when a run ends on an error that leaves no chance to close it in order.
void fzbabandon(store::base& fz);

// True when path names one of the six files of the open fz, by any name (the
// same device and inode): a file a command writes must never be one of them.
[[nodiscard]] bool isbasefile(const store::base& fz, const std::string& path);

// Writes the whole master header record to its file.
void mhwrite(store::base& fz);
// Brings the master header file up to date after a stored word: the four
// totals. The character tables reach the file as they are counted.
void mhsync(store::base& fz);

}  // namespace nerith
