/*
 * Words the failures of the fuzzybase code and turns them into error objects. Some functions
 * throw, others return the error or only its text for the caller to use. The throwing ones end in
 * fail, for causes the program found itself, or in failsys, which adds the system's reason for the
 * current errno; a few build the error directly. Whoever calls a function that ends in failsys
 * must therefore do so before anything else changes errno, or set errno first.
 */
#include "store/errors.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "store/layout.h"

namespace nerith {

error plainerror(int code, const std::string& msg) { return error(code, msg, 0); }

// errno is read before any text is put together here, since strerror or an allocation may change
// it. The number stays in the error beside the text, so that sys() still gives the cause.
error syserror(int code, const std::string& msg) {
  const int err = errno;
  return error(code, msg + ": " + std::strerror(err), err);
}

void fail(int code, const std::string& msg) { throw plainerror(code, msg); }

void failsys(int code, const std::string& msg) { throw syserror(code, msg); }

void failout(int code, const std::string& text) { throw error(code, text, 0, error::stream::out); }

void writefailed(const std::string& name) { failsys(1, "ERROR WRITING FUZZYBASE [" + name + "]"); }

// errno must hold the cause on entry. A caller that found the cause itself sets it first, as flnew
// does with the result of unplaceable: a directory in the way of a bucket gives EISDIR.
void accessfailed(const std::string& name) { failsys(1, "ERROR ACCESSING FUZZYBASE [" + name + "]:"); }

void headerfailed(const std::string& name) {
  failsys(1, "ERROR ACCESSING FUZZYBASE MASTER HEADER [" + name + "] FILE\n");
}

void damaged(const std::string& name, const std::string& why) {
  fail(1, "ERROR: FUZZYBASE FILE [" + name + "] IS DAMAGED: " + why);
}

// This and the next two return only the reason, worded to follow the colon in the message of
// damaged.
std::string bucketshortreason(uint64_t length) {
  return "it is " + std::to_string(length) + " bytes long, shorter than its 8-byte header";
}

std::string bucketnegativereason(int32_t sorted, int32_t unsorted) {
  return "its record counts " + std::to_string(sorted) + " and " + std::to_string(unsorted) + " are negative";
}

// claimed has 64 bits because two int32_t record counts can add up to more than 2147483647.
std::string bucketoverclaimreason(int64_t claimed, int64_t held) {
  return "its counts claim " + std::to_string(claimed) + " records, it holds " + std::to_string(held);
}

void headertooshort(const std::string& name, uint64_t length) {
  damaged(name, "it is " + std::to_string(length) + " bytes long, a master header is " + std::to_string(mhsize));
}

// what is a noun phrase that opens the clause: "a character count" gives "a character count would
// pass 2147483647".
error overflowerror(const std::string& what) {
  return plainerror(1, "ERROR: COUNT OVERFLOW: " + what + " would pass 2147483647");
}

void countoverflow(const std::string& what) { throw overflowerror(what); }

// Slots are numbered from 0, so the last one a token can name is slotlimit - 1: a limit of
// 16777216 prints 16777215.
error bucketfullerror(const std::string& path, int64_t records, int32_t slotlimit) {
  return plainerror(1, "ERROR: BUCKET FULL: [" + path + "] holds " + std::to_string(records) +
                           " records; a new word would take a slot beyond the " + std::to_string(slotlimit - 1) +
                           " a token can name");
}

// what names the refused action as a subject, such as the "counting characters" of mastertables.
void readonlyrefused(const std::string& name, const std::string& what) {
  fail(1, "ERROR: FUZZYBASE [" + name + "] IS OPEN READ-ONLY: " + what + " would write to it");
}

void closedrefused(const std::string& name) { fail(1, "ERROR: FUZZYBASE [" + name + "] IS CLOSED"); }

void movedrefused() { fail(1, "ERROR: FUZZYBASE IS CLOSED: this object's fuzzybase was moved to another"); }

void emptyname() {
  fail(1, "ERROR: NO FUZZYBASE NAME: the name is empty or ends in '/', which would make hidden files such as .msf");
}

void alreadyopen(const std::string& name) {
  fail(1, "ERROR: FUZZYBASE [" + name +
              "] IS ALREADY OPEN IN THIS PROCESS: close it before opening it again "
              "(only read-only openings of one base go together)");
}

void unfinishednew(const std::string& name, const std::string& record) {
  fail(1, "ERROR: FUZZYBASE [" + name + "] WAS LEFT BY AN UNFINISHED N (its commit record [" + record +
              "] is still there): a read-only opening cannot complete it. Run nerith O " + name +
              " /dev/null, which completes or clears it, then open it again");
}

void forkedrefused(const std::string& name, long owner) {
  fail(1, "ERROR: FUZZYBASE [" + name + "] IS OPEN FOR WRITING IN PROCESS " + std::to_string(owner) +
              ", NOT THIS ONE: a process forked from it cannot use it (a base opened read-only can be)");
}

// errno must still be that of the failed opening. Lack of memory is told as such and not as a
// fault of the text file; nomemory throws, so the second message is not reached then.
void textopenfailed() {
  if (errno == ENOMEM) nomemory();
  failsys(1, "I couldn't open the text file you asked me to add to the fuzzybase\n");
}

void textreadfailed(const std::string& name) { failsys(1, "I couldn't read the text file [" + name + "]"); }

// The text gives no system reason, but EWOULDBLOCK goes with the error, so sys() tells an ended
// wait from other failures.
void lockwaitended(const std::string& path) {
  throw error(1, "Gave up waiting for another run on " + path + " to finish", EWOULDBLOCK);
}

// newfiles::place throws this for a failure after the commit record is on disk. The code and the
// system number of the first error are kept; only the text grows.
error placingfailed(const error& e) {
  // The system's error number stays with the message that gives its reason.
  return error(e.code(),
               std::string(e.what()) +
                   "\nThe new fuzzybase is whole on disk; the next run on it "
                   "puts the rest of its files in place.",
               e.sys());
}

// finishnew calls this before it renames or removes anything, which is why the message can say
// that nothing was changed.
void strangecommit(const std::string& s, const std::string& marker, const std::string& file) {
  fail(1, "ERROR: FUZZYBASE [" + s + "]: the commit record [" + marker + "] names [" + file +
              "], no file of this fuzzybase; nothing was changed. Remove the record if no N of yours left it");
}

// finishnew calls this when a rename fails. The commit record is still in place then, so the next
// run finds it and goes on with the files not yet renamed.
void halfreplaced(const std::string& s, const std::string& newfile) {
  failsys(1, "ERROR: FUZZYBASE [" + s + "] IS HALF REPLACED: the new file [" + newfile +
                 "] of an earlier N could not take its name; the next run on it tries again");
}

void textchanged(const std::string& name, int64_t size, int64_t pos) {
  fail(1, "The text file [" + name + "] changed while it was read: it held " + std::to_string(size) +
              " bytes when opened, " + std::to_string(pos) + " could be read");
}

// errno is set here because an allocation failure reported as an exception need not have set it.
error nomemoryerror() {
  errno = ENOMEM;
  return syserror(1, "Not enough memory for operation");
}

// Code 2 tells a failure at the start from the code 1 of nomemoryerror.
error startupnomemory() {
  errno = ENOMEM;
  return syserror(2, "Not enough memory to start up.");
}

error stdoutwritefailed() { return syserror(1, "ERROR WRITING STANDARD OUTPUT"); }

void nomemory() { throw nomemoryerror(); }

// Thread creation hands back its error number instead of setting errno, so it comes in as err and
// is put where failsys looks for it.
void nothread(int err) {
  errno = err;
  failsys(1, "I couldn't start a thread for the operation");
}

void setopenfailed() { failsys(1, "I couldn't append/create the fuzzy set file"); }

void setwritefailed(const std::string& name) { failsys(1, "I couldn't write the fuzzy set file [" + name + "]"); }

void setisbasefile(const std::string& name) {
  fail(1, "I couldn't append/create the fuzzy set file: [" + name + "] is a file of the fuzzybase");
}

std::string toomanywords(const std::string& first) {
  return "ERROR: Too many words in line:\n" + first + "\nSome text was ignored";
}

namespace {

// Only a count of exactly 1 takes the singular, and each count decides for itself: 1 line and 3
// characters give "1 line was" and "3 characters were not", and 0 takes the plural.
std::string linesnote(int64_t lines, const char* how, int64_t chars, const std::string& what) {
  return std::to_string(lines) + (lines == 1 ? " line was " : " lines were ") + how + ": " + std::to_string(chars) +
         (chars == 1 ? " character was not " : " characters were not ") + what + ".";
}

}  // namespace

std::string cutnote(int64_t lines, int64_t chars, const std::string& what) {
  return linesnote(lines, "cut at 512 characters or 400 tokens", chars, what);
}

std::string zerobytenote(int64_t lines, int64_t chars, const std::string& what) {
  return linesnote(lines, "ended early by a zero byte", chars, what);
}

// The cause comes in as err, not from errno, and travels only as the number: the text does not
// spell it out. The error is returned, so the caller decides when to throw it.
error blocksopenerror(const std::string& path, int err) {
  return error(1, "I couldn't append/create the fuzzy set file " + path, err);
}

error blockswriteerror(const std::string& path, int err) {
  return error(1, "I couldn't write the fuzzy set file " + path, err);
}

error blocksisbasefile(const std::string& path, const std::string& base) {
  return plainerror(1, "I couldn't append/create the fuzzy set file: [" + path + "] is a file of the fuzzybase " + base);
}

// A nonzero sys gives the system's wording for that number; with 0 the first line of what is the
// reason. When what has no newline, find returns npos and substr keeps the whole text.
std::string textunranked(const std::string& text, const std::string& what, int sys) {
  const std::string why = sys ? std::generic_category().message(sys) : what.substr(0, what.find('\n'));
  return "cannot read the text [" + text + "]: " + why;
}

void comparesonetext() {
  fail(1,
       "G compares one text: nerith G fuzzybase textfile comparisonfile. To compare many texts "
       "with fuzzybases, use nerith-rank.");
}

void sdfownfile(const std::string& name) {
  fail(1, "I couldn't create the sdf file: [" + name + "] is a file of the fuzzybase");
}

void sdfcreatefailed() { failsys(1, "I couldn't create the sdf file"); }

void sdfwritefailed(const std::string& name) { failsys(1, "I couldn't write the sdf file [" + name + "]"); }

void tempcreatefailed(const std::string& name) { failsys(1, "ERROR ACCESSING TEMP FUZZYBASE [" + name + "]:"); }

void tempreplacefailed(const std::string& bucket, const std::string& temp) {
  failsys(1, "ERROR REPLACING FUZZYBASE [" + bucket + "] WITH [" + temp + "]");
}

void negativepercentage() { failout(1, "I can't use negative percentages"); }

// Code 5 and the output stream set this apart from nomemory, which throws code 1 with the system's
// reason.
void sortoutofmemory() { failout(5, "OUT OF MEMORY!\n"); }

}  // namespace nerith
