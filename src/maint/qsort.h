// An in-place quicksort over items it never holds: it reaches them only by
// number through four callbacks, so they can stay in a file on disk. The
// pivot is a copy, and a guard on the nesting depth hands a hostile order over
// to a plain exchange sort instead of letting the stack grow without bound.
#pragma once

#include <cstdint>

#include "nerith/console.h"

namespace nerith {

// Returns a new heap block (std::malloc) holding a copy of the item, for use
// as a pivot; the sort releases it with std::free.
using getitem_fn = void* (*)(void* item, int32_t index);
// Negative, 0 or positive as item a sorts before, equal to or after item b.
using cmpitem_fn = int16_t (*)(void* item, int32_t a, int32_t b);
// The same order between item a and a copy made by getitem.
using cmpitem2_fn = int16_t (*)(void* item, int32_t a, const void* pivot);
// Exchanges items a and b; a may equal b and the items then stay as they are.
using swapitem_fn = void (*)(void* item, int32_t a, int32_t b);

// Shared by all nested calls of one sort and reset when it starts: the number
// of active levels, and whether the depth guard tripped (and the exchange
// sort therefore finished the job).
struct sortstate {
  int32_t recursive = 0;
  int16_t stackoverflow = 0;
  console* out = nullptr;  // told when the exchange sort takes over
};

// Sorts items 0 to count - 1 into ascending order. Every callback gets item
// unchanged as its first argument. A count below 1 calls nothing. Each sort
// keeps its own state (in *state when given, for a caller that watches it),
// so sorts may run side by side. A callback may throw: the pivot copies are
// released and the items are left a permutation of what they were.
void quicksort(void* item, int32_t count, getitem_fn getitem, cmpitem_fn cmpitem, cmpitem2_fn cmpitem2,
               swapitem_fn swapitem, sortstate* state = nullptr);

}  // namespace nerith
