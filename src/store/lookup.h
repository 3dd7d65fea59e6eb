// Finding a word's record in an open fuzzybase: the lookup index of each
// bucket, the search of its sorted part and of its unsorted tail. Nothing
// here changes a record; the store that writes them is store/wordstore.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "store/base.h"
#include "store/layout.h"

namespace nerith {

// ahash: the bucket of a word, from its first two characters.
// An order-preserving hash of them, into div parts.
[[nodiscard]] int32_t ahash(const char* word, int32_t div);

// The token findword(word, 0) gives, for a base opened read-only, changing
// nothing: safe from any number of threads at once. word has len characters
// (at most 56); 56 bytes from it must be readable. -1 when no record holds it.
[[nodiscard]] int32_t findtoken(const store::base& fz, const char* word, size_t len);

// findtoken for each of n words (word[i] of len[i] characters, each with 56
// readable bytes), the answers in tokens: the index cells and the records
// the words need are asked for a few words ahead, so that their misses of
// the caches overlap instead of following one another. Same answers.
void findtokens(const store::base& fz, const char* const* word, const size_t* len, size_t n, int32_t* tokens);

// A word to look up: len characters (at most 56) at word, then a zero byte,
// with 56 bytes readable from word; and its key (wordkey).
struct wordquery {
  const char* word;
  size_t len;
  uint32_t key;
};

// findword(word, 0) for each of n words, the answers in tokens: for a few
// words against a long unsorted tail, whose index would cost many times more
// to build than one look at each record of it. A bucket whose index is kept
// up to date is asked through the index. The opening's prints spare most
// records a look; the tokens found are noted in its digest, as the records
// a comparison's pass will store into.
void findwords(store::base& fz, const wordquery* q, size_t n, int32_t* tokens);

// The key the lookup hashes a word of len characters (at most 56) to; 16 bytes
// from word must be readable, of which only the word's count.
[[nodiscard]] uint32_t wordkey(const char* word, size_t len);

// A hint that word (len characters, at most 56, with its key) is about to be
// looked up: brings its index cell towards the processor. Changes nothing.
void lookupahead(const store::base& fz, const char* word, size_t len, uint32_t key);

// Builds the index of every bucket for the records as they stand: the
// opening of a read-only base, whose lookups then change nothing.
void lookupprepare(store::base& fz);

// Makes room in the lookup index of bucket b of a writable base for words
// more words than it holds, for a pass about to add about as many: the
// index then need not grow step by step, rehashing all it holds each time.
// Where the memory for it cannot be had, nothing changes.
void lookupreserve(store::base& fz, int32_t b, uint64_t words);

// Forgets the lookup indexes of the buckets.
void lookupreset(store::base& fz);

// Slots a token can name in one bucket.
constexpr int32_t slotlimit = 1 << 24;

}  // namespace nerith