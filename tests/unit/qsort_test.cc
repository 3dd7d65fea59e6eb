#include "maint/qsort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "nerith/nerith.h"

namespace {

// The sort's console: its one message goes to standard output, where the
// tests capture it.
struct stdoutconsole final : nerith::console {
  void write(std::string_view bytes) override { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }
  void progress(int64_t, int64_t, bool) override {}
  bool confirm(std::string_view) override { return false; }
};

stdoutconsole out;

// The sort with a state whose depth the callbacks watch.
void watchedsort(void* item, int32_t count, nerith::getitem_fn g, nerith::cmpitem_fn c, nerith::cmpitem2_fn c2,
                 nerith::swapitem_fn sw, nerith::sortstate* state) {
  state->out = &out;
  nerith::quicksort(item, count, g, c, c2, sw, state);
}

// An item: the key the sort orders by, and where it started, so a test can
// tell that whole items moved and none was lost or doubled.
struct rec {
  int32_t key;
  int32_t id;
};

int16_t order(int32_t a, int32_t b) { return static_cast<int16_t>((a > b) - (a < b)); }

// Items in memory behind the four callbacks, with a tally of what the sort asked.
struct pool {
  std::vector<rec> items;
  int64_t gets = 0;
  int64_t cmps = 0;   // cmpitem, which only the exchange sort uses
  int64_t cmp2s = 0;  // cmpitem2, the partition's comparison
  int64_t swaps = 0;
  int32_t deepest = 0;
  int64_t throwat = 0;          // getitem call that throws, 0 for none
  std::vector<int32_t> pivots;  // index of each getitem call
  // From the first cmpitem on: 'c' per comparison, 's' per exchange.
  std::string tail;

  nerith::sortstate state;  // the sort's own, watched by the callbacks

  void note() { deepest = std::max(deepest, state.recursive); }
};

pool& of(void* item) { return *static_cast<pool*>(item); }

void* getrec(void* item, int32_t index) {
  pool& p = of(item);
  p.note();
  p.pivots.push_back(index);
  if (++p.gets == p.throwat) throw nerith::error(5, "thrown by the test");
  void* copy = std::malloc(sizeof(rec));
  *static_cast<rec*>(copy) = p.items.at(index);
  return copy;
}

int16_t cmprec(void* item, int32_t a, int32_t b) {
  pool& p = of(item);
  p.note();
  ++p.cmps;
  p.tail += 'c';
  return order(p.items.at(a).key, p.items.at(b).key);
}

int16_t cmprec2(void* item, int32_t a, const void* pivot) {
  pool& p = of(item);
  p.note();
  ++p.cmp2s;
  return order(p.items.at(a).key, static_cast<const rec*>(pivot)->key);
}

void swaprec(void* item, int32_t a, int32_t b) {
  pool& p = of(item);
  p.note();
  ++p.swaps;
  if (p.cmps > 0) p.tail += 's';
  std::swap(p.items.at(a), p.items.at(b));
}

pool make(const std::vector<int32_t>& keys) {
  pool p;
  for (size_t n = 0; n < keys.size(); ++n) p.items.push_back({keys[n], static_cast<int32_t>(n)});
  return p;
}

// Sorts the pool and returns what it printed.
std::string run(pool& p) {
  testing::internal::CaptureStdout();
  watchedsort(&p, static_cast<int32_t>(p.items.size()), getrec, cmprec, cmprec2, swaprec, &p.state);
  return testing::internal::GetCapturedStdout();
}

bool sortedbykey(const pool& p) {
  return std::is_sorted(p.items.begin(), p.items.end(), [](const rec& a, const rec& b) { return a.key < b.key; });
}

// The items are the ones the pool started with, each exactly once.
bool samemultiset(std::vector<rec> got, const std::vector<int32_t>& keys) {
  if (got.size() != keys.size()) return false;
  std::sort(got.begin(), got.end(), [](const rec& a, const rec& b) { return a.id < b.id; });
  for (size_t n = 0; n < got.size(); ++n)
    if (got[n].id != static_cast<int32_t>(n) || got[n].key != keys[n]) return false;
  return true;
}

TEST(quicksort, nothing_to_sort_calls_nothing) {
  for (int32_t count : {0, -1, std::numeric_limits<int32_t>::min()}) {
    pool p = make({3, 1, 2});
    testing::internal::CaptureStdout();
    watchedsort(&p, count, getrec, cmprec, cmprec2, swaprec, &p.state);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << count;
    EXPECT_EQ(p.gets + p.cmps + p.cmp2s + p.swaps, 0) << count;
    EXPECT_EQ(p.items[0].key, 3);
  }
}

TEST(quicksort, tiny_ranges_compare_before_testing_bounds) {
  struct tcase {
    std::vector<int32_t> keys;
    std::vector<int32_t> ids;  // order of the items afterwards
    std::vector<int32_t> pivots;
    int64_t cmp2s;
    int64_t swaps;
  };
  // Each scan compares first and tests its bound after, so a lone item is
  // still compared from both sides and exchanged with itself, and the right
  // scan of [1, 2] compares its way down to the left end. With the bound
  // tested first these would take 0 and 2 comparisons. The pivot sits at the
  // middle index rounded down, and the left part is sorted before the right.
  const std::vector<tcase> cases = {
      {{42}, {0}, {0}, 2, 1},
      {{1, 2}, {0, 1}, {0}, 3, 1},
      {{2, 1}, {1, 0}, {0}, 2, 1},
      {{1, 2, 3, 4}, {0, 1, 2, 3}, {1, 2}, 8, 2},
      {{1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6}, {3, 1, 5}, 16, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    pool p = make(c.keys);
    p.state.recursive = 9;
    p.state.stackoverflow = 1;
    EXPECT_EQ(run(p), "");
    std::vector<int32_t> ids;
    for (const auto& r : p.items) ids.push_back(r.id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(p.pivots, c.pivots);
    EXPECT_EQ(p.cmp2s, c.cmp2s);
    EXPECT_EQ(p.swaps, c.swaps);
    EXPECT_EQ(p.cmps, 0);
    EXPECT_EQ(p.state.recursive, 0);
    EXPECT_EQ(p.state.stackoverflow, 0);
  }
}

TEST(quicksort, orders_end_sorted_with_shallow_nesting) {
  std::mt19937 gen(20240611u);
  auto random = [&gen](int32_t n, int32_t range) {
    std::uniform_int_distribution<int32_t> d(0, range - 1);
    std::vector<int32_t> v(n);
    for (auto& x : v) x = d(gen);
    return v;
  };
  auto iota = [](int32_t n, int32_t from, int32_t step) {
    std::vector<int32_t> v(n);
    for (int32_t k = 0; k < n; ++k) v[k] = from + k * step;
    return v;
  };
  struct tcase {
    std::string name;
    std::vector<int32_t> keys;
    int32_t maxdepth;  // 0 where the input gives no promise
  };
  // A middle pivot splits in and out of order input near the middle, and so
  // does a run of equal keys, whose items the partition exchanges from both
  // ends: about log2(1000) = 10 levels, where a lopsided split would need
  // hundreds.
  const std::vector<tcase> cases = {
      {"three", {2, 3, 1}, 0},
      {"sorted", iota(1000, 0, 1), 12},
      {"reversed", iota(1000, 1000, -1), 12},
      {"all equal", std::vector<int32_t>(1000, 7), 12},
      {"random wide", random(2000, 1000000), 0},
      {"random few keys", random(2000, 5), 0},
      {"extremes",
       {std::numeric_limits<int32_t>::max(), 0, std::numeric_limits<int32_t>::min(), -1,
        std::numeric_limits<int32_t>::max()},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pool p = make(c.keys);
    EXPECT_EQ(run(p), "");
    EXPECT_TRUE(sortedbykey(p));
    EXPECT_TRUE(samemultiset(p.items, c.keys));
    std::vector<int32_t> want = c.keys;
    std::sort(want.begin(), want.end());
    std::vector<int32_t> got;
    for (const auto& r : p.items) got.push_back(r.key);
    EXPECT_EQ(got, want);
    if (c.maxdepth) {
      EXPECT_LE(p.deepest, c.maxdepth);
    }
    EXPECT_EQ(p.cmps, 0) << "the exchange sort ran";
    EXPECT_EQ(p.state.recursive, 0);
    EXPECT_EQ(p.state.stackoverflow, 0);
  }
}

// An input that makes every partition split off a single item, found by
// letting the order be decided while the sort runs. Every item starts as
// "gas", greater than anything fixed and equal to other gas. When a pivot copy
// is first compared while still gas, it is frozen to the next fixed value, so
// it is the smallest of its range and the range shrinks by one per level. The
// sort only ever compares with a pivot, so the values given to the gas left at
// the end cannot change any decision of the recursion; the caller picks them.
struct adversary {
  static constexpr int32_t gas = std::numeric_limits<int32_t>::max();
  std::vector<int32_t> val;   // by item id
  std::vector<int32_t> slot;  // item id at each index
  int32_t nsolid = 0;

  int32_t at(int32_t index) const { return val.at(slot.at(index)); }
};

adversary& adv(void* item) { return *static_cast<adversary*>(item); }

void* getadv(void* item, int32_t index) {
  void* copy = std::malloc(sizeof(int32_t));
  *static_cast<int32_t*>(copy) = adv(item).slot.at(index);
  return copy;
}

int16_t cmpadv(void* item, int32_t a, int32_t b) {
  const adversary& s = adv(item);
  return order(s.at(a), s.at(b));
}

int16_t cmpadv2(void* item, int32_t a, const void* pivot) {
  adversary& s = adv(item);
  int32_t& p = s.val.at(*static_cast<const int32_t*>(pivot));
  if (p == adversary::gas) p = s.nsolid++;
  return order(s.at(a), p);
}

void swapadv(void* item, int32_t a, int32_t b) {
  adversary& s = adv(item);
  std::swap(s.slot.at(a), s.slot.at(b));
}

// Runs the adversary over n items. The gas left over gets distinct values
// above every fixed one; rank(k, m) says which of them (0 for the smallest)
// goes to the k-th of the m gas items in index order where the exchange sort
// will find them.
struct hostile {
  std::vector<int32_t> keys;
  int32_t nsolid;
  int32_t ngas;
};

hostile makehostile(int32_t n, const std::function<int32_t(int32_t, int32_t)>& rank) {
  adversary s;
  s.val.assign(n, adversary::gas);
  for (int32_t k = 0; k < n; ++k) s.slot.push_back(k);
  testing::internal::CaptureStdout();
  nerith::sortstate st;
  watchedsort(&s, n, getadv, cmpadv, cmpadv2, swapadv, &st);
  testing::internal::GetCapturedStdout();
  // Fixed values are all below the gas, and gas never moves past gas, so the
  // gas sits, in the order the recursion left it, after the fixed items.
  const int32_t ngas = n - s.nsolid;
  for (int32_t k = 0; k < ngas; ++k) {
    int32_t& v = s.val.at(s.slot.at(s.nsolid + k));
    EXPECT_EQ(v, adversary::gas);
    v = s.nsolid + rank(k, ngas);
  }
  return {s.val, s.nsolid, ngas};
}

TEST(quicksort, nesting_limit_is_500_levels) {
  // n items nest n - 1 levels: 501 stay within the limit, 502 pass it.
  for (int32_t n : {501, 502}) {
    SCOPED_TRACE(n);
    hostile h = makehostile(n, [](int32_t k, int32_t) { return k; });
    pool p = make(h.keys);
    const std::string out = run(p);
    EXPECT_TRUE(sortedbykey(p));
    EXPECT_TRUE(samemultiset(p.items, h.keys));
    EXPECT_EQ(p.state.recursive, 0);
    if (n == 501) {
      EXPECT_EQ(out, "");
      EXPECT_EQ(p.deepest, 500);
      EXPECT_EQ(p.state.stackoverflow, 0);
      EXPECT_EQ(p.cmps, 0);
    } else {
      EXPECT_EQ(out, "Switching to slow-sort\n");
      // The level above 500 backs out before it takes a pivot.
      EXPECT_EQ(p.deepest, 500);
      EXPECT_EQ(h.nsolid, 500);
      EXPECT_EQ(p.state.stackoverflow, 1);
    }
  }
}

TEST(quicksort, slow_sort_covers_the_whole_range_until_a_clean_pass) {
  const int32_t n = 600;
  struct tcase {
    std::string name;
    std::function<int32_t(int32_t, int32_t)> rank;
    int32_t passes;
  };
  // The recursion leaves 500 items in place and 100 to the exchange sort; how
  // those 100 stand decides how many passes it needs.
  const std::vector<tcase> cases = {
      {"in order", [](int32_t k, int32_t) { return k; }, 1},
      {"one item out by one", [](int32_t k, int32_t) { return k == 40   ? 41
                                                              : k == 41 ? 40
                                                                        : k; }, 2},
      {"reversed", [](int32_t k, int32_t m) { return m - 1 - k; }, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hostile h = makehostile(n, c.rank);
    ASSERT_EQ(h.ngas, 100);
    pool p = make(h.keys);
    EXPECT_EQ(run(p), "Switching to slow-sort\n");
    EXPECT_TRUE(sortedbykey(p));
    EXPECT_TRUE(samemultiset(p.items, h.keys));
    EXPECT_EQ(p.state.stackoverflow, 1);
    EXPECT_EQ(p.state.recursive, 0);

    // Every pass compares each neighbouring pair of the whole range once.
    ASSERT_EQ(p.cmps, int64_t{c.passes} * (n - 1));
    std::vector<int64_t> swapsper;
    int64_t seen = 0;
    for (char e : p.tail) {
      if (e == 'c' && seen++ % (n - 1) == 0) swapsper.push_back(0);
      if (e == 's') ++swapsper.back();
    }
    ASSERT_EQ(swapsper.size(), static_cast<size_t>(c.passes));
    EXPECT_EQ(swapsper.back(), 0) << "the last pass exchanged";
    for (size_t k = 0; k + 1 < swapsper.size(); ++k) EXPECT_GT(swapsper[k], 0) << "pass " << k;
  }

  // The next sort starts from fresh counters.
  pool small = make({5, 4, 3, 2, 1});
  EXPECT_EQ(run(small), "");
  EXPECT_TRUE(sortedbykey(small));
  EXPECT_EQ(small.state.stackoverflow, 0);
  EXPECT_EQ(small.state.recursive, 0);
  EXPECT_EQ(small.cmps, 0);
}

TEST(quicksort, throwing_getitem_frees_pivots_and_keeps_the_items) {
  std::mt19937 gen(7u);
  std::vector<int32_t> keys(300);
  for (auto& k : keys) k = static_cast<int32_t>(gen() % 1000);
  // A throw at the first copy, and later ones with several levels holding
  // their pivots; the sanitizer build reports any copy left behind.
  for (int64_t at : {1, 2, 5, 40, 150}) {
    SCOPED_TRACE(at);
    pool p = make(keys);
    p.throwat = at;
    testing::internal::CaptureStdout();
    EXPECT_THROW(watchedsort(&p, static_cast<int32_t>(keys.size()), getrec, cmprec, cmprec2, swaprec, &p.state),
                 nerith::error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(p.gets, at);
    EXPECT_TRUE(samemultiset(p.items, keys));
    EXPECT_EQ(p.state.recursive, 0);
  }
  pool p = make(keys);
  EXPECT_EQ(run(p), "");
  EXPECT_TRUE(sortedbykey(p));
}

}  // namespace
