// N killed at each of its file calls in turn (the test program raises
// SIGKILL at the chosen call, so the point is chosen by what the run has
// done, never by the clock). The next run on the name finds the old base
// whole or the new one whole: a kill after the commit record is on disk is
// completed by that run, which says so; one before it leaves new files that
// the next run removes. Nothing of the killed run stays behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/robustcase.h"
#include "support/faultrun.h"
#include "support/run.h"
#include "support/snapshot.h"

namespace {

using robustcase::put;
using testsupport::dirbytes;
using testsupport::fault;
using testsupport::result;
using testsupport::run;
using testsupport::runfault;
using testsupport::scratch;
using testsupport::snapshot;
using testsupport::writefile;

dirbytes basefiles(const dirbytes& d, const std::string& base) {
  dirbytes v;
  for (const auto& [name, bytes] : d)
    if (name.rfind(base + ".", 0) == 0) v[name] = bytes;
  return v;
}

struct newcase {
  std::string name;
  std::string base;  // the name N makes; "fz" replaces the old base
};

void PrintTo(const newcase& c, std::ostream* os) { *os << c.name; }

class killednew : public ::testing::TestWithParam<newcase> {};

TEST_P(killednew, the_next_run_finds_the_old_base_or_the_new_one_whole) {
  const newcase& c = GetParam();
  dirbytes start;
  {
    scratch s;
    writefile(s.path("t.txt"), robustcase::sometext(2000, 7301));
    ASSERT_EQ(run({"N", "fz"}, s.dir, "old\n").code, 0);
    ASSERT_EQ(run({"A", "fz", "t.txt"}, s.dir).code, 0);
    start = snapshot(s.dir);
  }
  // The next run is an export, which opens the base and writes nothing.
  const std::vector<std::string> next = {"O", c.base, "/dev/null"};
  auto settle = [&](const std::string& dir) {
    const result o = run(next, dir);
    return std::make_pair(o, basefiles(snapshot(dir), c.base));
  };
  dirbytes old, fresh;
  {
    scratch s;
    put(s.dir, start);
    old = settle(s.dir).second;
    ASSERT_EQ(run({"N", c.base}, s.dir, "new\n").code, 0);
    fresh = settle(s.dir).second;
    ASSERT_NE(old, fresh);
  }
  const std::string note =
      "Fuzzybase " + c.base + ": completed the new fuzzybase an earlier N had made and not put wholly in place.\n";
  int killed = 0, completed = 0, kept = 0;
  for (long long k = 1;; ++k) {
    ASSERT_LT(k, 1000) << "the run never stops being killed";
    SCOPED_TRACE(c.name + " killed at call " + std::to_string(k));
    scratch s;
    put(s.dir, start);
    const auto f = runfault({"N", c.base}, s.dir, "new\n", fault{k, "", "KILL"});
    if (f.r.code == 0) break;  // the run made fewer calls: it ran to its end
    ASSERT_EQ(f.r.code, 128 + SIGKILL) << f.r.err;
    ++killed;
    const auto [o, mine] = settle(s.dir);
    for (const auto& [name, bytes] : snapshot(s.dir)) {
      EXPECT_EQ(name.find(".new"), std::string::npos) << name << " left behind";
    }
    if (mine == fresh) {
      EXPECT_EQ(o.code, 0) << o.err;
      if (o.err == note)
        ++completed;
      else
        EXPECT_EQ(o.err, "");
    } else {
      EXPECT_TRUE(mine == old) << "the base is neither the old one nor the new one";
      EXPECT_EQ(o.err.find("completed"), std::string::npos) << o.err;
      ++kept;
    }
  }
  // Kills fell on both sides of the commit, and some between the renames.
  EXPECT_GT(kept, 0);
  EXPECT_GT(completed, 0);
  std::printf("[ figures  ] %s: %d kills, %d completed by the next run, %d left the old base\n", c.name.c_str(), killed,
              completed, kept);
}

INSTANTIATE_TEST_SUITE_P(n, killednew, ::testing::Values(newcase{"over_old", "fz"}, newcase{"new_name", "nb"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

TEST(killednew, completed_by_a_run_in_another_directory_under_another_spelling) {
  // N of sub/fz killed at its second rename, one bucket already new; the
  // next run, started inside sub, names the base fz.
  scratch s;
  ASSERT_EQ(mkdir(s.path("sub").c_str(), 0777), 0);
  ASSERT_EQ(run({"N", "sub/fz"}, s.dir, "old\n").code, 0);
  writefile(s.path("t.txt"), "some words to make the old base differ\n");
  ASSERT_EQ(run({"A", "sub/fz", "t.txt"}, s.dir).code, 0);
  fault f{2, "rename", "KILL"};
  const auto k = runfault({"N", "./sub/fz"}, s.dir, "new\n", f);
  ASSERT_EQ(k.r.code, 128 + SIGKILL) << k.r.err;
  ASSERT_TRUE(testsupport::exists(s.path("sub/fz.new-commit")));
  const result o = run({"O", "fz", "/dev/null"}, s.path("sub"));
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "Fuzzybase fz: completed the new fuzzybase an earlier N had made and not put wholly in place.\n");
  // All six are the new ones: a fresh base of the same description.
  scratch ref;
  ASSERT_EQ(run({"N", "fz"}, ref.dir, "new\n").code, 0);
  ASSERT_EQ(run({"O", "fz", "/dev/null"}, ref.dir).code, 0);
  EXPECT_EQ(basefiles(snapshot(s.path("sub")), "fz"), basefiles(snapshot(ref.dir), "fz"));
}

}  // namespace
