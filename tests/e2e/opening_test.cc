// Every door to a base opens it the way the command does: what an unfinished
// N left is completed by a writer and refused by a reader, a lock that
// cannot be had stops the opening, create() takes the lock N takes, and one
// process never waits for a lock it holds itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/rankcase.h"
#include "nerith/nerith.h"
#include "support/faultio.h"
#include "support/faultrun.h"
#include "support/heldlock.h"
#include "support/run.h"
#include "support/snapshot.h"

namespace {

using testsupport::callkind;
using testsupport::dirbytes;
using testsupport::exists;
using testsupport::fault;
using testsupport::faultio;
using testsupport::heldlock;
using testsupport::readfile;
using testsupport::result;
using testsupport::run;
using testsupport::runfault;
using testsupport::scratch;
using testsupport::snapshot;
using testsupport::writefile;

const std::string completed =
    "Fuzzybase b: completed the new fuzzybase an earlier N had made and not put wholly in place.";

// Keeps the notices of a console.
class notes final : public nerith::console {
 public:
  void write(std::string_view) override {}
  void progress(int64_t, int64_t, bool) override {}
  bool confirm(std::string_view) override { return false; }
  void notice(std::string_view line) override {
    std::lock_guard lk(mu);
    lines.emplace_back(line);
    cv.notify_all();
  }
  // Until a notice has come or done() says there will be none.
  void await(const std::function<bool()>& done) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return !lines.empty() || done(); });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
};

// A base b learnt from a text, then an N over it that stopped once its
// commit record was on disk and the first bucket had taken its name: the
// files are a mix of old and new until a writer completes them.
struct unfinished {
  scratch s;
  dirbytes old;
  unfinished() {
    writefile(s.path("t.txt"), "the old base has words that the new one lacks\n");
    EXPECT_EQ(run({"N", "b"}, s.dir, "old\n").code, 0);
    EXPECT_EQ(run({"A", "b", "t.txt"}, s.dir).code, 0);
    old = snapshot(s.dir);
    const auto f = runfault({"N", "b"}, s.dir, "new\n", fault{2, "rename", "EIO"});
    EXPECT_EQ(f.r.code, 1) << f.r.err;
    EXPECT_TRUE(exists(s.path("b.new-commit")));
  }
  // The six files of a base N makes anew with the same description.
  static dirbytes fresh() {
    scratch r;
    EXPECT_EQ(run({"N", "b"}, r.dir, "new\n").code, 0);
    EXPECT_EQ(run({"O", "b", "/dev/null"}, r.dir).code, 0);
    return snapshot(r.dir);
  }
};

dirbytes basefiles(const dirbytes& d) {
  dirbytes v;
  for (const auto& [name, bytes] : d)
    if (name.rfind("b.", 0) == 0) v[name] = bytes;
  return v;
}

TEST(opening, a_reader_refuses_what_an_unfinished_n_left_and_says_what_to_run) {
  unfinished u;
  const dirbytes left = snapshot(u.s.dir);
  auto says = [](const std::string& b) {
    return "ERROR: FUZZYBASE [" + b + "] WAS LEFT BY AN UNFINISHED N (its commit record [" + b +
           ".new-commit] is still there): a read-only opening cannot complete it. Run nerith O " + b +
           " /dev/null, which completes or clears it, then open it again";
  };
  const result r = rankcase::rank({"-b", "b", "t.txt"}, u.s.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find(says("b")), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string base = u.s.path("b");
  try {
    (void)nerith::fuzzybase::open(base, nerith::mode::readonly);
    ADD_FAILURE() << "a read-only opening read the mix";
  } catch (const nerith::error& e) {
    EXPECT_EQ(e.what(), says(base));
  }
  EXPECT_EQ(snapshot(u.s.dir), left);
  // The run the message names completes it.
  const result o = run({"O", "b", "/dev/null"}, u.s.dir);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, completed + "\n");
  EXPECT_EQ(basefiles(snapshot(u.s.dir)), basefiles(unfinished::fresh()));
  nerith::fuzzybase::open(base, nerith::mode::readonly).close();
}

TEST(opening, a_writable_open_completes_what_an_unfinished_n_left_before_it_learns) {
  unfinished u;
  const std::string base = u.s.path("b");
  notes out;
  {
    nerith::fuzzybase b = nerith::fuzzybase::open(base, nerith::mode::readwrite, out);
    EXPECT_EQ(out.lines, std::vector<std::string>{"Fuzzybase " + base +
                                                  ": completed the new fuzzybase an earlier N had made and not put "
                                                  "wholly in place."});
    EXPECT_EQ(b.stats().totalwords, 0);
    b.learn_bytes("learnt into the new base\n");
    b.close();
  }
  EXPECT_FALSE(exists(u.s.path("b.new-commit")));
  // The next run has nothing left to complete, and keeps what was learnt.
  const result o = run({"O", "b", "words.sdf"}, u.s.dir);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_NE(readfile(u.s.path("words.sdf")).find("learnt"), std::string::npos);
  EXPECT_EQ(readfile(u.s.path("words.sdf")).find("lacks"), std::string::npos);
}

// The commit record names the files in the base's directory: a directory
// moved after the N stopped still completes it, and a record of an earlier
// version, naming whole paths, is still read.
TEST(opening, a_commit_record_completes_in_a_moved_directory_and_in_its_older_form) {
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "a record naming whole paths" : "the directory moved");
    unfinished u;
    const dirbytes files = snapshot(u.s.dir);
    const std::string dir = u.s.path("moved");
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    for (const auto& [name, bytes] : files)
      ASSERT_EQ(std::rename(u.s.path(name).c_str(), (dir + "/" + name).c_str()), 0);
    if (older) {
      // The record as an earlier version wrote it, in the directory it is in now.
      char* real = realpath(dir.c_str(), nullptr);
      ASSERT_NE(real, nullptr);
      std::string rec = "nerith new fuzzybase\n";
      for (const char* f : {"b.00", "b.01", "b.02", "b.03", "b.04", "b.msf"}) rec += std::string(real) + "/" + f + '\0';
      std::free(real);
      writefile(dir + "/b.new-commit", rec + "end" + '\0');
    }
    const result o = run({"O", "b", "/dev/null"}, dir);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, completed + "\n");
    EXPECT_EQ(basefiles(snapshot(dir)), basefiles(unfinished::fresh()));
  }
}

// A lock that cannot be had (as on a file system without locks) stops the
// opening with its message and the system's reason, in the command and in
// the library alike; nothing of the base changes.
TEST(opening, a_lock_that_cannot_be_had_stops_the_opening) {
  scratch s;
  ASSERT_EQ(run({"N", "b"}, s.dir, "x\n").code, 0);
  writefile(s.path("t.txt"), "words\n");
  const dirbytes before = snapshot(s.dir);
  const std::string says =
      "ERROR ACCESSING FUZZYBASE MASTER HEADER [b.msf] FILE\n: " + std::string(std::strerror(ENOLCK));
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"A", "b", "t.txt"}, {"S", "b"}, {"N", "b"}, {"O", "b", "/dev/null"}}) {
    SCOPED_TRACE(args[0]);
    const auto f = runfault(args, s.dir, "y\n", fault{1, "flock", "ENOLCK"});
    EXPECT_TRUE(f.fired);
    EXPECT_EQ(f.r.code, 1);
    EXPECT_EQ(f.r.err, says + "\n");
    EXPECT_EQ(snapshot(s.dir), before);
  }
  const std::string base = s.path("b");
  for (const auto m : {nerith::mode::readonly, nerith::mode::readwrite}) {
    faultio io;
    io.failat(1, ENOLCK, callkind::flock);
    try {
      (void)nerith::fuzzybase::open(base, m, nerith::quiet(), io);
      ADD_FAILURE() << "opened without its lock";
    } catch (const nerith::error& e) {
      EXPECT_EQ(e.what(), "ERROR ACCESSING FUZZYBASE MASTER HEADER [" + base +
                              ".msf] FILE\n: " + std::string(std::strerror(ENOLCK)));
    }
    EXPECT_TRUE(io.fired());
  }
  EXPECT_EQ(snapshot(s.dir), before);
}

// create() of a new name waits for an N of that name (which holds the lock
// of the directory while it makes the files) instead of making its own
// beside it; one that fails leaves no file.
TEST(opening, create_takes_the_lock_n_takes_and_a_failed_one_leaves_nothing) {
  scratch s;
  const std::string base = s.path("b");
  {
    heldlock n(s.dir);
    notes out;
    bool done = false;
    std::thread maker([&] {
      nerith::fuzzybase::create(base, {"made", "", "", ""}, out).close();
      std::lock_guard lk(out.mu);
      done = true;
      out.cv.notify_all();
    });
    out.await([&] { return done; });
    EXPECT_EQ(out.lines, std::vector<std::string>{"Waiting for another run on " + base + ".msf to finish..."});
    EXPECT_FALSE(exists(base + ".msf"));
    n.release();
    maker.join();
  }
  EXPECT_EQ(nerith::fuzzybase::open(base).stats().description[0], "made");

  scratch f;
  ASSERT_EQ(mkdir(f.path("c.02").c_str(), 0777), 0);
  const dirbytes empty = snapshot(f.dir);
  EXPECT_THROW((void)nerith::fuzzybase::create(f.path("c"), {"", "", "", ""}), nerith::error);
  EXPECT_EQ(snapshot(f.dir), empty);
}

// One process opening a base it holds already: read-only beside read-only
// goes together, anything else is refused at once, naming the base.
struct twicecase {
  const char* name;
  nerith::mode first;
  int second;  // 0: read-only, 1: read-write, 2: create
  bool shares;
};

void PrintTo(const twicecase& c, std::ostream* os) { *os << c.name; }

class opentwice : public ::testing::TestWithParam<twicecase> {};

TEST_P(opentwice, never_waits_for_itself) {
  const twicecase& c = GetParam();
  scratch s;
  const std::string base = s.path("b");
  nerith::fuzzybase::create(base, {"", "", "", ""}).close();
  nerith::fuzzybase first = nerith::fuzzybase::open(base, c.first);
  auto second = [&] {
    return c.second == 2   ? nerith::fuzzybase::create(base, {"", "", "", ""})
           : c.second == 1 ? nerith::fuzzybase::open(base, nerith::mode::readwrite)
                           : nerith::fuzzybase::open(base, nerith::mode::readonly);
  };
  if (c.shares) {
    nerith::fuzzybase again = second();
    EXPECT_EQ(again.stats().totalwords, first.stats().totalwords);
  } else {
    try {
      (void)second();
      ADD_FAILURE() << "opened twice";
    } catch (const nerith::error& e) {
      EXPECT_EQ(e.what(), "ERROR: FUZZYBASE [" + base +
                              "] IS ALREADY OPEN IN THIS PROCESS: close it before opening it again (only read-only "
                              "openings of one base go together)");
    }
    // The first is untouched, and once it is closed the second opens.
    EXPECT_EQ(first.stats().totalwords, 0);
  }
  first.close();
  second().close();
}

INSTANTIATE_TEST_SUITE_P(table, opentwice,
                         ::testing::Values(twicecase{"read_then_read", nerith::mode::readonly, 0, true},
                                           twicecase{"write_then_read", nerith::mode::readwrite, 0, false},
                                           twicecase{"read_then_write", nerith::mode::readonly, 1, false},
                                           twicecase{"write_then_write", nerith::mode::readwrite, 1, false},
                                           twicecase{"write_then_create", nerith::mode::readwrite, 2, false},
                                           twicecase{"read_then_create", nerith::mode::readonly, 2, false}),
                         [](const auto& i) { return std::string(i.param.name); });

// A child forked from a process with a writable base open cannot use it; a
// read-only base works in both. The child's exit code tells
// what it met.
TEST(opening, a_writable_base_refuses_a_forked_child_and_readers_work_on) {
  scratch s;
  const std::string w = s.path("w"), r = s.path("r");
  nerith::fuzzybase::create(r, {"", "", "", ""}).close();
  {
    nerith::fuzzybase rb = nerith::fuzzybase::open(r, nerith::mode::readwrite);
    rb.learn_bytes("some words to read\n");
  }
  nerith::fuzzybase wb = nerith::fuzzybase::create(w, {"", "", "", ""});
  wb.learn_bytes("one two three\n");
  const int32_t learnt = wb.stats().mastersum;
  nerith::fuzzybase rb = nerith::fuzzybase::open(r);
  const double l4 = rb.compare(nerith::count_bytes("some words\n"), "t").fig.l4;
  const std::string says = "ERROR: FUZZYBASE [" + w + "] IS OPEN FOR WRITING IN PROCESS " + std::to_string(getpid()) +
                           ", NOT THIS ONE: a process forked from it cannot use it (a "
                           "base opened read-only can be)";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    auto refused = [&](const std::function<void()>& f, int bit) {
      try {
        f();
        code |= bit;
      } catch (const nerith::error& e) {
        if (e.what() != says) code |= bit;
      }
    };
    refused([&] { wb.learn_bytes("four five\n"); }, 1);
    refused([&] { (void)wb.stats(); }, 2);
    if (rb.compare(nerith::count_bytes("some words\n"), "t").fig.l4 != l4) code |= 4;
    // Closing it here lets go of the child's copies and writes nothing.
    wb.close();
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(wb.stats().mastersum, learnt);
  wb.learn_bytes("one\n");
  wb.close();
  EXPECT_EQ(nerith::fuzzybase::open(w).stats().mastersum, learnt + 1);
}

// A fuzzybase moved from is a closed one: its calls throw nerith::error.
TEST(opening, a_moved_from_base_is_closed) {
  scratch s;
  nerith::fuzzybase a = nerith::fuzzybase::create(s.path("b"), {"", "", "", ""});
  nerith::fuzzybase b = std::move(a);
  EXPECT_TRUE(a.closed());
  EXPECT_FALSE(b.closed());
  const std::vector<std::function<void()>> calls = {
      [&] { (void)a.readonly(); },
      [&] { (void)a.name(); },
      [&] { (void)a.stats(); },
      [&] { a.learn_bytes("x\n"); },
      [&] { (void)a.compare(nerith::count_bytes("x\n"), "t"); },
      [&] { a.sort(); },
      [&] { (void)a.chars(); },
      [&] { a.for_each_record([](const nerith::record&) {}); },
  };
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_THROW(calls[i](), nerith::error) << "call " << i;
  a.close();
  b.learn_bytes("x\n");
  b.close();
  EXPECT_TRUE(b.closed());
  EXPECT_THROW((void)b.stats(), nerith::error);
}

// A sort that fails leaves the base closed, and says so.
TEST(opening, a_failed_sort_leaves_the_base_closed) {
  scratch s;
  nerith::fuzzybase b = nerith::fuzzybase::create(s.path("b"), {"", "", "", ""});
  b.learn_bytes("zeta alpha beta gamma delta\n");
  ASSERT_EQ(mkdir(s.path("b.tmp").c_str(), 0777), 0);
  writefile(s.path("b.tmp/in the way"), "");
  EXPECT_THROW(b.sort(), nerith::error);
  EXPECT_TRUE(b.closed());
  EXPECT_THROW((void)b.stats(), nerith::error);
  // Its lock went with it.
  nerith::fuzzybase::open(s.path("b"), nerith::mode::readwrite).close();
}

// An empty name, or one ending in '/', would make hidden files: refused by
// every door.
TEST(opening, an_empty_name_is_refused) {
  scratch s;
  const std::string says =
      "ERROR: NO FUZZYBASE NAME: the name is empty or ends in '/', which would make hidden files such as .msf";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"N", ""}, {"N", "sub/"}, {"A", "", "t.txt"}, {"S", ""}}) {
    SCOPED_TRACE(args[0] + " [" + args[1] + "]");
    ASSERT_EQ(mkdir(s.path("sub").c_str(), 0777), 0);
    const result r = run(args, s.dir, "x\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, says + "\n");
    EXPECT_EQ(snapshot(s.path("sub")), dirbytes{});
    ASSERT_EQ(rmdir(s.path("sub").c_str()), 0);
    EXPECT_EQ(snapshot(s.dir), dirbytes{});
  }
  for (const std::string& name : {std::string(""), s.dir + "/"}) {
    try {
      (void)nerith::fuzzybase::create(name, {"", "", "", ""});
      ADD_FAILURE() << "created [" << name << "]";
    } catch (const nerith::error& e) {
      EXPECT_EQ(e.what(), says);
    }
    EXPECT_THROW((void)nerith::fuzzybase::open(name), nerith::error);
  }
  EXPECT_EQ(snapshot(s.dir), dirbytes{});
}

}  // namespace
