// A and G killed at points all over a pass of a text of a few megabytes: the
// fuzzybase opens afterwards, and its counts are those of the text taken in
// up to some token.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "e2e/robustcase.h"
#include "support/fzbuild.h"
#include "support/killrun.h"
#include "support/run.h"
#include "support/snapshot.h"

namespace {

using namespace robustcase;
using testsupport::dirbytes;
using testsupport::killresult;
using testsupport::runkill;
using testsupport::scratch;
using testsupport::seeded;

constexpr int points = 50;

// O reads the whole base and writes its export to /dev/null, so exit code 0 shows that a killed
// run left files that can be opened.
void expectopens(const scratch& s) {
  auto r = testsupport::run({"O", "base", "/dev/null"}, s.dir);
  EXPECT_EQ(r.code, 0) << r.err;
}

// Splits the kill points into runs stopped midway and runs that finished before the signal, to
// show how many points really fell inside the work.
struct tally {
  int inside = 0, after = 0;
  void count(const killresult& r) { (r.killed ? inside : after) += 1; }
  void report(const char* what) const {
    std::printf("[ figures  ] %s: %d kill points, %d inside the run, %d after it ended\n", what, inside + after, inside,
                after);
  }
};

// Kills cmd at points chosen by how much it has written to its standard
// output, which it does once per line of the text; check looks at each base.
void killpass(const std::vector<std::string>& args, const dirbytes& before, const std::string& what,
              const std::function<void(const std::string& base)>& check, uint64_t seed) {
  size_t total = 0;
  {
    // The uninterrupted run proves that check accepts a complete pass, and its output length sets
    // the range the kill points are drawn from.
    scratch s;
    put(s.dir, before);
    auto r = testsupport::run(args, s.dir);
    ASSERT_EQ(r.code, 0) << r.err;
    SCOPED_TRACE("the whole run");
    check(s.path("base"));
    total = r.out.size();
  }
  // The fixed seed repeats the same sequence of draws from one test run to the next.
  seeded rng(seed);
  tally t;
  for (int p = 0; p < points; ++p) {
    const size_t at = static_cast<size_t>(rng.below(total));
    SCOPED_TRACE(what + " killed after " + std::to_string(at) + " bytes of output");
    scratch s;
    // Every point starts from the same bytes in a fresh directory, so no damage carries over from
    // one kill to the next.
    put(s.dir, before);
    auto r = runkill(
        args, s.dir, "", [&](const killresult& sofar) { return sofar.out.size() >= at; }, false);
    t.count(r);
    // A run may end before the kill reaches it, but then it must have succeeded.
    EXPECT_TRUE(r.killed || r.code == 0) << r.code << r.err;
    // This must precede expectopens: opening a base clears the current counts, which the check for
    // G reads.
    check(s.path("base"));
    expectopens(s);
  }
  t.report(what.c_str());
}

TEST(killed, learning_holds_the_counts_of_the_text_up_to_some_token) {
  scratch texts;
  testsupport::writefile(texts.path("first.txt"), sometext(300000 / scale, 4601));
  const std::string text = sometext(3000000 / scale, 4602);
  testsupport::writefile(texts.path("text.txt"), text);
  const dirbytes before = learnt({texts.path("first.txt")});
  const wordview was = viewof(before, "base");
  ASSERT_GT(was.byword.size(), 1000u);
  const tokenstream ts(text);
  killpass(
      {"A", "base", texts.path("text.txt")}, before, "A",
      [&](const std::string& base) {
        const wordview now = view(base);
        // Each token learnt adds one to the master sum, so the growth tells where the pass
        // stopped: from 5000 to 5120 means the first 120 tokens of the text.
        const int64_t n = now.mastersum - was.mastersum;
        // A negative n would wrap to a huge size in the cast below.
        ASSERT_GE(n, 0);
        ASSERT_LE(n, static_cast<int64_t>(ts.ids.size()));
        expectlearnt(now, was, ts, static_cast<size_t>(n));
      },
      4603);
}

TEST(killed, comparison_keeps_every_record_with_its_counts) {
  scratch texts;
  testsupport::writefile(texts.path("first.txt"), sometext(500000 / scale, 4611));
  const std::string text = sometext(3000000 / scale, 4612);
  testsupport::writefile(texts.path("text.txt"), text);
  const dirbytes before = learnt({texts.path("first.txt")});
  const wordview was = viewof(before, "base");
  const tokenstream ts(text);
  killpass(
      {"G", "base", texts.path("text.txt"), "cmp.txt"}, before, "G",
      [&](const std::string& base) {
        const wordview now = view(base);
        ASSERT_LE(now.currentsum, static_cast<int64_t>(ts.ids.size()));
        // The starting base was only learnt into, so its current counts are zero and the sum
        // itself is the number of tokens compared, with nothing to subtract.
        expectcompared(now, was, ts, static_cast<size_t>(now.currentsum));
      },
      4613);
}

}  // namespace
