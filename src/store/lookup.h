// Finding a word's record and adding words to an open fuzzybase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "store/base.h"
#include "store/layout.h"

namespace nerith {

// Bucket of a word: an order-preserving hash of its first two characters.
[[nodiscard]] int32_t ahash(const char* word, int32_t div);

// Token of the record holding word, or -1. command 1 raises its masterfreq,
// 2 its currentfreq, 3 marks it deleted; each writes the record back (and
// is refused on a base opened read-only).
[[nodiscard]] int32_t findword(store::base& fz, const char* word, int16_t command);

// The token findword(word, 0) gives, for a base opened read-only, changing
// nothing: safe from any number of threads at once. word has len characters
// (at most 56); 56 bytes from it must be readable. -1 when no record holds it.
[[nodiscard]] int32_t findtoken(const store::base& fz, const char* word, size_t len);

// Merges e's counts into the word's record, or appends a new record; keeps
// the totals in the master header and its file current. e.word holds len
// characters (at most 56), zero after them as setword leaves it, and key is
// wordkey of it. e carries the record's counts after. A count that would pass
// the 32-bit range, or a new word whose slot would not fit in a token, is
// refused before anything is changed.
int32_t addword(store::base& fz, entry& e, size_t len, uint32_t key);

// The key the lookup hashes a word of len characters (at most 56) to; 16 bytes
// from word must be readable, of which only the word's count.
[[nodiscard]] uint32_t wordkey(const char* word, size_t len);

// A hint that word (len characters, at most 56, with its key) is about to be
// looked up: brings its index cell towards the processor. Changes nothing.
void lookupahead(const store::base& fz, const char* word, size_t len, uint32_t key);

// Builds the index of every bucket for the records as they stand: the
// opening of a read-only base, whose lookups then change nothing.
void lookupprepare(store::base& fz);

// Forgets the lookup indexes of the buckets.
void lookupreset(store::base& fz);

// Slots a token can name in one bucket.
constexpr int32_t slotlimit = 1 << 24;

}  // namespace nerith
