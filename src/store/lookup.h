// Finding a word's record and adding words to the open fuzzybase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "store/nerith.h"

namespace nerith {

// Bucket of a word: an order-preserving hash of its first two characters.
[[nodiscard]] int32_t ahash(const char* word, int32_t div);

// Token of the record holding word, or -1. command 1 raises its masterfreq,
// 2 its currentfreq, 3 marks it deleted; each writes the record back.
[[nodiscard]] int32_t findword(const char* word, int16_t command);

// Merges e's counts into the word's record, or appends a new record; keeps the
// totals in mh and the master header file current. e carries the totals after.
// A count that would pass the 32-bit range, or a new word whose slot would not
// fit in a token, ends the run before anything is changed.
int32_t addword(entry& e);
// The same for a caller that knows the length of e.word, which is at most 56
// and ends at a zero byte.
int32_t addword(entry& e, size_t len);
// The same again for a caller that also has the word's key (wordkey) and whose
// e.word is zero after its terminator, as setword leaves it.
int32_t addword(entry& e, size_t len, uint32_t key);

// The key the lookup hashes a word of len characters (at most 56) to; 16 bytes
// from word must be readable, of which only the word's count.
[[nodiscard]] uint32_t wordkey(const char* word, size_t len);

// A hint that word (len characters, at most 56, with its key) is about to be
// looked up: brings its index cell towards the processor. Changes nothing.
void lookupahead(const char* word, size_t len, uint32_t key);

// Another occurrence of a word that addword stored in this open of the
// fuzzybase, whose token it gave: what addword would do with an entry of the
// word with these counts and flag 0, without the lookup. addword left the
// record's word as ewrite stores it, so only the counts and the flag change.
void addagain(int32_t token, int32_t masterfreq, int32_t currentfreq);

// The merge half of addword for an existing record, without the master header write.
int32_t addwrec(entry& e, int32_t token);

// Forgets the lookup indexes of the buckets (called when the fuzzybase closes).
void lookupreset();

// Told by ewrite before it overwrites slot recnum of f, whose stored bytes are
// at old, with word: a bucket whose index knows that slot forgets its index if
// the word there changes.
void lookupnote(const mapfile& f, int32_t recnum, const uint8_t* old, const char* word);

// Ends the run on a count that would pass 2147483647: "ERROR: COUNT OVERFLOW:
// " and what, on the error stream, then exit code 1.
[[noreturn]] void countoverflow(const std::string& what);

}  // namespace nerith
