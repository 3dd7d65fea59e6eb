// What nerith-rank shows: -c chooses the columns after text, base and rank
// in every format; a table shows the ordering one unless told otherwise; a
// text of '-' is read from standard input and named '-'.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/rankcase.h"
#include "support/run.h"

namespace {

using namespace rankcase;

// Built on the first call and kept until the process ends, so the three tests below rank against
// the same bases; a test that changed files in their directory would disturb the others.
const bases& column_bases() {
  static const bases b;
  return b;
}

// Handed to the runs as it stands and expected back unchanged in the text column.
const std::string harbour = std::string(NERITH_EXAMPLES) + "/harbour.txt";

// The fields of the named columns of a tsv output, in the order named.
std::vector<std::vector<std::string>> pick(const std::string& out, const std::vector<std::string>& names) {
  // The output must have a header row, and no row may be shorter than it, since fields are taken
  // by the header's positions.
  const auto rows = tsv(out);
  std::vector<size_t> at;
  // Going by name first gives the order asked for, not the header's. A name the header lacks adds
  // nothing, so the picked rows come out shorter and a comparison with them fails.
  for (const auto& n : names)
    for (size_t i = 0; i < rows[0].size(); ++i)
      if (rows[0][i] == n) at.push_back(i);
  std::vector<std::vector<std::string>> picked;
  for (const auto& r : rows) {
    std::vector<std::string> p;
    for (size_t i : at) p.push_back(r[i]);
    picked.push_back(p);
  }
  return picked;
}

// One run without -c serves as the reference: each choice of columns must give the same values as
// that run, cut down by pick().
TEST(rank_columns, columns_chosen_are_those_of_the_full_rows) {
  const bases& b = column_bases();
  const std::vector<std::string> base_args = {"-b", "gpl", "-b", "prose", harbour};
  std::vector<std::string> args = base_args;
  const result all = rank(args, b.s.dir);
  ASSERT_EQ(all.code, 0) << all.err;
  const std::vector<std::string> header = tsv(all.out)[0];
  // Columns stand in the order they are first named: L4, then sfreq,l4 gives l4, sfreq.
  struct {
    std::vector<std::string> c;
    std::vector<std::string> names;
  } cases[] = {
      {{"-c", "l3"}, {"l3"}},
      {{"-c", "blend,l3"}, {"blend", "l3"}},
      {{"-c", "L4", "-c", "sfreq,l4"}, {"l4", "sfreq"}},  // lists add up, each column once, any case
      {{"--columns=all"}, std::vector<std::string>(header.begin() + 3, header.end())},
  };
  for (const auto& c : cases) {
    std::vector<std::string> a = c.c;
    a.insert(a.end(), base_args.begin(), base_args.end());
    const result r = rank(a, b.s.dir);
    ASSERT_EQ(r.code, 0) << c.c[1] << ": " << r.err;
    std::vector<std::string> want = {"text", "base", "rank"};
    want.insert(want.end(), c.names.begin(), c.names.end());
    // Checked against the names themselves, since pick() would pass over a name missing from the
    // full output.
    EXPECT_EQ(tsv(r.out)[0], want) << c.c.back();
    EXPECT_EQ(tsv(r.out), pick(all.out, want)) << c.c.back();
    // JSON holds the same keys, in the same order.
    a.insert(a.begin(), {"-f", "json"});
    const result j = rank(a, b.s.dir);
    // An ordered_json keeps the keys as they were written; the plain json type sorts them, and the
    // order could not be checked.
    const auto first = nlohmann::ordered_json::parse(j.out.substr(0, j.out.find('\n')));
    std::vector<std::string> keys;
    for (const auto& [k, v] : first.items()) keys.push_back(k);
    EXPECT_EQ(keys, want) << j.out;
  }
  const result bad = rank({"-c", "l3,", "-b", "gpl", harbour}, b.s.dir);
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err,
            "nerith-rank: option '-c' has an empty column name in 'l3,'\n"
            "Try 'nerith-rank --help' for more information.\n");
  const result unknown = rank({"-c", "l9", "-b", "gpl", harbour}, b.s.dir);
  EXPECT_EQ(unknown.code, 2);
  // Only the start of the message is compared, so the list of known columns can grow after l1
  // without breaking this.
  EXPECT_EQ(unknown.err.rfind("nerith-rank: no column is called 'l9' (known: sfreq, l1, ", 0), 0u) << unknown.err;
}

TEST(rank_columns, a_table_shows_the_ordering_column_unless_told) {
  const bases& b = column_bases();
  struct {
    std::vector<std::string> extra;
    std::string heading;
    size_t numbers;
  } cases[] = {
      {{"--by", "blend"}, "text / base  rank         blend\n", 1},
      {{"--by", "l3"}, "text / base  rank            l3\n", 1},
      {{"-c", "l1,l3"}, "text / base  rank            l1            l3\n", 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-f", "table", "-b", "gpl", "-b", "prose"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(harbour);
    const result r = rank(args, b.s.dir);
    ASSERT_EQ(r.code, 0) << r.err;
    // Without a newline, find() gives npos, npos + 1 wraps to 0, and the empty string fails the
    // comparison.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.heading);
    // The nearest base's line: the mark, the base, its rank and a number per column.
    const size_t at = r.out.find("\n  * ") + 1;
    // This needs a single nearest base, as a tie is marked '=' instead. If no '*' line is found,
    // at wraps to 0 and the heading is counted: its "text / base" makes one field too many, so the
    // check still fails.
    std::istringstream in(r.out.substr(at, r.out.find('\n', at) - at));
    size_t fields = 0;
    for (std::string f; in >> f;) ++fields;
    // The 3 are the mark, the base and the rank, so "l1,l3" gives 5 fields. Base names must hold
    // no space.
    EXPECT_EQ(fields, 3 + c.numbers) << r.out;
  }
}

TEST(rank_columns, a_text_of_dash_is_read_from_standard_input) {
  const bases& b = column_bases();
  const result file = rank({"-b", "gpl", "-b", "prose", harbour}, b.s.dir);
  const result piped = rank({"-b", "gpl", "-b", "prose", "-"}, b.s.dir, testsupport::readfile(harbour));
  ASSERT_EQ(piped.code, 0) << piped.err;
  auto want = tsv(file.out);
  // Only the name of the text may differ between the two runs; row 0 is the header and stays.
  for (size_t i = 1; i < want.size(); ++i) want[i][0] = "-";
  EXPECT_EQ(tsv(piped.out), want);
  // Between other texts it keeps its place in the list.
  const result mixed = rank({"-j", "3", "-b", "gpl", harbour, "-", harbour}, b.s.dir, testsupport::readfile(harbour));
  const auto rows = tsv(mixed.out);
  // The header and one row for each of three texts against one base.
  ASSERT_EQ(rows.size(), 4u) << mixed.err;
  EXPECT_EQ(rows[1][0], harbour);
  EXPECT_EQ(rows[2][0], "-");
  EXPECT_EQ(rows[3][0], harbour);
  // The same bytes by either way must give the same figures, so all but the text's name is
  // compared.
  EXPECT_EQ(std::vector<std::string>(rows[2].begin() + 1, rows[2].end()),
            std::vector<std::string>(rows[1].begin() + 1, rows[1].end()));
  // Here '-' is both a text and the list that -T reads, which is refused as a usage error with
  // code 2.
  const result twice = rank({"-b", "gpl", "-", "-T", "-"}, b.s.dir);
  EXPECT_EQ(twice.code, 2);
  EXPECT_EQ(twice.err,
            "nerith-rank: standard input ('-') can be read once: as one text or as one list\n"
            "Try 'nerith-rank --help' for more information.\n");
}

}  // namespace
