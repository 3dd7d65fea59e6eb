// A failed file call reaches nerith-rank and the library through the file
// calls each is given: the run or the call fails with the system's error,
// and the bases are left whole.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "nerith/nerith.h"
#include "support/faultio.h"
#include "support/faultrun.h"
#include "support/run.h"
#include "support/snapshot.h"

using namespace testsupport;

namespace {

// A base that learnt one line, and a text to rank against it.
struct onebase {
  scratch s;
  onebase() {
    EXPECT_EQ(run({"N", "b"}, s.dir, "d\n").code, 0);
    writefile(s.path("b.txt"), "the cat sat on the mat\n");
    EXPECT_EQ(run({"A", "b", "b.txt"}, s.dir).code, 0);
    writefile(s.path("t.txt"), "the mat\n");
  }
};

struct rankcase {
  const char* name;
  fault f;
  std::string err;    // what nerith-rank says
  bool rows;          // the text's row is written all the same
  bool list = false;  // the text is named in a list (-T) instead
};

void PrintTo(const rankcase& c, std::ostream* os) { *os << c.name; }

class rankfault : public testing::TestWithParam<rankcase> {};

TEST_P(rankfault, the_run_fails_with_the_error_and_the_base_is_unchanged) {
  const rankcase& c = GetParam();
  onebase b;
  writefile(b.s.path("list.txt"), "t.txt\n");
  const dirbytes before = snapshot(b.s.dir);
  // No rank model is written: the calls counted are those of the files named.
  std::vector<std::string> args = {"--no-model-file", "--blocks", "blocks.txt", "-b", "b"};
  if (c.list)
    args.insert(args.end(), {"-T", "list.txt"});
  else
    args.push_back("t.txt");
  const faultresult got = runrankfault(args, b.s.dir, "", c.f);
  EXPECT_TRUE(got.fired);
  EXPECT_EQ(got.r.code, 1);
  EXPECT_EQ(got.r.err, "nerith-rank: " + c.err + "\n");
  EXPECT_EQ(got.r.out.find("t.txt\tb\t1\t") != std::string::npos, c.rows) << got.r.out;
  dirbytes after = snapshot(b.s.dir);
  after.erase("blocks.txt");
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    fileio, rankfault,
    testing::Values(
        rankcase{"blocks_write",
                 {1, "write", "ENOSPC"},
                 "I couldn't write the fuzzy set file blocks.txt: No space left on device",
                 true},
        rankcase{"blocks_flush",
                 {1, "fsync", "EIO"},
                 "I couldn't write the fuzzy set file blocks.txt: Input/output error",
                 true},
        // The blocks file is the first to close: the bases close after it.
        rankcase{"blocks_close",
                 {1, "close", "EIO"},
                 "I couldn't write the fuzzy set file blocks.txt: Input/output error",
                 true},
        rankcase{"text_read", {1, "read", "EIO"}, "cannot read the text [t.txt]: Input/output error", false},
        // The list is read once the bases are open, before any text.
        rankcase{
            "list_read", {1, "read", "EIO"}, "cannot read the list of texts list.txt: Input/output error", false, true},
        rankcase{"base_lock",
                 {1, "flock", "ENOLCK"},
                 "ERROR ACCESSING FUZZYBASE MASTER HEADER [b.msf] FILE: No locks available",
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// The library: create() over an old base and learn() then close(), with one
// call failing. The state after the next opening that may write (which
// completes or clears what a creation left) is the old base or the new one.
enum class op { create, learn };
enum class leaves { old, fresh };

struct libcase {
  const char* name;
  op what;
  callkind kind;
  int64_t at;
  int err;
  leaves state;  // after the next opening
};

void PrintTo(const libcase& c, std::ostream* os) { *os << c.name; }

class libraryfault : public testing::TestWithParam<libcase> {};

const std::array<std::string, 4> description = {"new", "", ""};

// Does what c does, through io; the error it ends with, if any.
std::string perform(const libcase& c, const std::string& base, const std::string& text, nerith::fileio& io) {
  try {
    if (c.what == op::create) {
      nerith::fuzzybase::create(base, description, nerith::quiet(), io).close();
    } else {
      nerith::fuzzybase fz = nerith::fuzzybase::open(base, nerith::mode::readwrite, nerith::quiet(), io);
      fz.learn(text);
      fz.close();
    }
  } catch (const nerith::error& e) {
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.sys(), c.err) << e.what();
    return e.what();
  }
  return "";
}

// What a base holds as the library reads it back.
std::string contents(const std::string& base) {
  nerith::fuzzybase fz = nerith::fuzzybase::open(base, nerith::mode::readwrite);
  const nerith::statistics st = fz.stats();
  std::string s = st.description[0] + " words " + std::to_string(st.totalwords) + " sum " +
                  std::to_string(st.mastersum) + " cat " + std::to_string(fz.count_of("cat"));
  fz.close();
  return s;
}

TEST_P(libraryfault, the_call_fails_with_the_error_and_the_base_is_whole) {
  const libcase& c = GetParam();
  onebase b, clean;
  const std::string text = b.s.path("t.txt");
  faultio none;
  ASSERT_EQ(perform(c, clean.s.path("b"), clean.s.path("t.txt"), none), "");
  const std::string fresh = contents(clean.s.path("b"));
  const std::string old = contents(b.s.path("b"));
  const dirbytes before = snapshot(b.s.dir);
  ASSERT_NE(old, fresh);

  faultio io;
  io.failat(c.at, c.err, c.kind);
  EXPECT_NE(perform(c, b.s.path("b"), text, io), "") << "the call reported success";
  EXPECT_TRUE(io.fired());
  // A creation that failed before its commit leaves not even a file of its own.
  if (c.what == op::create && c.state == leaves::old) {
    EXPECT_EQ(changes(before, snapshot(b.s.dir)), std::vector<std::string>{});
  }
  EXPECT_EQ(contents(b.s.path("b")), c.state == leaves::old ? old : fresh);
  for (const auto& [name, bytes] : snapshot(b.s.dir)) EXPECT_EQ(name.find(".new"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(fileio, libraryfault,
                         testing::Values(
                             // The first flush is a new bucket's, before anything commits.
                             libcase{"create_flush", op::create, callkind::fsync, 1, EIO, leaves::old},
                             // Committed: the next opening puts the rest in place.
                             libcase{"create_first_rename", op::create, callkind::rename, 1, EIO, leaves::fresh},
                             libcase{"create_third_rename", op::create, callkind::rename, 3, EIO, leaves::fresh},
                             // The pages are written; only their flush failed, which close() says.
                             libcase{"learn_flush", op::learn, callkind::fsync, 1, EIO, leaves::fresh}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
