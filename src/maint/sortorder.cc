#include "maint/sortorder.h"

#include <bit>

#include "store/layout.h"
#include "store/say.h"
#include "store/wordbytes.h"

namespace nerith {

namespace {

constexpr int32_t maxdepth = 500;  // the quicksort's limit, as in qsort.cc

struct item {
  uint64_t head;  // the word's first eight bytes, zero from its end on, as a big-endian number
  int32_t slot;   // where the record lies in the bucket
};

// The word's first eight bytes as a number that orders as the bytes do.
uint64_t headof(const uint8_t* w) {
  uint64_t v = load8(w);
  v &= wordmasks.m[firstzero(zerobytes(v))][0];
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

class sorter {
 public:
  sorter(const uint8_t* recs, int32_t n, sortstate& st) : recs_(recs), st_(st) {
    items_.resize(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) items_[static_cast<size_t>(k)] = item{headof(word(k)), k};
    moved_.assign(static_cast<size_t>(n), 0);
  }

  void run(int32_t n) { qs(1, 0, n - 1); }

  sortorder result() {
    sortorder o;
    o.from.resize(items_.size());
    for (size_t k = 0; k < items_.size(); ++k) o.from[k] = items_[k].slot;
    o.moved = std::move(moved_);
    return o;
  }

 private:
  const uint8_t* word(int32_t slot) const { return recs_ + static_cast<int64_t>(slot) * entrysize; }

  // The comparison of the words of two records, as cmpfzb makes it; equal
  // heads leave it to the whole words (cmpwords reads at most 56 bytes).
  int cmp(const item& a, const item& b) const {
    if (a.head != b.head) return a.head < b.head ? -1 : 1;
    // Equal heads whose eighth byte is zero: two equal words shorter than
    // eight characters.
    if ((a.head & 0xFF) == 0) return 0;
    return cmpwords(word(a.slot), word(b.slot));
  }

  void swap(int32_t i, int32_t j) {
    std::swap(items_[static_cast<size_t>(i)], items_[static_cast<size_t>(j)]);
    moved_[static_cast<size_t>(i)] = 1;
    moved_[static_cast<size_t>(j)] = 1;
  }

  // qsort.cc's qs, step for step.
  void qs(int16_t start, int32_t left, int32_t right) {
    if (start) {
      st_.recursive = 0;
      st_.stackoverflow = 0;
    }
    ++st_.recursive;
    if (st_.recursive > maxdepth) st_.stackoverflow = 1;
    if (st_.stackoverflow) {
      --st_.recursive;
      return;
    }
    int32_t i = left;
    int32_t j = right;
    const auto mid = static_cast<int32_t>((int64_t{left} + right) / 2);
    // The pivot copy: the item stands for a record that never moves.
    const item middle = items_[static_cast<size_t>(mid)];
    do {
      while (cmp(items_[static_cast<size_t>(i)], middle) < 0 && i < right) ++i;
      while (cmp(items_[static_cast<size_t>(j)], middle) > 0 && j > left) --j;
      if (i <= j) {
        swap(i, j);
        ++i;
        --j;
      }
    } while (i <= j);
    if (left < j) qs(0, left, j);
    if (i < right) qs(0, i, right);
    --st_.recursive;
    if (st_.recursive == 0 && st_.stackoverflow) {
      if (st_.out) sayline(*st_.out, "Switching to slow-sort");
      slowsort(left, right);
    }
  }

  void slowsort(int32_t left, int32_t right) {
    int16_t swapflag;
    do {
      swapflag = 0;
      for (int32_t n = left; n < right; ++n) {
        if (cmp(items_[static_cast<size_t>(n)], items_[static_cast<size_t>(n) + 1]) > 0) {
          swap(n, n + 1);
          swapflag = 1;
        }
      }
    } while (swapflag);
  }

  const uint8_t* recs_;
  sortstate& st_;
  std::vector<item> items_;
  std::vector<uint8_t> moved_;
};

}  // namespace

sortorder sortrecords(const uint8_t* recs, int32_t n, sortstate& st) {
  sorter s(recs, n, st);
  if (n >= 1) s.run(n);
  return s.result();
}

}  // namespace nerith
