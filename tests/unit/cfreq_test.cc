// Character and character-pair counting of a line.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nerith/error.h"
#include "store/base.h"
#include "store/charcount.h"
#include "store/chartables.h"
#include "store/held.h"
#include "support/charcounts.h"
#include "text/ingest.h"

using namespace nerith;
using testsupport::charcase;
using testsupport::charcases;
using testsupport::expectcounts;
using testsupport::pairs;
using testsupport::singles;

namespace {

struct cfreqfixture : ::testing::Test {
  // A base of no files: the tables are counted in its record only.
  std::unique_ptr<store::base> fz = std::make_unique<store::base>();
  masterheader* mh = &store::held(*fz).mh;
  currentfreqs& curfreq = store::held(*fz).cur;
  void cfreq(const char* line, int16_t masterflag) { nerith::cfreq(*fz, line, masterflag); }
};

}  // namespace

// A line counted into the master tables; the comparison's counts stay empty.
// A learning run is held to the same cases end to end.
struct cfreqtable : cfreqfixture, ::testing::WithParamInterface<charcase> {};

TEST_P(cfreqtable, master_tables) {
  cfreq(GetParam().line.c_str(), 1);
  expectcounts(*mh, GetParam());
  EXPECT_EQ(singles(curfreq.ccfreq), 0);
  EXPECT_EQ(pairs(curfreq.ctfreq), 0);
}

INSTANTIATE_TEST_SUITE_P(cfreq, cfreqtable, ::testing::ValuesIn(charcases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(cfreqfixture, clamped_slots_and_repeats) {
  // Tab, a byte from 128 up and the blank share slot 0; 127 shares 94 with the tilde.
  cfreq("\t\x80 ~\x7f~~", 0);
  EXPECT_EQ(curfreq.ccfreq[0], 3);
  EXPECT_EQ(curfreq.ccfreq[94], 4);
  EXPECT_EQ(curfreq.ctfreq[0][0], 2);
  EXPECT_EQ(curfreq.ctfreq[0][94], 1);
  EXPECT_EQ(curfreq.ctfreq[94][94], 3);
  EXPECT_EQ(singles(mh->cfreq), 0);
  cfreq("", 0);
  cfreq("x", 0);
  EXPECT_EQ(curfreq.ccfreq['x' - 32], 1);
  EXPECT_EQ(pairs(curfreq.ctfreq), 6);
}

TEST_F(cfreqfixture, a_line_that_would_overflow_a_cell_changes_nothing) {
  mh->cfreq['a' - 32] = INT_MAX - 2;
  mh->tfreq['a' - 32]['a' - 32] = INT_MAX - 1;
  cfreq("ab", 1);  // one more of each fits
  EXPECT_EQ(mh->cfreq['a' - 32], INT_MAX - 1);
  EXPECT_EQ(mh->tfreq['a' - 32]['b' - 32], 1);
  mh->tfreq['p' - 32]['p' - 32] = INT_MAX;
  try {
    cfreq("xppy", 1);  // the pair pp would pass
    ADD_FAILURE() << "not refused";
  } catch (const error& e) {
    EXPECT_STREQ(e.what(), "ERROR: COUNT OVERFLOW: a character-pair count would pass 2147483647");
  }
  EXPECT_EQ(mh->cfreq['p' - 32], 0);
  EXPECT_EQ(mh->cfreq['x' - 32], 0);
  EXPECT_EQ(mh->tfreq['x' - 32]['p' - 32], 0);
  EXPECT_EQ(mh->tfreq['p' - 32]['p' - 32], INT_MAX);
  EXPECT_THROW(cfreq("a a", 1), error);  // the single a would pass
  EXPECT_EQ(mh->cfreq[0], 0);
  EXPECT_EQ(mh->cfreq['a' - 32], INT_MAX - 1);
  cfreq("a", 1);
  EXPECT_EQ(mh->cfreq['a' - 32], INT_MAX);
}

TEST_F(cfreqfixture, negative_cells_are_counted_like_any_other) {
  mh->cfreq['q' - 32] = INT_MIN;
  mh->tfreq['q' - 32]['q' - 32] = -5;
  cfreq("qqq", 1);
  EXPECT_EQ(mh->cfreq['q' - 32], INT_MIN + 3);
  EXPECT_EQ(mh->tfreq['q' - 32]['q' - 32], -3);
}

// A pass of several batches of characters, one ending at the limit, against
// the same lines counted one by one: the same tables, and a refusal at the
// same line.
TEST_F(cfreqfixture, a_long_pass_counts_as_line_by_line) {
  const char* const lines[] = {"a bc", "dd", "a~", "zz a \x80zz", "Q"};
  for (const int32_t start : {0, INT_MAX - 400000}) {
    SCOPED_TRACE("a's count from " + std::to_string(start));
    std::memset(mh->cfreq, 0, sizeof mh->cfreq);
    std::memset(mh->tfreq, 0, sizeof mh->tfreq);
    mh->cfreq['a' - 32] = start;
    std::vector<int32_t> single(mh->cfreq, mh->cfreq + nchars);
    std::vector<int32_t> pair(&mh->tfreq[0][0], &mh->tfreq[0][0] + nchars * nchars);
    // About two and a half batches: 3.6 characters a line.
    const size_t n = static_cast<size_t>(mastertables::batchchars) * 7 / 10;
    size_t want = 0, got = 0;  // lines taken before the refusal, if there is one
    for (; want < n; ++want) {
      const char* l = lines[want % 5];
      if (addline(reinterpret_cast<const uint8_t*>(l), std::strlen(l), single.data(), pair.data()) != charfit::fits)
        break;
    }
    std::string said;
    {
      mastertables tables(*fz);
      try {
        for (; got < n; ++got) {
          const char* l = lines[got % 5];
          tables.count(reinterpret_cast<const uint8_t*>(l), std::strlen(l));
        }
      } catch (const error& e) {
        said = e.what();
      }
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(said, start ? "ERROR: COUNT OVERFLOW: a character count would pass 2147483647" : "");
    EXPECT_TRUE(std::equal(single.begin(), single.end(), mh->cfreq));
    EXPECT_TRUE(std::equal(pair.begin(), pair.end(), &mh->tfreq[0][0]));
  }
}
