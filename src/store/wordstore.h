// The word store: every way a word's occurrence is stored in an open
// fuzzybase, and what a pass changes beside the records (the sums it keeps,
// the character tables it counts into, the marks on the files it writes).
// Each store keeps the master header's totals and highestfreq, the bucket's
// header, its word-change count and the digest's trust right, and the
// lookup index current (see store/base.h and store/digest.h); the files of
// this store are the only code outside the opening that changes them.
#pragma once

#include <cstdint>

#include "store/base.h"
#include "store/layout.h"
#include "store/lookup.h"

namespace nerith {

// findword: finds a word, and counts it or marks it as command says.
// Token of the record holding word, or -1. command 1 raises its masterfreq,
// 2 its currentfreq, 3 marks it deleted; each writes the record back (and
// is refused on a base opened read-only).
[[nodiscard]] int32_t findword(store::base& fz, const char* word, int16_t command);

// addword: stores one occurrence of a word, into its record or a new one.
// Merges e's counts into the word's record, or appends a new record; keeps
// the totals in the master header and its file current. e.word holds len
// characters (at most 56), zero after them as setword leaves it, and key is
// wordkey of it. e carries the record's counts after. A count that would pass
// the 32-bit range, or a new word whose slot would not fit in a token, is
// refused before anything is changed.
int32_t addword(store::base& fz, entry& e, size_t len, uint32_t key);

// addword for a word that findwords found at token, and for one it found in
// no record, with nothing changed since: the same stores, without the index.
int32_t addfound(store::base& fz, entry& e, int32_t token);
int32_t addnew(store::base& fz, entry& e, size_t len, uint32_t key);

// Room for the words of q (n of them, distinct, as findwords was asked) that
// findwords found in no record: each will take one record after the last of
// its bucket, so each bucket file is given at once the length it will have,
// and a text of a few words neither reserves ahead nor cuts back at close.
// Only a head start: a bucket whose room cannot be had now gets it word by
// word, as without it.
void reservenew(store::base& fz, const wordquery* q, size_t n, const int32_t* tokens);

// Another occurrence of a word that addword stored in this open of fz, whose
// token it gave: what addword would do with an entry of the word with these
// counts and flag 0, without the lookup. addword left the record's word as
// ewrite stores it, so only the counts and the flag change.
void addagain(store::base& fz, int32_t token, int32_t masterfreq, int32_t currentfreq);

// A hint that the record token names is about to be stored again: brings its
// counts towards the processor, and with word its word too. Changes nothing.
inline void recordahead(const store::base& fz, int32_t token, bool word = false) {
#if defined(__GNUC__)
  const uint8_t* base = fz.bucketfile(static_cast<int>(static_cast<uint32_t>(token) >> 24)).base;
  const uint8_t* p = base + slotoffset(token & 0x00FFFFFF);
  if (word) __builtin_prefetch(p, 1);
  __builtin_prefetch(p + at_masterfreq, 1);
#endif
}

// Where a pass stores the repeats of a word in a block of its text: its
// record, by its byte offset in its bucket's file (an offset stays true when
// the file is mapped again), with the counts the record held before the
// block's occurrences of the word (or, for a pass that numbers no
// occurrences, as they stand).
struct repeat {
  uint32_t at = 0;  // offset of the record; 0: the word has no record yet
  // The count the pass raises: master when learning, current when comparing.
  // A repeat without a record must hold the largest count, as it does when
  // made, so that its word stops a run of repeats at the test of the count.
  int32_t count = std::numeric_limits<int32_t>::max();
  int32_t masterfreq = 0;  // the record's master count
  uint8_t bucket = 0;
};
static_assert(sizeof(repeat) == 16);

// The repeat of the record token names in this open, for a pass that learns
// (master) or compares.
[[nodiscard]] repeat repeatof(const store::base& fz, int32_t token, bool master);

// repeatof for a record the pass stored when the record holds the word of
// len characters at word (56 bytes from it readable, a zero byte after the
// word): for a pass that remembers its tokens by key only. False, r as it
// was, when the record holds another word.
[[nodiscard]] bool repeatfor(const store::base& fz, int32_t token, const char* word, size_t len, bool master,
                             repeat& r);

// addagain for a pass that learns (master: counts 1, 0) or compares (0, 1),
// for the words ids[0 ..] while r[id] names a record, up to n of them, where
// occ[i] says which occurrence of its word in the block ids[i] is (1 for the
// first): the record's count becomes r[id].count + occ[i]. Without occ, each
// token raises r[id].count by one and r keeps it (a pass that numbers no
// occurrences ahead: it then waits on the store of the token before). A comparison's
// word also raises the current sum, as the pass raises it. The number
// taken: the first word without a record stops the run. The words of r must
// name distinct records, each stored by the pass with a clear flag when it
// got its token (so that their files are marked changed already, and their
// flags need no store). Each token's count is known before the run, so no
// token waits for the store of the one before it of the same word.
size_t addrepeats(store::base& fz, const uint32_t* ids, const uint32_t* occ, size_t n, repeat* r, bool master);

// Starts a pass over a text: refused on a base opened read-only; the current
// sum starts at zero.
void beginpass(store::base& fz, bool master);

// What an opening sets in the master header before a pass: the average of
// the counts it found. Learning texts one after the other in one opening
// sets it before each as the run of each would.
void asreopened(store::base& fz);

// An occurrence of a word of the text under comparison raises the current
// sum before its store (refused at the 32-bit limit); a store that is
// refused takes it back out.
void raisecurrentsum(store::base& fz);
void lowercurrentsum(store::base& fz);

// The character tables a pass counts into: the master tables of the base
// when learning (which a pass counts through store/chartables.h, the owner
// of their copy in the file), the text's own when comparing.
struct passcells {
  int32_t* single;  // 95 cells
  int32_t* pair;    // 95 x 95, row-major
};
[[nodiscard]] passcells passtables(store::base& fz, bool master);

// Marks bucket b's file changed again: a record a pass stores into through
// a repeat (store/lookup.h) is then flushed at close whatever flushed it
// since the record was first stored.
void touchbucket(store::base& fz, int b);

}  // namespace nerith
