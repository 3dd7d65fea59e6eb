// What a pass changes in an open base besides its words' records: the sums
// it keeps, the character tables it counts into and the marks on the files
// it writes. Each is the store's to change, so that the totals, the tables
// and the files agree after every store (see store/base.h).
#pragma once

#include <cstdint>

#include "store/base.h"

namespace nerith {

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
// when learning, the text's own when comparing. A learning pass that does
// not count in the file's own cells writes them through with storecells.
struct passcells {
  int32_t* single;  // 95 cells
  int32_t* pair;    // 95 x 95, row-major
};
[[nodiscard]] passcells passtables(store::base& fz, bool master);

// Whether the master header file holds a whole record, so that the master
// tables can be written through to it.
[[nodiscard]] bool tablesinfile(const store::base& fz);

// Writes the master tables as counted, single and pair, through to the
// master header file.
void storecells(store::base& fz, const int32_t* single, const int32_t* pair);

// Marks bucket b's file changed again: a record a pass stores into through
// a repeat (store/lookup.h) is then flushed at close whatever flushed it
// since the record was first stored.
void touchbucket(store::base& fz, int b);

}  // namespace nerith
