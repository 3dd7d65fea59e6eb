// D, P and S killed at points all over their work: whatever the moment, the
// fuzzybase opens afterwards and every record that was there before is there
// exactly once, with its counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "e2e/robustcase.h"
#include "support/fzbuild.h"
#include "support/killrun.h"
#include "support/run.h"

namespace {

using namespace robustcase;
using testsupport::bucketbytes;
using testsupport::fileid;
using testsupport::filewatch;
using testsupport::killresult;
using testsupport::peek;
using testsupport::readfile;
using testsupport::runkill;
using testsupport::scratch;
using testsupport::seeded;
using testsupport::watchfile;

constexpr int points = 50;

// Records per bucket, different in every bucket so no two files of the run
// have the same size.
std::array<int, nerith::nbuckets> sizes() {
  std::array<int, nerith::nbuckets> v = {15000, 30000, 25000, 20000, 22000};
  for (int& n : v) n /= scale;
  return v;
}

// A large fuzzybase written once and copied into place for every run.
struct bigbase {
  testsupport::fzb f;
  std::array<std::string, nerith::nbuckets> bytes;
  std::string msf;

  void seal() {
    std::strcpy(f.mh.description[0], "a large fuzzybase\n");
    msf = testsupport::mhbytes(f.mh);
    for (int b = 0; b < nerith::nbuckets; ++b)
      bytes[static_cast<size_t>(b)] = bucketbytes(f.buckets[static_cast<size_t>(b)]);
  }
  void put(const std::string& base) const {
    testsupport::writefile(nerith::mhname(base), msf);
    for (int b = 0; b < nerith::nbuckets; ++b)
      testsupport::writefile(nerith::bucketname(base, b), bytes[static_cast<size_t>(b)]);
  }
};

std::string slotoff_desc(int b, int32_t j) { return "bucket " + std::to_string(b) + " slot " + std::to_string(j); }

size_t slotoff(int32_t j) { return static_cast<size_t>(nerith::bucketheader + nerith::entrysize * j); }

// The base opens: O reads every record and writes the export.
void expectopens(const scratch& s) {
  auto r = testsupport::run({"O", "base", "/dev/null"}, s.dir);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

struct tally {
  int inside = 0, after = 0;
  void count(const killresult& r) { (r.killed ? inside : after) += 1; }
  void report(const char* what) const {
    std::printf("[ figures  ] %s: %d kill points, %d inside the run, %d after it ended\n", what, inside + after, inside,
                after);
  }
};

// --- D ----------------------------------------------------------------------

TEST(killed, delete_by_frequency_marks_only_and_loses_nothing) {
  seeded rng(4401);
  bigbase big;
  int64_t mastersum = 0;
  for (int b = 0; b < nerith::nbuckets; ++b) {
    auto& bk = big.f.buckets[static_cast<size_t>(b)];
    const auto ws = words(b, sizes()[static_cast<size_t>(b)], rng);
    for (size_t i = 0; i < ws.size(); ++i) {
      rec r{ws[i], static_cast<int32_t>(1 + rng.below(1000))};
      if (i % 3 == 0) r.currentfreq = static_cast<int32_t>(1 + rng.below(9));  // left by a comparison
      if (i % 17 == 0) r.flag = 1;                                             // marked already
      if (i % 101 == 0) r.masterfreq = 0;                                      // only ever compared
      mastersum += r.masterfreq;
      bk.recs.push_back(r);
    }
    bk.rs = static_cast<int32_t>(ws.size() / 2);
    bk.ru = static_cast<int32_t>(ws.size()) - bk.rs;
  }
  big.seal();
  // About half of the live words lie below the limit; none lies on it.
  const std::string pct = fmt("%.17g", 100.0 * 500.5 / static_cast<double>(mastersum));
  const long double limit = static_cast<long double>(std::strtod(pct.c_str(), nullptr)) / 100.0f;
  auto below = [&](const rec& r) { return static_cast<long double>(r.masterfreq) / mastersum < limit; };

  // Where the run shows progress: the opening's scan clears currentfreq, then
  // the marking sets flags, each in bucket and slot order.
  struct mark {
    int b;
    int32_t j;
    bool scan;
  };
  std::vector<mark> marks;
  for (int pass = 0; pass < 2; ++pass)
    for (int b = 0; b < nerith::nbuckets; ++b) {
      const auto& recs = big.f.buckets[static_cast<size_t>(b)].recs;
      for (size_t j = 0; j < recs.size(); ++j) {
        const rec& r = recs[j];
        const bool hit = pass == 0 ? r.currentfreq != 0 : (r.flag == 0 && r.masterfreq > 0 && below(r));
        if (hit) marks.push_back({b, static_cast<int32_t>(j), pass == 0});
      }
    }
  ASSERT_GT(marks.size(), 1000u);

  tally t;
  for (int p = 0; p < points; ++p) {
    const mark m = marks[rng.below(marks.size())];
    SCOPED_TRACE("kill at " + std::string(m.scan ? "the scan of " : "the mark of ") + slotoff_desc(m.b, m.j));
    scratch s;
    big.put(s.path("base"));
    filewatch w;
    ASSERT_TRUE(watchfile(w, nerith::bucketname(s.path("base"), m.b), slotoff(m.j) + nerith::entrysize));
    const size_t off = slotoff(m.j) + (m.scan ? 61 : 65);
    auto r = runkill(
        {"D", "base", pct}, s.dir, "n",
        [&](const killresult&) {
          const std::string now = peek(w, off, m.scan ? 4 : 1);
          return m.scan ? now == std::string(4, '\0') : now[0] == 1;
        },
        true);
    t.count(r);
    EXPECT_TRUE(r.killed || r.code == 0) << r.code << r.err;

    for (int b = 0; b < nerith::nbuckets; ++b) {
      const std::string path = nerith::bucketname(s.path("base"), b);
      EXPECT_EQ(readfile(path).size(), big.bytes[static_cast<size_t>(b)].size());
      const bucketfile was = big.f.buckets[static_cast<size_t>(b)];
      const bucketfile now = readcounted(path);
      ASSERT_EQ(now.rs, was.rs);
      ASSERT_EQ(now.ru, was.ru);
      ASSERT_EQ(now.recs.size(), was.recs.size());
      for (size_t j = 0; j < was.recs.size(); ++j) {
        const rec& a = was.recs[j];
        const rec& n = now.recs[j];
        SCOPED_TRACE(slotoff_desc(b, static_cast<int32_t>(j)));
        ASSERT_EQ(n.word, a.word);
        ASSERT_EQ(n.masterfreq, a.masterfreq);
        ASSERT_TRUE(n.currentfreq == a.currentfreq || n.currentfreq == 0);
        if (n.flag != a.flag) {
          ASSERT_EQ(a.flag, 0);
          ASSERT_EQ(n.flag, 1);
          ASSERT_TRUE(a.masterfreq <= 0 || below(a));
        }
      }
    }
    expectopens(s);
  }
  t.report("D");
}

// --- P and S ----------------------------------------------------------------

// A run over the buckets one by one, each written into base.tmp and renamed
// over the bucket file: the points are the records arriving in the temporary
// file and the renames.
struct rewrite {
  std::array<bool, nerith::nbuckets> works{};                    // the bucket is rewritten at all
  std::array<std::vector<std::string>, nerith::nbuckets> slots;  // records of the new file, by slot
  std::array<std::string, nerith::nbuckets> after;               // the whole new file
  std::array<std::vector<int32_t>, nerith::nbuckets> telling;    // slots whose arrival shows progress
};

struct point {
  int b;
  int32_t j;  // a slot of the temporary file, or -1 for the rename
};

// Sets up the watch for a point and says, while the run goes on, when it has
// been reached.
struct watcher {
  const scratch& s;
  const rewrite& rw;
  point pt;
  std::array<dev_t, nerith::nbuckets> dev{};
  std::array<ino_t, nerith::nbuckets> ino{};
  filewatch w;
  // The bucket file itself: a rewrite done in place would show there instead.
  filewatch orig;
  bool inplace = false;

  watcher(const scratch& sc, const rewrite& r, point p, const std::string& was) : s(sc), rw(r), pt(p) {
    for (int b = 0; b < nerith::nbuckets; ++b)
      fileid(bucket(b), dev[static_cast<size_t>(b)], ino[static_cast<size_t>(b)]);
    if (pt.j >= 0 && slotoff(pt.j) + nerith::entrysize <= was.size()) {
      inplace = was.compare(slotoff(pt.j), nerith::entrysize, want()) != 0 &&
                watchfile(orig, bucket(pt.b), slotoff(pt.j) + nerith::entrysize);
    }
  }
  const std::string& want() const { return rw.slots[static_cast<size_t>(pt.b)][static_cast<size_t>(pt.j)]; }
  std::string bucket(int b) const { return nerith::bucketname(s.path("base"), b); }
  bool renamed(int b) const {
    dev_t d;
    ino_t i;
    return fileid(bucket(b), d, i) && !(d == dev[static_cast<size_t>(b)] && i == ino[static_cast<size_t>(b)]);
  }
  bool operator()() {
    if (pt.j < 0) return renamed(pt.b);
    if (inplace && peek(orig, slotoff(pt.j), nerith::entrysize) == want()) return true;
    // The temporary file of this bucket is the one under the name between the
    // rename of the bucket rewritten before it and its own.
    for (int b = pt.b - 1; b >= 0; --b)
      if (rw.works[static_cast<size_t>(b)]) {
        if (!renamed(b)) return false;
        break;
      }
    if (!w.mapped()) {
      if (renamed(pt.b)) return true;  // gone past: kill now
      const size_t need = slotoff(pt.j) + nerith::entrysize;
      if (!watchfile(w, s.path("base.tmp"), need)) return false;
      if (renamed(pt.b)) return true;
    }
    return peek(w, slotoff(pt.j), nerith::entrysize) == want();
  }
};

// Kills the command at points spread over its rewrites and checks that every
// bucket is either as it was or wholly rewritten, and that the base opens.
void killrewrites(const char* cmd, const bigbase& big, const rewrite& rw, seeded& rng) {
  std::vector<point> all;
  for (int b = 0; b < nerith::nbuckets; ++b) {
    if (!rw.works[static_cast<size_t>(b)]) continue;
    for (int32_t j : rw.telling[static_cast<size_t>(b)]) all.push_back({b, j});
    // The renames are rarer than the records; give them a fair share.
    for (int k = 0; k < 50; ++k) all.push_back({b, -1});
  }
  ASSERT_FALSE(all.empty());
  tally t;
  for (int p = 0; p < points; ++p) {
    const point pt = all[rng.below(all.size())];
    SCOPED_TRACE(std::string(cmd) + " killed at " +
                 (pt.j < 0 ? "the rename of bucket " + std::to_string(pt.b) : slotoff_desc(pt.b, pt.j)));
    scratch s;
    big.put(s.path("base"));
    watcher seen(s, rw, pt, big.bytes[static_cast<size_t>(pt.b)]);
    auto r = runkill(
        {cmd, "base"}, s.dir, "", [&](const killresult&) { return seen(); }, true);
    t.count(r);
    EXPECT_TRUE(r.killed || r.code == 0) << r.code << r.err;
    for (int b = 0; b < nerith::nbuckets; ++b) {
      const std::string now = readfile(nerith::bucketname(s.path("base"), b));
      EXPECT_TRUE(now == big.bytes[static_cast<size_t>(b)] || now == rw.after[static_cast<size_t>(b)])
          << "bucket " << b << " is neither as it was nor rewritten";
    }
    expectopens(s);
  }
  t.report(cmd);
}

TEST(killed, purge_leaves_each_bucket_old_or_purged) {
  seeded rng(4402);
  bigbase big;
  rewrite rw;
  for (int b = 0; b < nerith::nbuckets; ++b) {
    auto& bk = big.f.buckets[static_cast<size_t>(b)];
    const auto ws = words(b, sizes()[static_cast<size_t>(b)], rng);
    bucketfile out;
    const int32_t rs = static_cast<int32_t>(ws.size() / 3);
    for (size_t i = 0; i < ws.size(); ++i) {
      rec r{ws[i], static_cast<int32_t>(rng.below(10)), static_cast<int32_t>(rng.below(3))};
      if (rng.below(5) == 0) r.flag = 1;
      bk.recs.push_back(r);
      if (r.flag == 0 && r.masterfreq != 0) {
        (static_cast<int32_t>(i) < rs ? out.rs : out.ru) += 1;
        out.recs.push_back(r);
      }
    }
    bk.rs = rs;
    bk.ru = static_cast<int32_t>(ws.size()) - rs;
    rw.works[static_cast<size_t>(b)] = true;
    rw.after[static_cast<size_t>(b)] = bucketbytes(out);
    for (size_t k = 0; k < out.recs.size(); ++k) {
      rw.slots[static_cast<size_t>(b)].push_back(testsupport::entrybytes(out.recs[k]));
      rw.telling[static_cast<size_t>(b)].push_back(static_cast<int32_t>(k));
    }
  }
  big.seal();
  killrewrites("P", big, rw, rng);
}

TEST(killed, sort_leaves_each_bucket_old_or_sorted) {
  seeded rng(4403);
  bigbase big;
  rewrite rw;
  for (int b = 0; b < nerith::nbuckets; ++b) {
    auto& bk = big.f.buckets[static_cast<size_t>(b)];
    // Bucket 2 is sorted already and is skipped; the others have a sorted
    // part and a tail, or a tail only.
    auto ws = words(b, sizes()[static_cast<size_t>(b)], rng);
    const size_t rs = b == 2 ? ws.size() : (b % 2 ? ws.size() / 4 : 0);
    std::sort(ws.begin(), ws.begin() + static_cast<std::ptrdiff_t>(rs));
    for (const auto& w : ws)
      bk.recs.push_back({w, static_cast<int32_t>(1 + rng.below(50)), 0, static_cast<uint8_t>(rng.below(4) == 0)});
    bk.rs = static_cast<int32_t>(rs);
    bk.ru = static_cast<int32_t>(ws.size() - rs);
    bucketfile out = bk;
    std::sort(out.recs.begin(), out.recs.end(), wordless);
    out.rs = static_cast<int32_t>(out.recs.size());
    out.ru = 0;
    rw.works[static_cast<size_t>(b)] = bk.ru > 0;
    rw.after[static_cast<size_t>(b)] = rw.works[static_cast<size_t>(b)] ? bucketbytes(out) : bucketbytes(bk);
    for (size_t j = 0; j < out.recs.size(); ++j) {
      rw.slots[static_cast<size_t>(b)].push_back(testsupport::entrybytes(out.recs[j]));
      // A slot that holds its final record from the start shows nothing.
      if (!(out.recs[j] == bk.recs[j])) rw.telling[static_cast<size_t>(b)].push_back(static_cast<int32_t>(j));
    }
  }
  big.seal();
  killrewrites("S", big, rw, rng);
}

}  // namespace
