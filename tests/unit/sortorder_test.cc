// The bucket sort as it runs, the order worked out on items and the copy
// written once, against the quicksort moving records through its callbacks
// in a mapped copy of the bucket: the same bytes and the same console text,
// for buckets of every shape, down to one that drives the quicksort past its
// nesting limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "maint/maint.h"
#include "maint/qsort.h"
#include "maint/sortorder.h"
#include "platform/threadstart.h"
#include "platform/mapfile.h"
#include "store/fuzzybase.h"
#include "store/record.h"
#include "support/fzbuild.h"
#include "support/run.h"

namespace {

using namespace nerith;
using testsupport::bucketfile;
using testsupport::rec;

struct held final : console {
  std::string said;
  void write(std::string_view bytes) override { said.append(bytes); }
  void progress(int64_t, int64_t, bool) override {}
  bool confirm(std::string_view) override { return false; }
};

struct sorted {
  std::string bytes;  // the bucket file after the sort
  std::string said;   // what the sort told its console
};

// The reference: the bucket copied, the quicksort's callbacks exchanging
// records in the copy's mapping, the header written last.
sorted bycallbacks(const std::string& bucket) {
  testsupport::scratch dir;
  testsupport::writefile(dir.path("copy"), bucket);
  mapfile f;
  EXPECT_TRUE(mopen(f, nerith::os_fileio(), dir.path("copy")));
  int32_t rs, ru;
  readheader(f, rs, ru);
  sortjob job{&f, rs + ru, rs + ru, false};
  held out;
  sorted r;
  if (ru != 0 && rs + ru != 0) {
    sortstate st;
    st.out = &out;
    quicksort(&job, rs + ru, getfzb, cmpfzb, cmpptrfzb, swapfzb, &st);
    writeheader(f, rs + ru, 0);
  }
  EXPECT_TRUE(mclose(f));
  r.bytes = testsupport::readfile(dir.path("copy"));
  r.said = out.said;
  return r;
}

// The sort as S runs it, over a base whose bucket 2 is the bucket.
sorted bysort(const std::string& bucket) {
  testsupport::scratch dir;
  testsupport::writefzb(dir.path("fz"), testsupport::fzb{});
  testsupport::writefile(bucketname(dir.path("fz"), 2), bucket);
  held out;
  sortfzb(dir.path("fz"), out, nerith::os_fileio());
  sorted r;
  r.bytes = testsupport::readfile(bucketname(dir.path("fz"), 2));
  // The lines of the other, empty buckets and the bucket's name are the same
  // whichever way it is sorted; what follows its own line is the sort's.
  const std::string mine = "Sorting: " + bucketname(dir.path("fz"), 2);
  size_t at = out.said.find(mine);
  if (at != std::string::npos) {
    size_t end = out.said.find('\n', at);
    size_t next = out.said.find("Skipping", end);
    r.said = out.said.substr(end + 1, next - end - 1);
  }
  return r;
}

// A record whose word field holds bytes after the terminator and in byte 56,
// as a crafted or damaged base may.
std::string unclean(const std::string& w, std::mt19937& rng) {
  std::string field(57, '\0');
  for (char& c : field) c = static_cast<char>(rng() % 256);
  std::copy(w.begin(), w.end(), field.begin());
  if (w.size() < 57) field[w.size()] = 0;
  return field;
}

// Keys that make every partition split off a single item: every item starts
// as "gas", above anything fixed and equal to other gas, and a pivot copy
// still gas when first compared is fixed as the smallest value yet, so each
// range shrinks by one per level. The gas left at the end gets the values
// above.
struct adversary {
  static constexpr int32_t gas = std::numeric_limits<int32_t>::max();
  std::vector<int32_t> val;   // by item
  std::vector<int32_t> slot;  // item at each index
  int32_t solid = 0;
  int32_t at(int32_t i) const { return val[static_cast<size_t>(slot[static_cast<size_t>(i)])]; }
};

adversary& adv(void* item) { return *static_cast<adversary*>(item); }
int16_t order(int32_t a, int32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

void* advget(void* item, int32_t i) {
  void* p = std::malloc(sizeof(int32_t));
  *static_cast<int32_t*>(p) = adv(item).slot[static_cast<size_t>(i)];
  return p;
}
int16_t advcmp(void* item, int32_t a, int32_t b) { return order(adv(item).at(a), adv(item).at(b)); }
int16_t advcmp2(void* item, int32_t a, const void* pv) {
  adversary& s = adv(item);
  int32_t& p = s.val[static_cast<size_t>(*static_cast<const int32_t*>(pv))];
  if (p == adversary::gas) p = s.solid++;
  return order(s.at(a), p);
}
void advswap(void* item, int32_t a, int32_t b) {
  std::swap(adv(item).slot[static_cast<size_t>(a)], adv(item).slot[static_cast<size_t>(b)]);
}

std::vector<int32_t> hostilekeys(int32_t n) {
  adversary s;
  s.val.assign(static_cast<size_t>(n), adversary::gas);
  for (int32_t k = 0; k < n; ++k) s.slot.push_back(k);
  sortstate st;
  held quiet;
  st.out = &quiet;
  quicksort(&s, n, advget, advcmp, advcmp2, advswap, &st);
  for (int32_t& v : s.val)
    if (v == adversary::gas) v = s.solid++;
  return s.val;
}

struct shape {
  const char* name;
  int kind;
  int32_t n;
};

void PrintTo(const shape& s, std::ostream* os) { *os << s.name; }

class sortshapes : public testing::TestWithParam<shape> {};

TEST_P(sortshapes, sort_writes_what_exchanging_the_records_writes) {
  const shape& sh = GetParam();
  std::mt19937 rng(static_cast<uint32_t>(sh.kind * 7919 + sh.n));
  std::vector<std::string> words;
  std::vector<int32_t> keys;
  if (sh.kind == 5) keys = hostilekeys(sh.n);
  for (int32_t k = 0; k < sh.n; ++k) {
    char buf[16];
    switch (sh.kind) {
      case 0:  // random words, some repeated
        words.push_back(rng() % 5 == 0 && !words.empty()
                            ? words[rng() % words.size()]
                            : std::string(1 + rng() % 12, 'a' + static_cast<char>(rng() % 26)) +
                                  std::to_string(rng() % 1000));
        break;
      case 1:  // all equal
        words.push_back("same");
        break;
      case 2:  // in order
        std::snprintf(buf, sizeof buf, "w%07d", k);
        words.push_back(buf);
        break;
      case 3:  // reversed
        std::snprintf(buf, sizeof buf, "w%07d", sh.n - k);
        words.push_back(buf);
        break;
      case 4:  // long words that share their first eight bytes and more, any bytes
        words.push_back("commonprefix" + std::string(1, static_cast<char>(1 + rng() % 255)) +
                        std::string(rng() % 44, static_cast<char>('a' + rng() % 3)));
        break;
      default:  // the hostile order
        std::snprintf(buf, sizeof buf, "h%07d", keys[static_cast<size_t>(k)]);
        words.push_back(buf);
        break;
    }
  }
  bucketfile b;
  int32_t rs = static_cast<int32_t>(rng() % 3 == 0 ? sh.n / 3 : 0);
  b.rs = rs;
  b.ru = sh.n - rs;
  for (const std::string& w : words) {
    rec r{rng() % 4 == 0 ? unclean(w, rng) : w, static_cast<int32_t>(rng() % 100), static_cast<int32_t>(rng() % 3),
          static_cast<uint8_t>(rng() % 2)};
    b.recs.push_back(r);
  }
  std::string bytes = testsupport::bucketbytes(b);
  if (sh.kind == 0) bytes += "bytes past the counted records";
  const sorted want = bycallbacks(bytes);
  const sorted got = bysort(bytes);
  EXPECT_TRUE(got.bytes == want.bytes) << "the sorted bucket differs";
  EXPECT_EQ(got.said, want.said);
  if (sh.kind == 5) {
    EXPECT_EQ(want.said, "Switching to slow-sort\n");
  }
}

INSTANTIATE_TEST_SUITE_P(buckets, sortshapes,
                         testing::Values(shape{"random_words", 0, 3000}, shape{"one_record", 0, 1},
                                         shape{"all_equal", 1, 1000}, shape{"in_order", 2, 2000},
                                         shape{"reversed", 3, 2000}, shape{"long_shared_prefixes", 4, 3000},
                                         shape{"past_the_nesting_limit", 5, 700}),
                         [](const testing::TestParamInfo<shape>& i) { return std::string(i.param.name); });

// The order worked out with the parts of each partition on threads of their
// own is the order one thread works out, slot for slot and exchange for
// exchange; a sort whose nesting goes past the limit on any thread starts
// again on one and says so once, as one thread does; and one refused every
// thread sorts on the thread it has.
TEST(sortorder, parts_on_threads_give_the_order_of_one_thread) {
  struct casedata {
    const char* name;
    std::vector<std::string> words;
  };
  std::mt19937 rng(2027);
  std::vector<casedata> cases(4);
  cases[0].name = "random words, some repeated";
  cases[1].name = "all equal";
  cases[2].name = "in order";
  cases[3].name = "the hostile order";
  for (int32_t k = 0; k < 3000; ++k) {
    cases[0].words.push_back(rng() % 5 == 0 && !cases[0].words.empty()
                                 ? cases[0].words[rng() % cases[0].words.size()]
                                 : std::string(1 + rng() % 12, 'a' + static_cast<char>(rng() % 26)));
    cases[1].words.push_back("same");
    char buf[16];
    std::snprintf(buf, sizeof buf, "w%07d", k);
    cases[2].words.push_back(buf);
  }
  for (int32_t v : hostilekeys(700)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "h%07d", v);
    cases[3].words.push_back(buf);
  }
  for (const casedata& c : cases) {
    SCOPED_TRACE(c.name);
    std::string recs;
    for (const std::string& w : c.words) {
      std::string r(66, '\0');
      std::copy(w.begin(), w.end(), r.begin());
      recs += r;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(recs.data());
    const auto n = static_cast<int32_t>(c.words.size());
    auto run = [&](int threads, std::string& said) {
      held out;
      sortstate st;
      st.out = &out;
      sortorder o = sortrecords(p, n, st, threads, 16);
      said = out.said;
      EXPECT_EQ(st.recursive, 0);
      return std::make_pair(o, st.stackoverflow);
    };
    std::string one, four, refused;
    const auto want = run(1, one);
    const auto got = run(4, four);
    nerith::refusethreadstartsfrom(1);
    const auto alone = run(4, refused);
    nerith::refusethreadstartsfrom(0);
    for (const auto* r : {&got, &alone}) {
      EXPECT_EQ(r->first.from, want.first.from);
      EXPECT_EQ(r->first.moved, want.first.moved);
      EXPECT_EQ(r->second, want.second);
    }
    EXPECT_EQ(four, one);
    EXPECT_EQ(refused, one);
    EXPECT_EQ(one, std::string(c.name) == std::string("the hostile order") ? "Switching to slow-sort\n" : "");
  }
}

}  // namespace
