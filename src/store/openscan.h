// The opening's look at every record: the totals the master header is
// rebuilt from, and the records whose current count or mark must be put
// right before the base is used.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "store/base.h"
#include "store/digest.h"
#include "store/pieces.h"

namespace nerith {

struct openscan {
  int64_t records = 0;    // in the buckets scanned
  int64_t mastersum = 0;  // of their master counts, wide: a damaged base may pass 32 bits
  int64_t marked = 0;     // marked for deletion, or counted as such (a master count of 0 or less)
  int32_t highest = 0;    // the largest master count, 0 for none above it
  std::vector<piece> pieces;
  std::vector<uint8_t> rewrite;          // by piece: some record in it must be written
  std::shared_ptr<recorddigest> digest;  // when asked for
};

// Reads every record of the buckets marked usable (the others count as
// empty), changing nothing: safe before anything is known to be sound. With
// digest, also makes the digest of every record as the opening will leave it
// (its sums are the opener's to fill in).
[[nodiscard]] openscan scanrecords(const store::base& fz, const bool* usable, bool digest);

// Writes back, in slot order, each record of bucket b that the opening puts
// right: a current count other than 0 becomes 0, and a master count of 0 or
// less marks the record. The scan must have been made of this bucket as it
// stands.
void rewriterecords(store::base& fz, const openscan& scan, int b);

}  // namespace nerith
