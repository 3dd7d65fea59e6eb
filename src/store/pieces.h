// The records of a large base, read in pieces by a few threads at once. A
// scan that reads every record is bound by how fast memory delivers them, and
// one core draws only a part of what the memory can give: several cores
// reading different pieces finish the same scan in a fraction of the time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "store/base.h"

namespace nerith {

// A run of records of one bucket: slots lo up to (not including) hi.
struct piece {
  int32_t bucket;
  int64_t lo;
  int64_t hi;
};

// Records in a piece: a few megabytes of the files, enough that the handing
// out costs nothing beside the reading.
constexpr int64_t piecerecords = int64_t{1} << 16;

// The pieces of slots from[b] up to to[b] of each bucket b, in bucket and slot
// order; an empty range has none.
[[nodiscard]] std::vector<piece> cutpieces(const int64_t* from, const int64_t* to);

// Threads worth starting for a scan of n records: none beyond the caller's
// for a small base, where starting them would cost more than they save, and
// no more than the memory can keep busy.
[[nodiscard]] int scanthreads(int64_t n);

// Calls work(k) once for each k below n, on up to threads threads counting the
// caller's, each piece going to whichever thread is free. Returns when every
// call has returned. When the system gives fewer threads, the ones it gave
// and the caller share the work. The first exception a call throws is thrown
// again here, after the others have stopped; the remaining pieces are skipped.
void inpieces(size_t n, int threads, const std::function<void(size_t)>& work);

// Calls make(k, buf) for each k below n on helper threads, and take(k, buf)
// on the caller's thread in the order 0, 1, 2 ..., buf being the buffer of
// bytes bytes that make filled for k. Buffers are reused, so memory stays a
// few of them however many pieces there are. With no helper thread the caller
// makes each piece itself just before taking it. An exception from take, or
// the first from make, is thrown again here once the helpers have stopped.
void inorder(size_t n, int threads, size_t bytes, const std::function<void(size_t, uint8_t*)>& make,
             const std::function<void(size_t, const uint8_t*)>& take);

}  // namespace nerith
