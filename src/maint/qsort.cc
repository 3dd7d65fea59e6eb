#include "maint/qsort.h"

#include <cstdio>

#include <cstdlib>
#include <memory>
#include "store/say.h"

namespace nerith {

namespace {

// Past this many nested levels the recursion is abandoned; it keeps the
// stack small whatever order the items arrive in.
constexpr int32_t maxdepth = 500;

struct freer {
  void operator()(void* p) const noexcept { std::free(p); }
};
using pivot = std::unique_ptr<void, freer>;

// Holds one level of the depth count. The normal path gives it back by hand,
// because the outermost call has to see the count drop to 0 before deciding
// on the exchange sort; an exception gives it back during unwinding, so a
// sort cut short by a callback still leaves the count at 0.
struct level {
  sortstate& st;
  bool held = true;
  explicit level(sortstate& s) : st(s) { ++st.recursive; }
  ~level() {
    if (held) --st.recursive;
  }
  level(const level&) = delete;
  level& operator=(const level&) = delete;
  void leave() {
    --st.recursive;
    held = false;
  }
};

// Bubble passes until one exchanges nothing. Slow, but it needs no stack and
// starts from items the abandoned recursion has already partly ordered.
void slowsort(void* item, int32_t left, int32_t right, cmpitem_fn cmpitem, swapitem_fn swapitem) {
  int16_t swapflag;
  do {
    swapflag = 0;
    for (int32_t n = left; n < right; ++n) {
      if (cmpitem(item, n, n + 1) > 0) {
        swapitem(item, n, n + 1);
        swapflag = 1;
      }
    }
  } while (swapflag);
}

void qs(sortstate& st, int16_t start, void* item, int32_t left, int32_t right, getitem_fn getitem, cmpitem_fn cmpitem,
        cmpitem2_fn cmpitem2, swapitem_fn swapitem) {
  if (start) {
    st.recursive = 0;
    st.stackoverflow = 0;
  }
  level depth(st);
  if (st.recursive > maxdepth) st.stackoverflow = 1;
  // Once tripped, every deeper call backs out untouched and the active ones
  // unwind; the outermost call then orders everything in one go.
  if (st.stackoverflow) {
    depth.leave();
    return;
  }

  int32_t i = left;
  int32_t j = right;
  // Widened so that a range near the top of the index type cannot overflow.
  const auto mid = static_cast<int32_t>((int64_t{left} + right) / 2);
  pivot middle(getitem(item, mid));

  do {
    // The item is compared before the bound is tested, so every scan step
    // costs one comparison even at the edge of the range.
    while (cmpitem2(item, i, middle.get()) < 0 && i < right) ++i;
    while (cmpitem2(item, j, middle.get()) > 0 && j > left) --j;
    if (i <= j) {
      // Exchanging equal items, even an item with itself, is what lets a run
      // of equal keys split near its middle rather than peel off one by one.
      swapitem(item, i, j);
      ++i;
      --j;
    }
  } while (i <= j);

  if (left < j) qs(st, 0, item, left, j, getitem, cmpitem, cmpitem2, swapitem);
  if (i < right) qs(st, 0, item, i, right, getitem, cmpitem, cmpitem2, swapitem);

  depth.leave();
  middle.reset();
  if (st.recursive == 0 && st.stackoverflow) {
    if (st.out) sayline(*st.out, "Switching to slow-sort");
    slowsort(item, left, right, cmpitem, swapitem);
  }
}

}  // namespace

void quicksort(void* item, int32_t count, getitem_fn getitem, cmpitem_fn cmpitem, cmpitem2_fn cmpitem2,
               swapitem_fn swapitem, sortstate* state) {
  if (count < 1) return;
  sortstate own;
  qs(state ? *state : own, 1, item, 0, count - 1, getitem, cmpitem, cmpitem2, swapitem);
}

}  // namespace nerith
