// The order the bucket sort's quicksort leaves the records of a bucket in,
// worked out without moving them: the same quicksort, the same comparisons
// of the same slots and the same exchanges in the same order, made on an
// array of small items that stand for the records. Each item carries its
// record's first eight bytes, which decide most comparisons without a look at
// the record, and the slot the record came from; an exchange moves sixteen
// bytes in memory instead of two records in a mapped file. The records are
// then written once, in their new order.
#pragma once

#include <cstdint>
#include <vector>

#include "maint/qsort.h"

namespace nerith {

struct sortorder {
  std::vector<int32_t> from;   // from[k]: the slot whose record ends in slot k
  std::vector<uint8_t> moved;  // moved[k]: an exchange wrote slot k (its record is then cleaned)
};

// Runs the quicksort over the n records of 66 bytes at recs (slot 0 first),
// the words compared as the bucket sort compares them; st as quicksort's,
// told when the exchange sort takes over.
//
// The two parts a partition leaves are sorted on threads of their own (up
// to threads at once, 0 for as many as the process may use up to eight)
// where both hold at least splitfrom items: they share no item, and each is
// partitioned exactly as the quicksort on one thread partitions it, so the
// order and the slots exchanged are the same. Only the nesting limit joins
// them: one thread's run trips it at the first call too deep in the order it
// makes them, which the parts on threads do not keep, so a sort on threads
// that meets a call too deep starts again on one thread.
[[nodiscard]] sortorder sortrecords(const uint8_t* recs, int32_t n, sortstate& st, int threads = 0,
                                    int32_t splitfrom = 1 << 15);

}  // namespace nerith
