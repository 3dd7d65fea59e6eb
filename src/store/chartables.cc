/*
 * Counts a text's characters and pairs into a base's tables and keeps the header in memory and the
 * mapped header file in step. Early lines, and those near the cell limit, go straight to the cells
 * through addline; the others gather by bytes in a rawcounts, which flush folds to slots and adds.
 * On a little-endian host the cells are the mapped file's and the destructor copies them to the
 * header; otherwise they are the header's, and put32 carries them to the file.
 */
#include "store/chartables.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "store/coding.h"
#include "store/errors.h"
#include "store/held.h"
#include "store/layout.h"

namespace nerith {

void charoverflow(charfit f) {
  countoverflow(f == charfit::character ? "a character count" : "a character-pair count");
}

void countcells(const uint8_t* line, int32_t* single, int32_t* pair) {
  const charfit fit = addline(line, std::strlen(reinterpret_cast<const char*>(line)), single, pair);
  if (fit != charfit::fits) charoverflow(fit);
}

void countmaster(store::base& fz, const uint8_t* line) {
  mastertables tables(fz);
  tables.count(line, std::strlen(reinterpret_cast<const char*>(line)));
}

mastertables::mastertables(store::base& fz)
    : fz_(fz), single_(store::held(fz).mh.cfreq), pair_(&store::held(fz).mh.tfreq[0][0]) {
  if (fz.readonly) readonlyrefused(fz.name, "counting characters");
  store::fields& f = store::held(fz);
  // Without a mapped header of full length both inplace_ and file_ stay unset, so the pass counts
  // into the header in memory alone and store() does nothing.
  if (!f.header.base || f.header.length < static_cast<uint64_t>(mhsize)) return;
  uint8_t* file = f.header.base;
  mmarkdirty(f.header);
  if constexpr (std::endian::native == std::endian::little) {
    static_assert(at_cfreq % 4 == 0 && at_tfreq % 4 == 0);
    // The file's cells start as the header's; they differ only in a file
    // whose tables were never written.
    if (std::memcmp(file + at_cfreq, f.mh.cfreq, sizeof f.mh.cfreq) != 0)
      std::memcpy(file + at_cfreq, f.mh.cfreq, sizeof f.mh.cfreq);
    if (std::memcmp(file + at_tfreq, f.mh.tfreq, sizeof f.mh.tfreq) != 0)
      std::memcpy(file + at_tfreq, f.mh.tfreq, sizeof f.mh.tfreq);
    single_ = reinterpret_cast<int32_t*>(file + at_cfreq);
    pair_ = reinterpret_cast<int32_t*>(file + at_tfreq);
    inplace_ = true;
  } else {
    file_ = file;
  }
}

// The flush must come first, or the copy to the header would miss the last batch. Both also run
// when a refusal unwinds the pass.
mastertables::~mastertables() {
  flush();
  if (!inplace_) return;
  store::fields& f = store::held(fz_);
  std::memcpy(f.mh.cfreq, single_, sizeof f.mh.cfreq);
  std::memcpy(f.mh.tfreq, pair_, sizeof f.mh.tfreq);
}

void mastertables::count(const uint8_t* line, size_t len) {
  constexpr int64_t countmax = std::numeric_limits<int32_t>::max();
  if (counted_ < batchchars) {
    counted_ += static_cast<int64_t>(len);
  } else if (!exact_) {
    if (!batch_) {
      batch_ = std::make_unique<rawcounts>();
      clearraw(*batch_);
      folded_ = std::make_unique<charcounts>();
      clearcounts(*folded_);
      int32_t high = 0;
      for (int s = 0; s < nchars; ++s) high = std::max(high, single_[s]);
      for (int q = 0; q < nchars * nchars; ++q) high = std::max(high, pair_[q]);
      high_ = high;
    }
    // A line raises no cell by more than its length, so high_ bounds them all without a look at
    // any. With high_ at 2147483000 a line of 600 is batched; a further one of 100 could reach
    // 2147483700 and is counted exactly.
    if (high_ + static_cast<int64_t>(len) <= countmax) {
      countraw(*batch_, line, len);
      high_ += static_cast<int64_t>(len);
      if (batch_->chars >= static_cast<uint64_t>(batchchars)) flush();
      return;
    }
    // The batch must be in the tables before addline tests them, or the test would miss counts
    // still held aside.
    flush();
    exact_ = true;
  }
  const charfit fit = addline(line, len, single_, pair_);
  if (fit != charfit::fits) charoverflow(fit);
  if (!file_) return;
  // Only the line's cells changed.
  for (size_t k = 0; k < len; ++k) {
    const uint32_t s = slots.s[line[k]];
    put32(file_ + at_cfreq + 4 * s, single_[s]);
    if (k + 1 < len) {
      const uint32_t q = s * nchars + slots.s[line[k + 1]];
      put32(file_ + at_tfreq + 4 * q, pair_[q]);
    }
  }
}

void mastertables::flush() {
  if (!batch_ || batch_->chars == 0) return;
  foldraw(*batch_, *folded_);
  addcountsfit(*folded_, single_, pair_);
  clearcounts(*folded_);
  store();
}

void mastertables::store() {
  if (!file_) return;
  for (int s = 0; s < nchars; ++s) put32(file_ + at_cfreq + 4 * s, single_[s]);
  for (int q = 0; q < nchars * nchars; ++q) put32(file_ + at_tfreq + 4 * q, pair_[q]);
}

}  // namespace nerith
