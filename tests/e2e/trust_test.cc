// What the tool promises about files outside the base and about the base on
// disk: temporary names never lead it astray, closed standard descriptors
// never become a base file, a run that cannot lock does not go on, a file
// size limit is a reported error, and nothing is called done before it is
// flushed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/robustcase.h"
#include "support/faultrun.h"
#include "support/fzbuild.h"
#include "support/run.h"
#include "support/snapshot.h"

namespace {

using namespace robustcase;
using testsupport::dirbytes;
using testsupport::exists;
using testsupport::fault;
using testsupport::faultresult;
using testsupport::readfile;
using testsupport::result;
using testsupport::run;
using testsupport::runfault;
using testsupport::runoptions;
using testsupport::runwith;
using testsupport::scratch;
using testsupport::snapshot;
using testsupport::writefile;

// A base made by the tool: words in every bucket, all unsorted, and unless
// unmarked is set some marked, so that S and P each have a bucket to rewrite.
dirbytes smallbase(bool unmarked = false) {
  scratch s;
  writefile(s.path("t.txt"), sometext(4000, 5101));
  EXPECT_EQ(run({"N", "fz"}, s.dir, "small\n").code, 0);
  EXPECT_EQ(run({"A", "fz", "t.txt"}, s.dir).code, 0);
  if (!unmarked) {
    EXPECT_EQ(run({"D", "fz", "0.5"}, s.dir, "n").code, 0);
  }
  std::remove(s.path("t.txt").c_str());
  return snapshot(s.dir);
}

bool islink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// --- Temporary names ---------------------------------------------------------

struct plantcase {
  std::string name;
  std::vector<std::string> args;
  std::string input;
  std::string planted;  // the temporary name a link is planted under
  bool link;            // a link to a file of the user's; else a stale file of ours
};

void PrintTo(const plantcase& c, std::ostream* os) { *os << c.name; }

class planted : public ::testing::TestWithParam<plantcase> {};

TEST_P(planted, name_is_replaced_never_followed) {
  const plantcase& c = GetParam();
  const dirbytes start = smallbase();
  scratch ref, s, outside;
  put(ref.dir, start);
  const result want = run(c.args, ref.dir, c.input);
  ASSERT_EQ(want.code, 0) << want.err;
  put(s.dir, start);
  const std::string victim = outside.path("victim");
  writefile(victim, "the user's own file\n");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  if (c.link) {
    ASSERT_EQ(symlink(victim.c_str(), s.path(c.planted).c_str()), 0);
  } else {
    writefile(s.path(c.planted), "left by a run that was killed");
  }
  const result r = run(c.args, s.dir, c.input);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readfile(victim), "the user's own file\n");
  struct stat st;
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  for (const auto& n : fzfiles) EXPECT_FALSE(islink(s.path(n))) << n << " became a link";
  EXPECT_EQ(snapshot(s.dir), snapshot(ref.dir));
}

INSTANTIATE_TEST_SUITE_P(trust, planted,
                         ::testing::Values(plantcase{"S_link", {"S", "fz"}, "", "fz.tmp", true},
                                           plantcase{"P_link", {"P", "fz"}, "", "fz.tmp", true},
                                           plantcase{"P_stale", {"P", "fz"}, "", "fz.tmp", false},
                                           plantcase{"N_bucket_link", {"N", "fz"}, "x\n", "fz.00.new", true},
                                           plantcase{"N_header_link", {"N", "fz"}, "x\n", "fz.msf.new", true},
                                           plantcase{"N_stale", {"N", "fz"}, "x\n", "fz.03.new", false}),
                         [](const auto& info) { return info.param.name; });

// --- Closed standard descriptors ---------------------------------------------

TEST(trust, closed_stdout_never_reaches_a_base_file) {
  const dirbytes start = smallbase();
  scratch ref, s;
  put(ref.dir, start);
  put(s.dir, start);
  ASSERT_EQ(run({"D", "fz", "0.1"}, ref.dir).code, 0);
  runoptions how;
  how.closeout = true;
  const result r = runwith({"D", "fz", "0.1"}, s.dir, "", how);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(snapshot(s.dir), snapshot(ref.dir));
}

TEST(trust, closed_stdin_is_no_answer_to_the_purge_question) {
  // The base's first byte, the low byte of its master sum, reads as "y": a
  // run that took its answer from the master header file would purge.
  testsupport::fzb f;
  std::strcpy(f.mh.description[0], "answer\n");
  f.buckets[3] = testsupport::unsorted({{"common", 100}, {"rare", 20}, {"rarer", 1}});
  f.mh.mastersum = 'y';
  scratch ref, s;
  testsupport::writefzb(ref.path("fz"), f);
  testsupport::writefzb(s.path("fz"), f);
  ASSERT_EQ(readfile(s.path("fz.msf"))[0], 'y');
  ASSERT_EQ(run({"D", "fz", "50"}, ref.dir, "n").code, 0);
  runoptions how;
  how.closein = true;
  const result r = runwith({"D", "fz", "50"}, s.dir, "", how);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("Purging"), std::string::npos);
  EXPECT_EQ(r.out.find("words deleted"), std::string::npos);
  EXPECT_EQ(snapshot(s.dir), snapshot(ref.dir));
  EXPECT_EQ(readcounted(s.path("fz.03")).recs.size(), 3u);
}

TEST(trust, closed_stderr_never_reaches_a_base_file) {
  const dirbytes start = smallbase();
  scratch s;
  put(s.dir, start);
  std::remove(s.path("fz.03").c_str());
  const dirbytes before = snapshot(s.dir);
  runoptions how;
  how.closeerr = true;
  const result r = runwith({"S", "fz"}, s.dir, "", how);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(ownfiles(snapshot(s.dir)).at("fz.msf"), before.at("fz.msf"));
}

// --- The lock ------------------------------------------------------------------

TEST(trust, a_run_that_cannot_lock_stops_before_it_changes_anything) {
  for (const char* cmd : {"S", "P", "SP", "PS"}) {
    SCOPED_TRACE(cmd);
    scratch s;
    put(s.dir, smallbase());
    std::remove(s.path("fz.msf").c_str());
    const dirbytes before = snapshot(s.dir);
    const result r = run({cmd, "fz"}, s.dir);
    EXPECT_EQ(r.code, 1);
    const std::string first = std::string(cmd) == "S" ? "Sorting fuzzybase\n" : "Purging fuzzybase\n";
    EXPECT_EQ(r.out.substr(r.out.size() - first.size()), first);
    EXPECT_EQ(r.err,
              "ERROR ACCESSING FUZZYBASE MASTER HEADER [fz.msf] FILE\n: " + std::string(std::strerror(ENOENT)) + "\n");
    EXPECT_EQ(testsupport::changes(before, snapshot(s.dir)), std::vector<std::string>{});
  }
}

// --- The file size limit -----------------------------------------------------

TEST(trust, a_new_base_over_the_size_limit_is_refused_and_the_old_one_stays) {
  scratch s;
  put(s.dir, smallbase());
  const dirbytes before = snapshot(s.dir);
  runoptions how;
  how.fsizelimit = 20000;  // less than a master header
  const result r = runwith({"N", "fz"}, s.dir, "x\n", how);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ERROR WRITING FUZZYBASE [fz.msf]: " + std::string(std::strerror(EFBIG)) + "\n");
  EXPECT_EQ(snapshot(s.dir), before);
}

TEST(trust, learning_over_the_size_limit_stops_with_what_it_learnt) {
  scratch s, texts;
  ASSERT_EQ(run({"N", "fz"}, s.dir, "limit\n").code, 0);
  const dirbytes start = snapshot(s.dir);
  const wordview was = viewof(start, "fz");
  // Far more words than 64 KiB of records hold.
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "w" + std::to_string(i) + "\n";
  writefile(texts.path("t.txt"), text);
  const tokenstream ts(text);
  runoptions how;
  how.fsizelimit = 65536;
  const result r = runwith({"A", "fz", texts.path("t.txt")}, s.dir, "", how);
  EXPECT_EQ(r.code, 1);
  const std::string tail = ": " + std::string(std::strerror(EFBIG)) + "\n";
  ASSERT_GT(r.err.size(), tail.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
  EXPECT_EQ(r.err.rfind("ERROR WRITING FUZZYBASE [fz.", 0), 0u) << r.err;
  const wordview now = view(s.path("fz"));
  const int64_t n = now.mastersum - was.mastersum;
  ASSERT_GT(n, 0);
  ASSERT_LT(n, static_cast<int64_t>(ts.ids.size()));
  expectlearnt(now, was, ts, static_cast<size_t>(n));
  EXPECT_EQ(run({"O", "fz", "/dev/null"}, s.dir).code, 0);
}

// --- Flushed before done -------------------------------------------------------

struct synccase {
  std::string name;
  std::vector<std::string> args;
  std::string input;
  std::string file;     // the first file it flushes, as the message names it
  std::string success;  // what it says once done, which must not be said; empty: nothing
  long long at = 1;     // the flush that fails
};

void PrintTo(const synccase& c, std::ostream* os) { *os << c.name; }

class flushfails : public ::testing::TestWithParam<synccase> {};

TEST_P(flushfails, the_run_fails_with_the_error) {
  const synccase& c = GetParam();
  scratch s;
  put(s.dir, smallbase());
  writefile(s.path("t.txt"), sometext(3000, 5102));
  const faultresult f = runfault(c.args, s.dir, c.input, fault{c.at, "fsync", "EIO"});
  EXPECT_TRUE(f.fired) << "the run flushed nothing";
  EXPECT_EQ(f.r.code, 1);
  EXPECT_EQ(f.r.err, "ERROR WRITING FUZZYBASE [" + c.file + "]: " + std::string(std::strerror(EIO)) + "\n");
  if (!c.success.empty()) {
    EXPECT_EQ(f.r.out.find(c.success), std::string::npos) << f.r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    trust, flushfails,
    ::testing::Values(synccase{"A", {"A", "fz", "t.txt"}, "", "fz.00", "Fuzzybase closed"},
                      // The comparison file is flushed first (see below).
                      synccase{"G", {"G", "fz", "t.txt", "cmp.txt"}, "", "fz.00", "Fuzzybase closed", 2},
                      synccase{"D", {"D", "fz", "5"}, "n", "fz.00", "Fuzzybase closed"},
                      synccase{"N", {"N", "fz"}, "x\n", "fz.00", ""}, synccase{"S", {"S", "fz"}, "", "fz.tmp", "fz.04"},
                      synccase{"P", {"P", "fz"}, "", "fz.tmp", "fz.04"}),
    [](const auto& info) { return info.param.name; });

// The file the user asked for, beside the base, is on disk before the run
// says it is done: a failed flush of it is the failed write of that file.
struct askedcase {
  std::string name;
  std::vector<std::string> args;
  std::string file, error, success;
};

void PrintTo(const askedcase& c, std::ostream* os) { *os << c.name; }

class askedfileflush : public ::testing::TestWithParam<askedcase> {};

TEST_P(askedfileflush, fails_the_run_when_it_fails) {
  const askedcase& c = GetParam();
  scratch s;
  put(s.dir, smallbase());
  writefile(s.path("t.txt"), sometext(300, 5102));
  const faultresult ok = runfault(c.args, s.dir, "", fault{});
  ASSERT_EQ(ok.r.code, 0) << ok.r.err;
  ASSERT_FALSE(callson(ok.calls, "fsync", c.file).empty()) << c.file << " is not flushed";
  // Its flush, counted among the flushes of the run.
  long long at = 0;
  for (const auto& call : ok.calls)
    if (call.kind == "fsync") {
      ++at;
      if (call.file == c.file) break;
    }
  const faultresult f = runfault(c.args, s.dir, "", fault{at, "fsync", "EIO"});
  EXPECT_TRUE(f.fired);
  EXPECT_EQ(f.r.code, 1);
  EXPECT_EQ(f.r.err, c.error + " [" + c.file + "]: " + std::strerror(EIO) + "\n");
  EXPECT_EQ(f.r.out.find(c.success), std::string::npos) << f.r.out;
}

INSTANTIATE_TEST_SUITE_P(
    trust, askedfileflush,
    ::testing::Values(
        askedcase{"G", {"G", "fz", "t.txt", "cmp.txt"}, "cmp.txt", "I couldn't write the fuzzy set file", "Done."},
        askedcase{
            "O", {"O", "fz", "out.sdf"}, "out.sdf", "I couldn't write the sdf file", "Output Operation completed."}),
    [](const auto& info) { return info.param.name; });

// A file is flushed when the run wrote to it. Opening rewrites the records
// marked for deletion (and those with a current count), so the base here has
// none.
TEST(trust, files_a_run_only_read_are_not_flushed) {
  scratch s;
  put(s.dir, smallbase(true));
  // One word, of bucket 3 only: no separator, not even a line end.
  writefile(s.path("t.txt"), "abcdef");
  // The first opening after a pass stores the average the pass changed.
  ASSERT_EQ(run({"O", "fz", "/dev/null"}, s.dir).code, 0);
  const faultresult o = runfault({"O", "fz", "out.sdf"}, s.dir, "", fault{});
  ASSERT_EQ(o.r.code, 0) << o.r.err;
  for (const auto& c : o.calls) {
    if (c.kind == "fsync") {
      EXPECT_EQ(c.file, "out.sdf") << "O flushed " << c.file;
    }
  }
  const faultresult a = runfault({"A", "fz", "t.txt"}, s.dir, "", fault{});
  ASSERT_EQ(a.r.code, 0) << a.r.err;
  std::vector<std::string> flushed;
  for (const auto& c : a.calls)
    if (c.kind == "fsync") flushed.push_back(c.file);
  EXPECT_EQ(flushed, (std::vector<std::string>{"fz.03", "fz.msf"}));
}

// A text of two mebibytes or more is learnt by blocks on several threads:
// the files that pass changes are flushed all the same, the master header
// last, and those it left as they were are not.
TEST(trust, files_a_pass_by_blocks_changes_are_flushed) {
  scratch s;
  put(s.dir, smallbase(true));
  ASSERT_EQ(run({"O", "fz", "/dev/null"}, s.dir).code, 0);
  std::string text;
  for (int i = 0; text.size() < (5u << 19); ++i) text += "abc" + std::to_string(i % 5000) + " abd\n";
  writefile(s.path("t.txt"), text);
  const std::vector<std::string> names = {"fz.msf", "fz.00", "fz.01", "fz.02", "fz.03", "fz.04"};
  std::vector<std::string> before;
  for (const auto& n : names) before.push_back(readfile(s.path(n)));
  const faultresult a = runfault({"A", "fz", "t.txt"}, s.dir, "", fault{});
  ASSERT_EQ(a.r.code, 0) << a.r.err;
  std::vector<std::string> flushed;
  for (const auto& c : a.calls)
    if (c.kind == "fsync") flushed.push_back(c.file);
  std::vector<std::string> changed;
  for (size_t i = 1; i < names.size(); ++i)
    if (readfile(s.path(names[i])) != before[i]) changed.push_back(names[i]);
  ASSERT_FALSE(changed.empty());
  ASSERT_NE(readfile(s.path("fz.msf")), before[0]);
  changed.push_back("fz.msf");
  EXPECT_EQ(flushed, changed);
}

// Every rename puts in place a file flushed after its last write, and the
// directory is flushed after the renames.
TEST(trust, renames_come_after_the_flush_and_before_the_directory_flush) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"S", "fz"}, {"P", "fz"}, {"SP", "fz"}, {"N", "fz"}, {"DP", "fz", "5"}}) {
    SCOPED_TRACE(args[0]);
    scratch s;
    put(s.dir, smallbase());
    const faultresult f = runfault(args, s.dir, "x\n", fault{});
    ASSERT_EQ(f.r.code, 0) << f.r.err;
    int renames = 0;
    for (size_t i = 0; i < f.calls.size(); ++i) {
      const auto& c = f.calls[i];
      if (c.kind != "rename") continue;
      ++renames;
      // Backwards from the rename: a flush of the file comes before any
      // change to it does.
      bool flushed = false;
      for (size_t j = i; j-- > 0;) {
        const auto& p = f.calls[j];
        if (p.file != c.path) continue;
        if (p.kind == "fsync" && p.err == 0) {
          flushed = true;
          break;
        }
        if (p.kind == "write" || p.kind == "ftruncate" || p.kind == "fallocate") break;
      }
      EXPECT_TRUE(flushed) << c.path << " renamed over " << c.path2 << " without a flush after its last write";
      bool dirsynced = false;
      for (size_t j = i + 1; j < f.calls.size() && !dirsynced; ++j)
        dirsynced = f.calls[j].kind == "fsync" && f.calls[j].file == "." && f.calls[j].err == 0;
      EXPECT_TRUE(dirsynced) << "no flush of the directory after renaming " << c.path;
    }
    EXPECT_GT(renames, 0);
  }
}

}  // namespace
