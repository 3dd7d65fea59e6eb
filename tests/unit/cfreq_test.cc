// Character and character-pair counting of a line.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "store/base.h"
#include "text/ingest.h"

using namespace nerith;

namespace {

struct cfreqfixture : ::testing::Test {
  // A base of no files: the tables are counted in its record only.
  std::unique_ptr<store::base> fz = std::make_unique<store::base>();
  masterheader* mh = &fz->mh;
  currentfreqs& curfreq = fz->cur;
  void cfreq(const char* line, int16_t masterflag) { nerith::cfreq(*fz, line, masterflag); }
  int64_t singles(const int32_t* t) {
    int64_t s = 0;
    for (int i = 0; i < nchars; ++i) s += t[i];
    return s;
  }
  int64_t pairs(const int32_t (*t)[nchars]) {
    int64_t s = 0;
    for (int i = 0; i < nchars; ++i)
      for (int j = 0; j < nchars; ++j) s += t[i][j];
    return s;
  }
};

}  // namespace

TEST_F(cfreqfixture, countsslotsandpairs) {
  cfreq("ab\n", 1);
  EXPECT_EQ(mh->cfreq[65], 1);
  EXPECT_EQ(mh->cfreq[66], 1);
  EXPECT_EQ(mh->cfreq[0], 1);
  EXPECT_EQ(mh->tfreq[65][66], 1);
  EXPECT_EQ(mh->tfreq[66][0], 1);
  EXPECT_EQ(singles(mh->cfreq), 3);
  EXPECT_EQ(pairs(mh->tfreq), 2);
  EXPECT_EQ(singles(curfreq.ccfreq), 0);
}

TEST_F(cfreqfixture, clampedslotsandrepeats) {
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

TEST_F(cfreqfixture, thecatthehat) {
  cfreq("The cat, the hat.\n", 1);
  EXPECT_EQ(singles(mh->cfreq), 18);
  EXPECT_EQ(pairs(mh->tfreq), 17);
  EXPECT_EQ(mh->cfreq['t' - 32], 3);
  EXPECT_EQ(mh->tfreq['a' - 32]['t' - 32], 2);
  EXPECT_EQ(mh->tfreq[0]['c' - 32], 1);
}

TEST_F(cfreqfixture, alinethatwouldoverflowacellchangesnothing) {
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

TEST_F(cfreqfixture, negativecellsarecountedlikeanyother) {
  mh->cfreq['q' - 32] = INT_MIN;
  mh->tfreq['q' - 32]['q' - 32] = -5;
  cfreq("qqq", 1);
  EXPECT_EQ(mh->cfreq['q' - 32], INT_MIN + 3);
  EXPECT_EQ(mh->tfreq['q' - 32]['q' - 32], -3);
}
