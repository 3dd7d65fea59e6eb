// Every command that writes, run again and again with one of its file calls
// failing (EIO): the first call, the second, and so on until a run meets no
// fault at all. Each run either reports the failure (exit code 1 and the
// system's words on the error stream) or, where the call did not matter,
// does its whole work; and the base opens afterwards with each file as it
// was or as the command (or one of its steps) leaves it — for learning and
// comparing, with the counts of the text up to some token.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "e2e/robustcase.h"
#include "support/faultrun.h"
#include "support/run.h"
#include "support/snapshot.h"

namespace {

using namespace robustcase;
using testsupport::dirbytes;
using testsupport::fault;
using testsupport::faultresult;
using testsupport::result;
using testsupport::run;
using testsupport::runfault;
using testsupport::scratch;
using testsupport::snapshot;
using testsupport::writefile;

// The arguments of a command; on the way to a state every command is given
// "x" and a line end for input: a description line for N, no to D's question.
using step = std::vector<std::string>;

enum class shape {
  whole,    // after the next run on it, the base is wholly in one of the states
  files,    // each file of the base is in one of the states of the steps
  learnt,   // A: the counts of a prefix of the text, then the steps' states
  compared  // G: the current counts of a prefix of the text, then the steps' states
};

struct faultcase {
  std::string name;
  std::vector<std::string> args;
  std::string input;
  shape how;
  // Runs from the base as it starts whose results a failed run may leave,
  // each a list of commands (the empty list: the base as it was).
  std::vector<std::vector<step>> states;
  std::string base = "fz";  // the base whose files are checked
  std::string after = "";   // once stdout shows this, the first pass is done (learnt, compared)
};

void PrintTo(const faultcase& c, std::ostream* os) { *os << c.name; }

const char* const text = "text.txt";

// A base made by the tool with words in every bucket, all unsorted, some
// marked for deletion, and the text the passes read.
dirbytes startfiles() {
  scratch s;
  writefile(s.path("first.txt"), sometext(3000, 5201));
  writefile(s.path(text), sometext(1500, 5202));
  EXPECT_EQ(run({"N", "fz"}, s.dir, "faults\n").code, 0);
  EXPECT_EQ(run({"A", "fz", "first.txt"}, s.dir).code, 0);
  EXPECT_EQ(run({"D", "fz", "0.5"}, s.dir, "n").code, 0);
  std::remove(s.path("first.txt").c_str());
  return snapshot(s.dir);
}

dirbytes basefiles(const dirbytes& d, const std::string& base) {
  dirbytes v;
  for (const auto& [name, bytes] : d)
    if (name.rfind(base + ".", 0) == 0) v[name] = bytes;
  return v;
}

dirbytes after(const dirbytes& start, const std::vector<step>& steps, const std::string& input = "x\n") {
  scratch s;
  put(s.dir, start);
  for (const auto& a : steps) EXPECT_EQ(run(a, s.dir, input).code, 0);
  return snapshot(s.dir);
}

// Each file of the base is one of the states' files of that name (a state
// without the file allows it to be missing).
void expectstates(const dirbytes& got, const std::vector<dirbytes>& states, const std::string& base) {
  std::set<std::string> names;
  for (const auto& st : states)
    for (const auto& [n, b] : st) names.insert(n);
  for (const auto& [n, b] : got) names.insert(n);
  for (const auto& n : names) {
    bool seen = false;
    for (const auto& st : states) {
      const bool has = got.count(n), had = st.count(n);
      seen = seen || (has == had && (!has || got.at(n) == st.at(n)));
    }
    EXPECT_TRUE(seen) << n << " of " << base << " is in none of the states a run may leave it in";
  }
}

class faulted : public ::testing::TestWithParam<faultcase> {};

TEST_P(faulted, each_call_failing_is_reported_and_the_base_stays_whole) {
  const faultcase& c = GetParam();
  const dirbytes start = startfiles();
  const dirbytes done = after(start, {c.args}, c.input);
  std::vector<dirbytes> states;
  for (const auto& st : c.states) states.push_back(basefiles(after(start, st), c.base));
  // The next run on the base finishes what a failed one committed; the
  // states are then those the same run leaves after each step.
  const step next = {"O", c.base, "/dev/null"};
  std::vector<dirbytes> wholes;
  if (c.how == shape::whole)
    for (const auto& st : c.states) {
      // A state without the base gives the next run nothing to open.
      scratch w;
      put(w.dir, after(start, st));
      (void)run(next, w.dir);
      wholes.push_back(basefiles(snapshot(w.dir), c.base));
    }
  const wordview was = viewof(start, "fz");
  const tokenstream ts(testsupport::readfile([&] {
    static scratch s;
    put(s.dir, start);
    return s.path(text);
  }()));
  const std::string eio = std::strerror(EIO);
  int refused = 0, unharmed = 0;
  long long k = 1;
  for (;; ++k) {
    ASSERT_LT(k, 5000) << "the run never stops meeting faults";
    SCOPED_TRACE(c.name + " with call " + std::to_string(k) + " failing");
    scratch s;
    put(s.dir, start);
    const faultresult f = runfault(c.args, s.dir, c.input, fault{k, "", "EIO"});
    const dirbytes got = snapshot(s.dir);
    if (!f.fired || f.r.code == 0) {
      // The fault was not met, or the call it hit did not matter: the work
      // is done whole.
      EXPECT_EQ(f.r.code, 0) << f.r.err;
      EXPECT_EQ(f.r.err, "");
      EXPECT_EQ(got, done) << testsupport::changes(done, got).front();
      if (!f.fired) break;
      ++unharmed;
      continue;
    }
    ++refused;
    EXPECT_EQ(f.r.code, 1) << f.r.err;
    EXPECT_NE(f.r.err.find(": " + eio + "\n"), std::string::npos) << f.r.err;
    if (c.how == shape::whole) {
      const result o = run(next, s.dir);
      const dirbytes then = snapshot(s.dir);
      for (const auto& [name, bytes] : then) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " left behind";
        EXPECT_EQ(name.find(".new"), std::string::npos) << name << " left behind";
      }
      const dirbytes mine = basefiles(then, c.base);
      bool one = false;
      for (const auto& w : wholes) one = one || mine == w;
      EXPECT_TRUE(one) << "the base is wholly in none of the states a run may leave it in";
      if (!mine.empty()) {
        EXPECT_EQ(o.code, 0) << o.err;
      }
      continue;
    }
    for (const auto& [name, bytes] : got) {
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " left behind";
      EXPECT_EQ(name.find(".new"), std::string::npos) << name << " left behind";
    }
    const dirbytes mine = basefiles(got, c.base);
    const bool firstdone = !c.after.empty() && f.r.out.find(c.after) != std::string::npos;
    if (c.how == shape::files || firstdone) {
      expectstates(mine, states, c.base);
    } else {
      const wordview now = view(s.path("fz"));
      if (c.how == shape::learnt) {
        const int64_t n = now.mastersum - was.mastersum;
        ASSERT_GE(n, 0);
        ASSERT_LE(n, static_cast<int64_t>(ts.ids.size()));
        expectlearnt(now, was, ts, static_cast<size_t>(n));
      } else {
        ASSERT_LE(now.currentsum, static_cast<int64_t>(ts.ids.size()));
        expectcompared(now, was, ts, static_cast<size_t>(now.currentsum));
        // The block is written at once: the file holds all of it or none.
        if (got.count("cmp.txt") && !got.at("cmp.txt").empty()) {
          EXPECT_EQ(got.at("cmp.txt"), done.at("cmp.txt"));
        }
      }
    }
    // The base opens.
    if (!mine.empty()) {
      const result o = run({"O", c.base, "/dev/null"}, s.dir);
      EXPECT_EQ(o.code, 0) << o.err;
    }
  }
  std::printf("[ figures  ] %s: %lld calls, %d failures reported, %d did not matter\n", c.name.c_str(), k - 1, refused,
              unharmed);
}

const step N = {"N", "fz"}, S = {"S", "fz"}, P = {"P", "fz"}, A = {"A", "fz", text}, G = {"G", "fz", text, "cmp.txt"},
           D = {"D", "fz", "5"};

// A short text changes a few pages of every file. The run grows each bucket
// once, to the length it ends with, so nothing is cut back at close; it
// hands every file it changed to write-back before it waits on the first
// flush, and flushes each of them once, the buckets first and the master
// header last. Learning and comparing alike.
TEST(closing, a_short_run_hands_every_file_over_before_its_first_flush) {
  const dirbytes start = startfiles();
  for (const step& c : {A, G}) {
    SCOPED_TRACE(c[0]);
    scratch s;
    put(s.dir, start);
    const faultresult f = runfault(c, s.dir, "", fault{});
    ASSERT_EQ(f.r.code, 0) << f.r.err;
    const dirbytes got = snapshot(s.dir);
    EXPECT_EQ(got, after(start, {c})) << "the run stores other bytes";
    // The files are named as the run names them, in its directory.
    const std::string mh = "fz.msf";
    size_t lastwriteback = 0, firstflush = f.calls.size();
    std::vector<std::string> flushed;
    for (size_t i = 0; i < f.calls.size(); ++i) {
      const testsupport::faultcall& k = f.calls[i];
      if (k.file.rfind("fz.", 0) != 0) continue;
      if (k.kind == "writeback") lastwriteback = i;
      if (k.kind == "fsync") {
        firstflush = std::min(firstflush, i);
        flushed.push_back(k.file);
      }
    }
    EXPECT_LT(lastwriteback, firstflush);
    ASSERT_FALSE(flushed.empty());
    EXPECT_EQ(flushed.back(), mh);
    EXPECT_EQ(std::set<std::string>(flushed.begin(), flushed.end()).size(), flushed.size()) << "a file flushed twice";
    for (int b = 0; b < 5; ++b) {
      const std::string name = "fz.0" + std::to_string(b);
      EXPECT_TRUE(testsupport::callson(f.calls, "ftruncate", name).empty()) << name << " cut at close";
      EXPECT_LE(testsupport::callson(f.calls, "fallocate", name).size(), 1u) << name;
      if (got.at(name) != start.at(name)) {
        EXPECT_NE(std::find(flushed.begin(), flushed.end(), name), flushed.end()) << name << " not flushed";
      }
    }
  }
}

// Killed at the reservation, at the hand-over and at the flushes of that
// close, the run leaves a base that opens with the counts of its text up to
// some token, and the next run learns the text on top of it.
TEST(closing, a_short_run_killed_while_it_closes_leaves_a_prefix) {
  const dirbytes start = startfiles();
  const wordview was = viewof(start, "fz");
  scratch t;
  put(t.dir, start);
  const tokenstream ts(testsupport::readfile(t.path(text)));
  for (const fault& at : {fault{1, "fallocate", "KILL"}, fault{2, "fallocate", "KILL"}, fault{1, "writeback", "KILL"},
                          fault{1, "fsync", "KILL"}, fault{6, "fsync", "KILL"}}) {
    SCOPED_TRACE(at.kind + " " + std::to_string(at.at));
    scratch s;
    put(s.dir, start);
    // A killed run leaves no word of what it met but its exit.
    const faultresult f = runfault(A, s.dir, "", at);
    EXPECT_EQ(f.r.code, 128 + SIGKILL);
    const wordview now = view(s.path("fz"));
    const int64_t n = now.mastersum - was.mastersum;
    ASSERT_GE(n, 0);
    ASSERT_LE(n, static_cast<int64_t>(ts.ids.size()));
    expectlearnt(now, was, ts, static_cast<size_t>(n));
    const result again = run(A, s.dir);
    EXPECT_EQ(again.code, 0) << again.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    fault, faulted,
    ::testing::Values(
        // A new base replaces all six files or none.
        faultcase{"N_over_old", N, "x\n", shape::whole, {{}, {N}}},
        faultcase{"N_new_name", {"N", "nb"}, "x\n", shape::whole, {{}, {{"N", "nb"}}}, "nb"},
        faultcase{"A", A, "", shape::learnt, {}, "fz"},
        faultcase{"AS", {"AS", "fz", text}, "", shape::learnt, {{A}, {{"AS", "fz", text}}}, "fz", "Sorting fuzzybase"},
        faultcase{"G", G, "", shape::compared, {}, "fz"},
        faultcase{"GP",
                  {"GP", "fz", text, "cmp.txt"},
                  "",
                  shape::compared,
                  {{G}, {{"GP", "fz", text, "cmp.txt"}}},
                  "fz",
                  "Purging fuzzybase"},
        faultcase{"S", S, "", shape::files, {{}, {S}}}, faultcase{"P", P, "", shape::files, {{}, {P}}},
        faultcase{"SP", {"SP", "fz"}, "", shape::files, {{}, {P}, {P, S}}},
        faultcase{"PS", {"PS", "fz"}, "", shape::files, {{}, {P}, {P, S}}},
        faultcase{"D_answered_y", D, "y", shape::files, {{}, {D}, {{"DP", "fz", "5"}}}},
        faultcase{"DP", {"DP", "fz", "5"}, "", shape::files, {{}, {D}, {{"DP", "fz", "5"}}}},
        faultcase{"O", {"O", "fz", "out.sdf"}, "", shape::files, {{}, {{"O", "fz", "out.sdf"}}}}),
    [](const auto& info) { return info.param.name; });

// Distinct words of one bucket, enough records to pass a hand-over, as the
// scratch directory's text beside a new base fz; the text is returned.
std::string bucketgrowing(const scratch& s, uint64_t seed) {
  testsupport::seeded rng(seed);
  const std::vector<std::string> vocab = words(3, 40000, rng);
  std::string t;
  for (size_t i = 0; i < vocab.size(); ++i) t += vocab[i] + (i % 8 == 7 ? "\n" : " ");
  writefile(s.path(text), t);
  EXPECT_EQ(run({"N", "fz"}, s.dir, "x\n").code, 0);
  return t;
}

// A bucket that grows by megabytes hands its pages to write-back while the
// text is still being learnt. Such a hand-over failing (or the run killed
// there) ends the run as a failed write does: with the system's words, and
// the base holding the counts of the text up to some token before its end.
struct writebackcase {
  std::string name;
  std::string err;  // the fault: an error number's name, or KILL
  int code;         // the run's exit code
};

void PrintTo(const writebackcase& c, std::ostream* os) { *os << c.name; }

class writebackfault : public ::testing::TestWithParam<writebackcase> {};

TEST_P(writebackfault, behind_the_front_ends_the_run_with_a_prefix_learnt) {
  const writebackcase& c = GetParam();
  scratch s;
  const std::string t = bucketgrowing(s, 5301);
  const wordview was = view(s.path("fz"));
  const faultresult f = runfault(A, s.dir, "", fault{1, "writeback", c.err});
  EXPECT_EQ(f.r.code, c.code) << f.r.err;
  if (c.code == 1) {
    // A killed run leaves no word of what it met.
    EXPECT_TRUE(f.fired);
    EXPECT_NE(f.r.err.find(": " + std::string(std::strerror(EIO)) + "\n"), std::string::npos) << f.r.err;
  }
  const wordview now = view(s.path("fz"));
  const tokenstream ts(t);
  const int64_t n = now.mastersum - was.mastersum;
  ASSERT_GT(n, 0);
  ASSERT_LT(n, static_cast<int64_t>(ts.ids.size()));
  expectlearnt(now, was, ts, static_cast<size_t>(n));
  EXPECT_EQ(run({"O", "fz", "/dev/null"}, s.dir).code, 0);
}

INSTANTIATE_TEST_SUITE_P(fault, writebackfault,
                         ::testing::Values(writebackcase{"failed", "EIO", 1},
                                           writebackcase{"killed", "KILL", 128 + SIGKILL}),
                         [](const auto& info) { return info.param.name; });

// Such a bucket is also flushed while the text is being learnt, on a thread
// of its own, so that the flush at close finds the disk's cache emptied.
// That flush failing fails the run as the flush at close would (the system
// reports a failed write-back only once), and a run killed there leaves a
// prefix learnt as a kill anywhere does; a directory that cannot be opened
// for it only costs the saving.
struct flushcase {
  std::string name;
  std::string kind;  // the kind of call counted
  long long k;       // the call of that kind that fails
  std::string err;   // an error number's name, or KILL
  int code;          // the run's exit code
};

void PrintTo(const flushcase& c, std::ostream* os) { *os << c.name; }

class flushaheadfault : public ::testing::TestWithParam<flushcase> {};

TEST_P(flushaheadfault, fails_the_run_as_a_failed_flush_at_close_does) {
  const flushcase& c = GetParam();
  scratch s;
  const std::string t = bucketgrowing(s, 5302);
  const wordview was = view(s.path("fz"));
  // No flush comes before the one made ahead, and the run opens nothing
  // while it learns but the directory for it: its calls are the ones named.
  const faultresult f = runfault(A, s.dir, "", fault{c.k, c.kind, c.err});
  EXPECT_EQ(f.r.code, c.code) << f.r.err;
  if (c.code == 0) {
    EXPECT_TRUE(f.fired);
    EXPECT_EQ(f.r.err, "");
  }
  if (c.code == 1) {
    EXPECT_TRUE(f.fired);
    EXPECT_NE(f.r.err.find(": " + std::string(std::strerror(EIO)) + "\n"), std::string::npos) << f.r.err;
    EXPECT_EQ(f.r.out.find("Fuzzybase closed"), std::string::npos) << f.r.out;
  }
  const wordview now = view(s.path("fz"));
  const tokenstream ts(t);
  const int64_t n = now.mastersum - was.mastersum;
  ASSERT_GE(n, 0);
  ASSERT_LE(n, static_cast<int64_t>(ts.ids.size()));
  if (c.code == 0) {
    ASSERT_EQ(n, static_cast<int64_t>(ts.ids.size()));
  }
  expectlearnt(now, was, ts, static_cast<size_t>(n));
  EXPECT_EQ(run({"O", "fz", "/dev/null"}, s.dir).code, 0);
}

// The base's master header (twice: the lock and the mapping) and its five
// buckets are opened first; the directory is the eighth.
INSTANTIATE_TEST_SUITE_P(fault, flushaheadfault,
                         ::testing::Values(flushcase{"failed", "fsync", 1, "EIO", 1},
                                           flushcase{"killed", "fsync", 1, "KILL", 128 + SIGKILL},
                                           flushcase{"directory_unopened", "open", 8, "EACCES", 0}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
