#include "maint/sortorder.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <thread>

#include "platform/cpus.h"
#include "platform/threadstart.h"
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

constexpr int maxthreads = 8;

class sorter {
 public:
  sorter(const uint8_t* recs, int32_t n, sortstate& st) : recs_(recs), st_(st) { fill(n); }

  void run(int32_t n) { qs(1, 0, n - 1); }

  // The same sort with the parts of a partition on threads of their own
  // while workers are free. False when a call went past the nesting limit:
  // the items are then partly sorted, and only run() from fill() again gives
  // the order one thread leaves.
  bool runsplit(int32_t n, int workers, int32_t splitfrom) {
    free_.store(workers, std::memory_order_relaxed);
    splitfrom_ = splitfrom < 2 ? 2 : splitfrom;
    tripped_.store(false, std::memory_order_relaxed);
    split(0, n - 1, 1);
    return !tripped_.load(std::memory_order_relaxed);
  }

  void fill(int32_t n) {
    items_.resize(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) items_[static_cast<size_t>(k)] = item{headof(word(k)), k};
    moved_.assign(static_cast<size_t>(n), 0);
  }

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

  // One partition of qsort.cc's qs, step for step: the ends of the two
  // parts it leaves.
  void partition(int32_t left, int32_t right, int32_t& i, int32_t& j) {
    i = left;
    j = right;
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
  }

  // qs on left to right, a call depth deep (the outermost is 1), its parts
  // on a thread of their own while one is free and both are large.
  void split(int32_t left, int32_t right, int32_t depth) {
    if (depth > maxdepth) {
      tripped_.store(true, std::memory_order_relaxed);
      return;
    }
    if (tripped_.load(std::memory_order_relaxed)) return;
    int32_t i, j;
    partition(left, right, i, j);
    const bool both = left < j && i < right;
    if (both && j - left >= splitfrom_ && right - i >= splitfrom_ && takeworker()) {
      // The smaller part goes to the new thread, which is soon free again;
      // this one goes on splitting the larger.
      int32_t lo = left, hi = j, lo2 = i, hi2 = right;
      if (hi - lo > hi2 - lo2) std::swap(lo, lo2), std::swap(hi, hi2);
      std::thread t;
      try {
        t = startthread([this, lo, hi, depth] {
          split(lo, hi, depth + 1);
          free_.fetch_add(1, std::memory_order_relaxed);
        });
      } catch (...) {
        // No thread to be had: this one sorts both parts.
        free_.fetch_add(1, std::memory_order_relaxed);
      }
      if (!t.joinable()) split(lo, hi, depth + 1);
      split(lo2, hi2, depth + 1);
      if (t.joinable()) t.join();
      return;
    }
    if (left < j) split(left, j, depth + 1);
    if (i < right) split(i, right, depth + 1);
  }

  bool takeworker() {
    for (int f = free_.load(std::memory_order_relaxed); f > 0;)
      if (free_.compare_exchange_weak(f, f - 1, std::memory_order_relaxed)) return true;
    return false;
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
    int32_t i, j;
    partition(left, right, i, j);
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
  std::atomic<int> free_{0};  // workers that may still be started
  int32_t splitfrom_ = 2;
  std::atomic<bool> tripped_{false};
};

}  // namespace

sortorder sortrecords(const uint8_t* recs, int32_t n, sortstate& st, int threads, int32_t splitfrom) {
  sorter s(recs, n, st);
  if (threads <= 0) threads = std::min(usablecpus(), maxthreads);
  if (n < 1) return s.result();
  if (threads > 1 && n >= 2 * splitfrom) {
    if (s.runsplit(n, threads - 1, splitfrom)) {
      // As one thread's run ends: every level given back, the limit untouched.
      st.recursive = 0;
      st.stackoverflow = 0;
      return s.result();
    }
    s.fill(n);
  }
  s.run(n);
  return s.result();
}

}  // namespace nerith
