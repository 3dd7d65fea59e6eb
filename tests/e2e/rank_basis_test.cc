// nerith-rank gives no confident nearest without a basis: bases that the
// ordering figure cannot tell apart share a rank and are marked tie (within
// rounding, whatever order the sums were made in), a text with no word counted
// ties every base, and a base that learnt nothing has its values marked
// empty and ranks last, each said once on stderr.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/rankcase.h"
#include "support/run.h"

namespace {

using namespace rankcase;

// The lines of a text, the first half and the second.
std::pair<std::string, std::string> halves(const std::string& text) {
  const size_t mid = text.find('\n', text.size() / 2) + 1;
  return {text.substr(0, mid), text.substr(mid)};
}

// gpl, and gpl's copy file for file; gpl2, the same lines learnt in the
// other order and sorted, so that its records stand in another order and
// every sum over them is made in another order; apache; two bases that
// learnt nothing.
struct basisbases {
  scratch s;
  std::string lgpl = realtext("LGPL-3", "ledger.txt");
  basisbases() {
    for (const char* n : {"gpl", "gpl2", "apache", "e", "e2"}) nerith({"N", n}, s.dir, std::string(n) + "\n\n\n\n");
    const std::string gpltext = testsupport::readfile(realtext("GPL-3", "harbour.txt"));
    const auto [first, second] = halves(gpltext);
    testsupport::writefile(s.path("first.txt"), first);
    testsupport::writefile(s.path("second.txt"), second);
    nerith({"A", "gpl", s.path("first.txt")}, s.dir);
    nerith({"A", "gpl", s.path("second.txt")}, s.dir);
    nerith({"A", "gpl2", s.path("second.txt")}, s.dir);
    nerith({"AS", "gpl2", s.path("first.txt")}, s.dir);
    nerith({"A", "apache", realtext("Apache-2.0", "ledger.txt")}, s.dir);
    std::filesystem::create_directory(s.path("copy"));
    copybase(s.dir, s.path("copy"), "gpl");
    testsupport::writefile(s.path("empty.txt"), "");
  }
};

const basisbases& shared() {
  static const basisbases b;
  return b;
}

std::string tie_line(const std::string& by) {
  return "nerith-rank: 1 text has no nearest base (marked tie): its nearest bases are equal by " +
         (by.empty() ? std::string("bayes") : by) + ", or it has no word counted\n";
}

// The table's mark for the line of a text that ties.
const std::string tie_mark = "<tie>";

std::string empty_line(const std::string& names, bool one) {
  return "nerith-rank: the fuzzybase" + std::string(one ? " " : "s ") + names +
         (one ? " is empty: its figures are" : " are empty: their figures are") +
         " marked empty and rank after every other\n";
}

struct basiscase {
  const char* name;
  std::vector<std::string> bases;
  std::string by;    // empty: the default
  std::string text;  // "empty", or the licence whose text it is
  std::vector<std::string> ranks, ties;
  std::string err;
};

void PrintTo(const basiscase& c, std::ostream* os) { *os << c.name; }

const basiscase cases[] = {
    {"a_base_and_its_copy", {"gpl", "copy/gpl"}, "", "LGPL-3", {"2", "2"}, {"1", "1"}, tie_mark},
    {"a_base_and_its_copy_by_l3", {"gpl", "copy/gpl"}, "l3", "LGPL-3", {"2", "2"}, {"1", "1"}, tie_mark},
    // Sums made in another order differ in their last bits only.
    {"the_same_words_learnt_in_another_order", {"gpl", "gpl2"}, "", "LGPL-3", {"2", "2"}, {"1", "1"}, tie_mark},
    {"the_same_words_learnt_in_another_order_by_sfreq",
     {"gpl", "gpl2"},
     "sfreq",
     "LGPL-3",
     {"2", "2"},
     {"1", "1"},
     tie_mark},
    {"two_alike_nearest_of_three",
     {"gpl", "copy/gpl", "apache"},
     "l3",
     "LGPL-3",
     {"2", "2", "3"},
     {"1", "1", "0"},
     tie_mark},
    {"two_alike_farthest_of_three",
     {"apache", "gpl", "copy/gpl"},
     "l3",
     "Apache-2.0",
     {"1", "3", "3"},
     {"0", "1", "1"},
     ""},
    // l1 is 0 for every base nerith makes: it tells none apart.
    {"by_l1", {"gpl", "apache"}, "l1", "LGPL-3", {"2", "2"}, {"1", "1"}, tie_mark},
    {"a_text_with_no_word", {"gpl", "apache"}, "", "empty", {"2", "2"}, {"1", "1"}, tie_mark},
    {"a_text_with_no_word_by_l3", {"gpl", "apache"}, "l3", "empty", {"2", "2"}, {"1", "1"}, tie_mark},
    {"a_text_with_no_word_and_one_base", {"gpl"}, "", "empty", {"1"}, {"1"}, tie_mark},
    {"an_empty_base_by_l3", {"e", "gpl"}, "l3", "LGPL-3", {"2", "1"}, {"0", "0"}, empty_line("e", true)},
    {"an_empty_base", {"e", "gpl"}, "", "LGPL-3", {"2", "1"}, {"0", "0"}, empty_line("e", true)},
    // Two bases that learnt nothing tie with each other, behind the real one.
    {"two_empty_bases",
     {"e", "e2", "gpl"},
     "l3",
     "LGPL-3",
     {"3", "3", "1"},
     {"1", "1", "0"},
     empty_line("e, e2", false)},
};

class rank_basis : public ::testing::TestWithParam<basiscase> {};

TEST_P(rank_basis, ranks_ties_and_empty_values_are_said) {
  const basiscase& c = GetParam();
  const basisbases& b = shared();
  std::vector<std::string> args = {"-f", "tsv"};
  for (const auto& n : c.bases) args.insert(args.end(), {"-b", n});
  if (!c.by.empty()) args.insert(args.end(), {"--by", c.by});
  args.push_back(c.text == "empty" ? b.s.path("empty.txt") : realtext(c.text, "ledger.txt"));
  const result r = rank(args, b.s.dir);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, c.err == tie_mark ? tie_line(c.by) : c.err);
  const auto rows = tsv(r.out);
  ASSERT_EQ(rows.size(), 1 + c.bases.size());
  ASSERT_EQ(rows[0].back(), "tie");
  std::vector<std::string> ranks, ties;
  for (size_t i = 1; i < rows.size(); ++i) {
    ranks.push_back(rows[i][2]);
    ties.push_back(rows[i].back());
    // A value is empty where the base learnt nothing or the text has
    // nothing, everywhere else a number.
    const bool empty = c.text == "empty" || c.bases[i - 1][0] == 'e';
    for (size_t v = 3; v + 1 < rows[i].size(); ++v)
      EXPECT_EQ(rows[i][v] == "empty", empty) << c.bases[i - 1] << " " << rows[0][v] << " " << rows[i][v];
  }
  EXPECT_EQ(ranks, c.ranks);
  EXPECT_EQ(ties, c.ties);
}

INSTANTIATE_TEST_SUITE_P(cases, rank_basis, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<basiscase>& i) { return std::string(i.param.name); });

// Alike bases give a spread of 0, so every z-score is 0: blend 0 and Cosine
// Delta 1 (no direction), not the noise of rounding.
TEST(rank_basis_values, alike_bases_give_z_scores_of_zero) {
  const basisbases& b = shared();
  const result r = rank({"-f", "tsv", "-b", "gpl", "-b", "copy/gpl", "-b", "gpl2", b.lgpl}, b.s.dir);
  ASSERT_EQ(r.code, 0) << r.err;
  const auto rows = tsv(r.out);
  ASSERT_EQ(rows.size(), 4u);
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][10], "1") << rows[i][1];  // cosdelta
    EXPECT_EQ(rows[i][11], "0") << rows[i][1];  // blend
    EXPECT_EQ(rows[i][2], "3");
  }
}

// Every format carries the marks: csv and tsv a column, json true and
// "empty", the table '=' for a tie where '*' marks the nearest.
TEST(rank_basis_values, every_format_marks_ties_and_empty_values) {
  const basisbases& b = shared();
  const auto run = [&](const std::string& f, const std::string& text) {
    const result r = rank({"-q", "-f", f, "--by", "l3", "-b", "gpl", "-b", "copy/gpl", "-b", "e", text}, b.s.dir);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  };
  const std::string csv = run("csv", b.lgpl);
  EXPECT_NE(csv.find(",cosdelta,blend,bayes,p,tie\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",gpl,2,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",e,3,empty,empty,empty,empty,empty,empty,empty,empty,empty,empty,empty,0\n"), std::string::npos)
      << csv;
  const std::string json = run("json", b.lgpl);
  EXPECT_NE(json.find("\"base\":\"gpl\",\"rank\":2,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"tie\":true}"), std::string::npos) << json;
  EXPECT_NE(json.find("\"base\":\"e\",\"rank\":3,\"sfreq\":\"empty\","), std::string::npos) << json;
  EXPECT_NE(json.find("\"p\":\"empty\",\"tie\":false}"), std::string::npos) << json;
  const std::string table = run("table", b.lgpl);
  EXPECT_EQ(table.find("  * "), std::string::npos) << table;
  EXPECT_NE(table.find("\n  = gpl "), std::string::npos) << table;
  EXPECT_NE(table.find("\n  = copy/gpl "), std::string::npos) << table;
  EXPECT_NE(table.find("\n    e "), std::string::npos) << table;
  EXPECT_NE(table.find(" empty"), std::string::npos) << table;
  EXPECT_EQ(table.find(" tie"), std::string::npos) << "the table has no tie column: " << table;
}

// Several texts that tie are counted in one line at the end.
TEST(rank_basis_values, the_texts_that_tie_are_counted_once) {
  const basisbases& b = shared();
  const std::string empty = b.s.path("empty.txt");
  const result r = rank({"-b", "gpl", "-b", "apache", empty, b.lgpl, empty, empty}, b.s.dir);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err,
            "nerith-rank: 3 texts have no nearest base (marked tie): their nearest bases are equal by bayes, or they "
            "have no word counted\n");
}

// A zero byte ends a line as it is read, as in G: the lines so ended and the
// characters they lost are said once at the end, over all the texts.
TEST(rank_basis_values, what_zero_bytes_cost_is_said_once) {
  const basisbases& b = shared();
  scratch s;
  testsupport::writefile(s.path("z1.txt"), std::string("the licence\0 lost here\nand kept\n", 32));
  testsupport::writefile(s.path("z2.txt"), std::string("t\0h\0e\n", 6));
  const result one = rank({"-b", "gpl", s.path("z1.txt")}, b.s.dir);
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(one.err, "nerith-rank: 1 line was ended early by a zero byte: 12 characters were not compared.\n");
  const result two = rank({"-b", "gpl", "-b", "apache", s.path("z1.txt"), s.path("z2.txt"), b.lgpl}, b.s.dir);
  EXPECT_EQ(two.code, 0);
  EXPECT_EQ(two.err, "nerith-rank: 2 lines were ended early by a zero byte: 17 characters were not compared.\n");
  const result none = rank({"-b", "gpl", b.lgpl}, b.s.dir);
  EXPECT_EQ(none.err, "");
}

// With a standard descriptor closed, the first file the run opens would take
// its number, and what is meant for it would go into a base.
struct closedcase {
  const char* name;
  bool in, out, err;
};

void PrintTo(const closedcase& c, std::ostream* os) { *os << c.name; }

class rank_closed : public ::testing::TestWithParam<closedcase> {};

TEST_P(rank_closed, descriptors_never_lead_into_a_base) {
  const closedcase& c = GetParam();
  const basisbases& b = shared();
  scratch s;
  copybase(b.s.dir, s.dir, "gpl");
  copybase(b.s.dir, s.dir, "apache");
  const auto before = state(s.dir);
  testsupport::runoptions how;
  how.program = NERITH_RANK_BIN;
  how.closein = c.in;
  how.closeout = c.out;
  how.closeerr = c.err;
  const std::string gone = s.path("gone.txt");  // a message for stderr too
  // A list read from standard input: nothing when it is closed, never a
  // base's bytes.
  const result r = testsupport::runwith({"-b", "gpl", "-b", "apache", "-T", "-", b.lgpl, gone}, s.dir, "", how);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(state(s.dir) == before) << "a base changed";
  if (!c.err) {
    EXPECT_EQ(r.err, "nerith-rank: cannot read the text [" + gone + "]: No such file or directory\n");
  }
}

INSTANTIATE_TEST_SUITE_P(standard, rank_closed,
                         ::testing::Values(closedcase{"stdout", false, true, false},
                                           closedcase{"stderr", false, false, true},
                                           closedcase{"stdin", true, false, false},
                                           closedcase{"all_three", true, true, true}),
                         [](const ::testing::TestParamInfo<closedcase>& i) { return std::string(i.param.name); });

}  // namespace
