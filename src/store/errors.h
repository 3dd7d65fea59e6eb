// The one module that words the failures of the core. Each becomes a
// nerith::error carrying the text nerith prints and the code it ends with;
// nothing is printed here. The main of the program prints it, a library
// caller catches it.
#pragma once

#include <cstdint>
#include <string>

#include "nerith/error.h"

namespace nerith {

// A line for the error stream, without the system's error text.
[[nodiscard]] error plainerror(int code, const std::string& msg);
// The message, ": " and the system's text for the current errno.
[[nodiscard]] error syserror(int code, const std::string& msg);

[[noreturn]] void fail(int code, const std::string& msg);
[[noreturn]] void failsys(int code, const std::string& msg);
// Text the program shows on standard output as it stands, then ends.
[[noreturn]] void failout(int code, const std::string& text);

// "ERROR WRITING FUZZYBASE [name]: <errno text>"
[[noreturn]] void writefailed(const std::string& name);
// "ERROR ACCESSING FUZZYBASE [name]:: <errno text>"
[[noreturn]] void accessfailed(const std::string& name);
// A wait for the lock of the master header file path, cut short by a time-out.
[[noreturn]] void lockwaitended(const std::string& path);
// The master header file cannot be opened.
[[noreturn]] void headerfailed(const std::string& name);
// A new base whose files are whole on disk, but not all under their names:
// the failure e that stopped the renaming, and that the next run finishes it.
[[nodiscard]] error placingfailed(const error& e);
// The commit record marker of base s names file, which is none of the base's.
[[noreturn]] void strangecommit(const std::string& s, const std::string& marker, const std::string& file);
// The new file of an earlier N on base s could not take its name; errno says why.
[[noreturn]] void halfreplaced(const std::string& s, const std::string& newfile);
// "ERROR: FUZZYBASE FILE [name] IS DAMAGED: why"
[[noreturn]] void damaged(const std::string& name, const std::string& why);
// Why a bucket file is damaged: shorter than its header, negative record
// counts, or counts that claim more records than the file holds.
[[nodiscard]] std::string bucketshortreason(uint64_t length);
[[nodiscard]] std::string bucketnegativereason(int32_t sorted, int32_t unsorted);
[[nodiscard]] std::string bucketoverclaimreason(int64_t claimed, int64_t held);
// damaged for a master header file of length bytes, too short to hold a header.
[[noreturn]] void headertooshort(const std::string& name, uint64_t length);

// "ERROR: COUNT OVERFLOW: what would pass 2147483647"
[[nodiscard]] error overflowerror(const std::string& what);
[[noreturn]] void countoverflow(const std::string& what);
// A new word whose slot a token could not name.
[[nodiscard]] error bucketfullerror(const std::string& path, int64_t records, int32_t slotlimit);

// An operation that would write, asked of a fuzzybase opened read-only.
[[noreturn]] void readonlyrefused(const std::string& name, const std::string& what);
// An operation asked of a fuzzybase that has been closed.
[[noreturn]] void closedrefused(const std::string& name);
// An operation asked of a library object whose fuzzybase was moved to another.
[[noreturn]] void movedrefused();
// A base name that is empty or ends in a slash: its files would be hidden
// ones such as ".msf".
[[noreturn]] void emptyname();
// A second opening of a fuzzybase the process holds already in a way the
// two cannot share (only read-only openings share).
[[noreturn]] void alreadyopen(const std::string& name);
// A read-only opening that finds what an unfinished N left: it cannot
// complete it without writing.
[[noreturn]] void unfinishednew(const std::string& name, const std::string& record);
// A base opened for writing, used in a process forked from the one that
// opened it.
[[noreturn]] void forkedrefused(const std::string& name, long owner);

// A text to learn or compare: not to be opened, not to be read, no memory.
[[noreturn]] void textopenfailed();
[[noreturn]] void textreadfailed(const std::string& name);
// A text that held size bytes when opened, of which only pos could be read.
[[noreturn]] void textchanged(const std::string& name, int64_t size, int64_t pos);
// What a pass writes to the console, and goes on, for a line of more tokens
// than it takes: first is the line up to its first token.
[[nodiscard]] std::string toomanywords(const std::string& first);
// What a run says at its end of the lines a pass shortened: lines cut at 512
// characters or 400 tokens, or ended early by a zero byte, and the chars
// they lost, which were not what ("learnt", "compared"). No line end.
[[nodiscard]] std::string cutnote(int64_t lines, int64_t chars, const std::string& what);
[[nodiscard]] std::string zerobytenote(int64_t lines, int64_t chars, const std::string& what);
[[noreturn]] void nomemory();
[[nodiscard]] error nomemoryerror();
// No memory for the program's own state, before anything else is done.
[[nodiscard]] error startupnomemory();
// Standard output lost bytes (a full disk, a closed pipe); errno says why.
[[nodiscard]] error stdoutwritefailed();
// A thread the system would not start; err: its error number.
[[noreturn]] void nothread(int err);

// The comparison file of G.
[[noreturn]] void setopenfailed();
[[noreturn]] void setwritefailed(const std::string& name);
// The comparison file named is one of the fuzzybase's own files.
[[noreturn]] void setisbasefile(const std::string& name);
// G given more than one text.
[[noreturn]] void comparesonetext();

// The blocks file nerith-rank appends to, as G's comparison file is worded,
// with the path and err, the system's error number, for the caller to show.
[[nodiscard]] error blocksopenerror(const std::string& path, int err);
[[nodiscard]] error blockswriteerror(const std::string& path, int err);
// The blocks file named is a file of the fuzzybase base.
[[nodiscard]] error blocksisbasefile(const std::string& path, const std::string& base);
// A text nerith-rank could not rank, said as the ranking says it (not as
// learning does): "cannot read the text [name]: why", why the system's text
// for sys, or else the first line of what.
[[nodiscard]] std::string textunranked(const std::string& text, const std::string& what, int sys);

// The export file of O.
[[noreturn]] void sdfownfile(const std::string& name);
[[noreturn]] void sdfcreatefailed();
[[noreturn]] void sdfwritefailed(const std::string& name);

// The temporary file a bucket is rebuilt in.
[[noreturn]] void tempcreatefailed(const std::string& name);
[[noreturn]] void tempreplacefailed(const std::string& bucket, const std::string& temp);

// Shown on standard output: a percentage below zero for D; a pivot copy of
// the sort that found no memory.
[[noreturn]] void negativepercentage();
[[noreturn]] void sortoutofmemory();

}  // namespace nerith
