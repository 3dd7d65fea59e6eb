// Every command that writes, run on a small file system with only so much
// room left, for many amounts of room from none to enough: it either does its
// work or stops with the error report and exit code 1, and the fuzzybase
// opens afterwards with everything it held before.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "e2e/robustcase.h"
#include "support/fzbuild.h"
#include "support/run.h"
#include "support/smallfs.h"
#include "support/snapshot.h"

namespace {

using namespace robustcase;
using testsupport::bucketbytes;
using testsupport::dirbytes;
using testsupport::result;
using testsupport::scratch;
using testsupport::seeded;
using testsupport::smallfs;

constexpr uint64_t page = 4096;

// Buckets of different sizes with a bit of everything: sorted parts and
// tails, marked records, records without a master count.
testsupport::fzb busybase() {
  seeded rng(4501);
  testsupport::fzb f;
  std::strcpy(f.mh.description[0], "full disk\n");
  const int sizes[nerith::nbuckets] = {300, 600, 1500, 900, 1200};
  for (int b = 0; b < nerith::nbuckets; ++b) {
    auto& bk = f.buckets[static_cast<size_t>(b)];
    for (const auto& w : words(b, sizes[b], rng)) {
      rec r{w, static_cast<int32_t>(rng.below(40))};
      if (rng.below(6) == 0) r.flag = 1;
      if (r.masterfreq == 0) r.flag = 1;  // as an opening leaves it
      bk.recs.push_back(r);
    }
    bk.rs = b == 1 ? 0 : static_cast<int32_t>(bk.recs.size() / 2);
    std::sort(bk.recs.begin(), bk.recs.begin() + bk.rs, wordless);
    bk.ru = static_cast<int32_t>(bk.recs.size()) - bk.rs;
  }
  return f;
}

struct command {
  std::string name;
  std::vector<std::string> args;
  std::string input;
  bool mustwrite;  // with no room at all it cannot succeed
};

struct outcome {
  int done = 0, refused = 0;
};

class fulldisk : public ::testing::Test {
 protected:
  void SetUp() override {
    fs = std::make_unique<smallfs>(4u << 20);
    if (!fs->ok()) GTEST_SKIP() << "no small file system to fill: " << fs->why;
  }

  // The fuzzybase files as a run in plenty of room leaves them, after the
  // steps given.
  dirbytes reference(const dirbytes& start, const std::vector<command>& steps) {
    scratch s;
    put(s.dir, start);
    for (const auto& c : steps) {
      result r = testsupport::run(c.args, s.dir, c.input);
      EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
    }
    return testsupport::snapshot(s.dir);
  }

  // Runs c with each amount of free pages in `free` (the last must be
  // enough), the files of `start` in place, and hands each run and what it
  // left to check.
  outcome sweep(const command& c, const dirbytes& start, const std::vector<uint64_t>& free,
                const std::function<void(const result&, const dirbytes&)>& check, const std::string& base = "fz") {
    outcome o;
    for (const uint64_t k : free) {
      SCOPED_TRACE(c.name + " with " + std::to_string(k) + " pages free");
      fs->unfill();
      fs->clear();
      put(fs->dir, start);
      EXPECT_TRUE(fs->leave(k * page));
      const result r = testsupport::run(c.args, fs->dir, c.input);
      fs->unfill();
      EXPECT_LT(r.code, 128) << "ended by a signal";
      if (r.code == 0) {
        ++o.done;
        EXPECT_EQ(r.err, "");
      } else {
        ++o.refused;
        EXPECT_EQ(r.code, 1);
        const std::string tail = std::string(": ") + std::strerror(ENOSPC) + "\n";
        EXPECT_TRUE(r.err.size() > tail.size() && r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0)
            << r.err;
      }
      if (k == 0 && c.mustwrite) {
        EXPECT_NE(r.code, 0) << "succeeded without any room";
      }
      if (k == free.back()) {
        EXPECT_EQ(r.code, 0) << r.err;
      }
      const dirbytes after = testsupport::snapshot(fs->dir);
      check(r, after);
      // Whatever happened, the base opens.
      if (!start.empty() || r.code == 0) {
        const result o2 = testsupport::run({"O", base, "/dev/null"}, fs->dir);
        EXPECT_EQ(o2.code, 0) << o2.err;
      }
    }
    std::printf("[ figures  ] %s: %d amounts of room, %d runs done, %d refused\n", c.name.c_str(), o.done + o.refused,
                o.done, o.refused);
    return o;
  }

  // 0, 1, 2, ... pages up to `pages`.
  static std::vector<uint64_t> upto(uint64_t pages) {
    std::vector<uint64_t> v;
    for (uint64_t k = 0; k <= pages; ++k) v.push_back(k);
    return v;
  }

  // About `count` amounts from 0 to `pages`, and every one of the last few.
  static std::vector<uint64_t> spread(uint64_t pages, uint64_t count = 32) {
    std::set<uint64_t> v;
    for (uint64_t i = 0; i < count; ++i) v.insert(i * pages / (count - 1));
    for (uint64_t k = pages > 4 ? pages - 4 : 0; k <= pages; ++k) v.insert(k);
    return {v.begin(), v.end()};
  }

  static dirbytes files(const testsupport::fzb& f) {
    scratch s;
    testsupport::writefzb(s.path("fz"), f);
    return testsupport::snapshot(s.dir);
  }

  // Each of the base's files is in one of the states given (as it was, or as
  // one of the steps of the command leaves it).
  static void expectstates(const dirbytes& after, const std::vector<dirbytes>& states) {
    for (const auto& n : fzfiles) {
      bool seen = false;
      for (const auto& st : states) seen = seen || (st.count(n) && after.count(n) && st.at(n) == after.at(n));
      EXPECT_TRUE(seen) << n << " is in none of the states a run may leave it in";
    }
  }

  static uint64_t pagesfor(uint64_t bytes) { return (bytes + page - 1) / page; }

  std::unique_ptr<smallfs> fs;
};

TEST_F(fulldisk, sort_and_purge_leave_each_bucket_old_or_done) {
  const auto f = busybase();
  const dirbytes old = reference(files(f), {});
  uint64_t biggest = 0;
  for (const auto& [n, bytes] : old) biggest = std::max<uint64_t>(biggest, bytes.size());
  const std::vector<command> cmds = {
      {"S", {"S", "fz"}, "", true},
      {"P", {"P", "fz"}, "", true},
      {"SP", {"SP", "fz"}, "", true},
  };
  const command purge = cmds[1];
  for (const auto& c : cmds) {
    const dirbytes done = ownfiles(reference(files(f), {c}));
    std::vector<dirbytes> states = {ownfiles(old), done};
    if (c.name == "SP") states.push_back(ownfiles(reference(files(f), {purge})));
    sweep(c, files(f), upto(pagesfor(biggest) + 2), [&](const result& r, const dirbytes& after) {
      if (r.code == 0) {
        EXPECT_EQ(ownfiles(after), done);
      } else {
        expectstates(after, states);
      }
    });
  }
}

TEST_F(fulldisk, delete_marks_in_place_and_its_purge_needs_room) {
  const auto f = busybase();
  const dirbytes old = reference(files(f), {});
  uint64_t biggest = 0;
  for (const auto& [n, bytes] : old) biggest = std::max<uint64_t>(biggest, bytes.size());
  const command d{"D", {"D", "fz", "2.5"}, "n", false};
  const command dp{"DP", {"DP", "fz", "2.5"}, "", true};
  const dirbytes marked = ownfiles(reference(files(f), {d}));
  ASSERT_NE(marked, ownfiles(old));
  // Marking writes over records that are there: it needs no room at all.
  outcome o =
      sweep(d, files(f), upto(10), [&](const result&, const dirbytes& after) { EXPECT_EQ(ownfiles(after), marked); });
  EXPECT_EQ(o.refused, 0);
  const dirbytes purged = ownfiles(reference(files(f), {dp}));
  sweep(dp, files(f), upto(pagesfor(biggest) + 2), [&](const result& r, const dirbytes& after) {
    if (r.code == 0) {
      EXPECT_EQ(ownfiles(after), purged);
    } else {
      expectstates(after, {marked, purged});
    }
  });
}

TEST_F(fulldisk, export_fails_as_a_write_of_its_file) {
  const auto f = busybase();
  const dirbytes done = reference(files(f), {{"O", {"O", "fz", "out.sdf"}, "", true}});
  const std::string sdf = done.at("out.sdf");
  ASSERT_GT(sdf.size(), 20 * page);
  sweep({"O", {"O", "fz", "out.sdf"}, "", true}, files(f), upto(pagesfor(sdf.size()) + 2),
        [&](const result& r, const dirbytes& after) {
          EXPECT_EQ(ownfiles(after), ownfiles(done));
          if (r.code == 0) {
            EXPECT_EQ(after.at("out.sdf"), sdf);
          } else {
            EXPECT_EQ(r.err.rfind("I couldn't write the sdf file [out.sdf]: ", 0), 0u) << r.err;
          }
        });
}

TEST_F(fulldisk, new_base_replaces_an_old_one_whole_or_not_at_all) {
  const auto f = busybase();
  const command n{"N", {"N", "fz"}, "fresh\n", true};
  const dirbytes old = ownfiles(reference(files(f), {}));
  const dirbytes fresh = ownfiles(reference({}, {n}));
  ASSERT_EQ(fresh.size(), 6u);
  const uint64_t need = pagesfor(nerith::mhsize) + 5;
  for (const bool over : {true, false}) {
    SCOPED_TRACE(over ? "over an old base" : "in an empty directory");
    sweep(n, over ? files(f) : dirbytes{}, upto(need + 2), [&](const result& r, const dirbytes& after) {
      if (r.code == 0) {
        EXPECT_EQ(after, fresh);
      } else if (over) {
        EXPECT_EQ(after, old);
      } else {
        // Nothing stays behind: the lock of a new name is its directory's.
        EXPECT_EQ(after, dirbytes{});
      }
    });
  }
}

// --- A and G ------------------------------------------------------------------

// Pages the files of the base grow by from start to done.
uint64_t growth(const dirbytes& start, const dirbytes& done) {
  uint64_t n = 0;
  for (const auto& [name, bytes] : done) {
    const uint64_t was = start.count(name) ? start.at(name).size() : 0;
    const uint64_t pw = (was + page - 1) / page, pn = (bytes.size() + page - 1) / page;
    if (pn > pw) n += pn - pw;
  }
  return n;
}

TEST_F(fulldisk, learning_stops_with_the_counts_of_the_text_so_far) {
  scratch texts;
  testsupport::writefile(texts.path("first.txt"), sometext(100000, 4701));
  const std::string text = sometext(150000, 4702);
  testsupport::writefile(texts.path("text.txt"), text);
  const dirbytes start = ownfiles(learnt({texts.path("first.txt")}, "fz"));
  const wordview was = viewof(start, "fz");
  const tokenstream ts(text);
  const command a{"A", {"A", "fz", texts.path("text.txt")}, "", true};
  const dirbytes done = ownfiles(reference(start, {a}));
  sweep(a, start, spread(growth(start, done) + 2), [&](const result& r, const dirbytes& after) {
    if (r.code == 0) {
      EXPECT_EQ(ownfiles(after), done);
      return;
    }
    const wordview now = view(fs->path("fz"));
    const int64_t n = now.mastersum - was.mastersum;
    ASSERT_GE(n, 0);
    ASSERT_LT(n, static_cast<int64_t>(ts.ids.size()));
    expectlearnt(now, was, ts, static_cast<size_t>(n));
  });
}

TEST_F(fulldisk, comparison_stops_with_every_record_kept) {
  scratch texts;
  testsupport::writefile(texts.path("first.txt"), sometext(100000, 4711));
  const std::string text = sometext(150000, 4712);
  testsupport::writefile(texts.path("text.txt"), text);
  const dirbytes start = ownfiles(learnt({texts.path("first.txt")}, "fz"));
  const wordview was = viewof(start, "fz");
  const tokenstream ts(text);
  const command g{"G", {"G", "fz", texts.path("text.txt"), "cmp.txt"}, "", true};
  const dirbytes done = reference(start, {g});
  ASSERT_FALSE(done.at("cmp.txt").empty());
  int atthefile = 0;  // runs that had room for the pass but not for the block
  sweep(g, start, spread(growth(start, done) + 2), [&](const result& r, const dirbytes& after) {
    if (r.code == 0) {
      EXPECT_EQ(after, done);
      return;
    }
    const wordview now = view(fs->path("fz"));
    ASSERT_LE(now.currentsum, static_cast<int64_t>(ts.ids.size()));
    expectcompared(now, was, ts, static_cast<size_t>(now.currentsum));
    // The header's current sum counts the words the records count, not the
    // one the pass stopped at.
    EXPECT_EQ(testsupport::readmh(fs->path("fz")).csum, now.currentsum);
    // The comparison file holds the whole block or nothing of it.
    if (after.count("cmp.txt")) {
      EXPECT_TRUE(after.at("cmp.txt").empty() || after.at("cmp.txt") == done.at("cmp.txt"));
    }
    if (r.err.find("fuzzy set file") != std::string::npos) ++atthefile;
  });
  EXPECT_GT(atthefile, 0) << "no run met the end of room at the comparison file";
}

}  // namespace
