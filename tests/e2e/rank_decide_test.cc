// nerith-rank --decide and --explain against bases nerith learnt: one row
// per text that agrees with the ranking's rows, the threshold and --unsure,
// and explanations that name the nearest two bases and features of the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/rankcase.h"
#include "support/run.h"

namespace {

using namespace rankcase;

const bases& decide_bases() {
  static const bases b;
  return b;
}

class rank_decide : public ::testing::Test {
 protected:
  const bases* b = &decide_bases();
  scratch t;
  std::string text(const std::string& name, const std::string& bytes) {
    testsupport::writefile(t.path(name), bytes);
    return t.path(name);
  }
  std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& texts) const {
    args.insert(args.begin(), {"-b", "gpl", "-b", "apache", "-b", "prose"});
    args.insert(args.end(), texts.begin(), texts.end());
    return args;
  }
};

TEST_F(rank_decide, one_row_per_text_with_the_nearest_base_and_its_p) {
  const std::vector<std::string> texts = {
      text("a.txt", "the licensee may convey the covered work under this license\n"),
      text("b.txt", "the harbour was quiet in the evening\n")};
  const result rows = rank(with({}, texts), b->s.dir);
  ASSERT_EQ(rows.code, 0) << rows.err;
  const result d = rank(with({"--decide"}, texts), b->s.dir);
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(d.err, "");
  const auto all = tsv(rows.out);
  const auto dec = tsv(d.out);
  ASSERT_EQ(dec.size(), 3u);
  EXPECT_EQ(dec[0], (std::vector<std::string>{"text", "base", "p", "margin", "unsure"}));
  const size_t pcol = static_cast<size_t>(std::find(all[0].begin(), all[0].end(), "p") - all[0].begin());
  ASSERT_LT(pcol, all[0].size());
  for (size_t i = 0; i < texts.size(); ++i) {
    // The rank-1 row of the text, and the p of rank 2.
    std::string base, p;
    double p2 = 0;
    for (size_t r = 1; r < all.size(); ++r) {
      if (all[r][0] != texts[i]) continue;
      if (all[r][2] == "1") base = all[r][1], p = all[r][pcol];
      if (all[r][2] == "2") p2 = std::stod(all[r][pcol]);
    }
    EXPECT_EQ(dec[i + 1][0], texts[i]);
    EXPECT_EQ(dec[i + 1][1], base);
    EXPECT_EQ(dec[i + 1][2], p);
    EXPECT_NEAR(std::stod(dec[i + 1][3]), std::stod(p) - p2, 1e-12);
    EXPECT_EQ(dec[i + 1][4], "false");  // the default threshold is 0
  }
  EXPECT_EQ(dec[1][1], "gpl");
  EXPECT_EQ(dec[2][1], "prose");
}

TEST_F(rank_decide, threshold_marks_and_unsure_keeps_only_the_texts_below_it) {
  const std::vector<std::string> texts = {text("a.txt", "the licensee may convey the covered work\n"),
                                          text("b.txt", "zzz\n")};
  const result all = rank(with({"--decide", "--threshold", "1"}, texts), b->s.dir);
  ASSERT_EQ(all.code, 0) << all.err;
  const auto rows = tsv(all.out);
  ASSERT_EQ(rows.size(), 3u);
  // No p of a real text reaches 1 exactly, and a threshold of 1 marks it.
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i][4], std::stod(rows[i][2]) < 1 ? "true" : "false");
  const result none = rank(with({"--decide", "--threshold", "0", "--unsure"}, texts), b->s.dir);
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "text\tbase\tp\tmargin\tunsure\n");
  const result json = rank(with({"--decide", "--threshold", "1", "--unsure", "-f", "json"}, texts), b->s.dir);
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_NE(json.out.find("\"unsure\":true}"), std::string::npos);
  EXPECT_EQ(json.out.find("\"unsure\":false"), std::string::npos);
}

TEST_F(rank_decide, explain_names_the_nearest_two_and_features_of_the_text) {
  const std::string a = text("a.txt", "the licensee may convey the covered work\n");
  const result r = rank(with({"--explain", "2"}, {a}), b->s.dir);
  ASSERT_EQ(r.code, 0) << r.err;
  const auto rows = tsv(r.out);
  ASSERT_EQ(rows[0], (std::vector<std::string>{"text", "base", "rank", "kind", "feature", "weight"}));
  ASSERT_EQ(rows.size(), 5u) << r.out;  // two features for each of two bases
  EXPECT_EQ(rows[1][1], "gpl");
  EXPECT_EQ(rows[1][2], "1");
  EXPECT_EQ(rows[3][2], "2");
  EXPECT_NE(rows[3][1], "gpl");
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], a);
    EXPECT_TRUE(rows[i][3] == "word" || rows[i][3] == "run" || rows[i][3] == "gram" || rows[i][3] == "pair")
        << rows[i][3];
    EXPECT_GT(std::stod(rows[i][5]), 0);
    // Every feature is the text's own: a word or run of it, or bytes of its words.
    const std::string f = rows[i][3] == "gram" ? rows[i][4].substr(rows[i][4].find_first_not_of(' ')) : rows[i][4];
    EXPECT_NE(std::string("the licensee may convey the covered work").find(f.substr(0, f.find_last_not_of(' ') + 1)),
              std::string::npos)
        << f;
  }
  // Heaviest first.
  EXPECT_GE(std::stod(rows[1][5]), std::stod(rows[2][5]));
}

}  // namespace
