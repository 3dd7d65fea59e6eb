// Finding a word's record and adding words to the open fuzzybase.
#pragma once

#include <cstdint>

#include "store/nerith.h"

namespace nerith {

// Bucket of a word: an order-preserving hash of its first two characters.
[[nodiscard]] int32_t ahash(const char* word, int32_t div);

// Token of the record holding word, or -1. command 1 raises its masterfreq,
// 2 its currentfreq, 3 marks it deleted; each writes the record back.
[[nodiscard]] int32_t findword(const char* word, int16_t command);

// Merges e's counts into the word's record, or appends a new record; keeps the
// totals in mh and the master header file current. e carries the totals after.
int32_t addword(entry& e);

// The merge half of addword for an existing record, without the master header write.
int32_t addwrec(entry& e, int32_t token);

// Forgets the lookup indexes of the buckets (called when the fuzzybase closes).
void lookupreset();

}  // namespace nerith
