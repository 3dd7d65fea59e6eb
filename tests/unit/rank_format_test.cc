// The output formats of nerith-rank: numbers that read back exactly, names
// whose bytes all survive as valid UTF-8, and the four formats on one fixed
// case against golden files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "rank/formats.h"
#include "support/run.h"

namespace {

using namespace nerith::rankcli;

// Checks how numbers, names and whole rows turn into text. number() is tested by parsing its
// result back, the field functions by a table that holds a byte string and the result expected
// from each, and the four formats by rendering one fixed set of rows and comparing it with golden
// files. For that, fixed_output joins the header and the rows of each text under one layout, so
// the layout's columns and bases have to agree with the rows.
TEST(rank_number, is_the_shortest_form_that_reads_back) {
  for (double v : {0.0, 1.0, 0.1, 12.5, 7.2610400000000005e-05, 8.617e-05, 1.0 / 3.0, 1e-300, 5e-324,
                   std::numeric_limits<double>::max(), -0.00487242}) {
    const std::string s = number(v);
    SCOPED_TRACE(s);
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v);
  }
  // Reading back would also accept 0.10000000000000001 for 0.1, so the spelling itself is compared
  // here.
  EXPECT_EQ(number(0.0), "0");
  EXPECT_EQ(number(0.1), "0.1");
  EXPECT_EQ(number(7.261e-05), "7.261e-05");
  EXPECT_EQ(number(1.0 / 3.0), "0.3333333333333333");
  EXPECT_EQ(number(NAN), "nan");
  EXPECT_EQ(number(-INFINITY), "-inf");
}

// One name and what each format makes of it.
struct namecase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* label;
  std::string bytes;
  std::string visible, tsv, csv, json, display;
};

// GoogleTest finds this by argument lookup, so it has to stay in the type's namespace; without it
// a failure would dump the raw bytes of the struct.
void PrintTo(const namecase& c, std::ostream* os) { *os << c.label; }

// A hex escape takes in every hex digit that follows, so "\xb1" and "ana" are separate literals:
// joined, the first a would become part of the escape. The byte 0xE9 with nothing after it is not
// valid UTF-8 and gives one backslash in TSV and two in JSON; the same name already spelt with a
// backslash gives two and four.
const namecase names[] = {
    {"plain", "orchard.txt", "orchard.txt", "orchard.txt", "orchard.txt", "\"orchard.txt\"", "orchard.txt"},
    {"two_byte_utf8",
     "ma\xc3\xb1"
     "ana",
     "ma\xc3\xb1"
     "ana",
     "ma\xc3\xb1"
     "ana",
     "ma\xc3\xb1"
     "ana",
     "\"ma\xc3\xb1"
     "ana\"",
     "ma\xc3\xb1"
     "ana"},
    {"four_byte_utf8", "\xf0\x9f\x8c\xb3", "\xf0\x9f\x8c\xb3", "\xf0\x9f\x8c\xb3", "\xf0\x9f\x8c\xb3",
     "\"\xf0\x9f\x8c\xb3\"", "\xf0\x9f\x8c\xb3"},
    {"latin1_byte", "caf\xe9", "caf\\xe9", "caf\\xe9", "caf\\xe9", "\"caf\\\\xe9\"", "caf\\xe9"},
    {"cut_sequence", "a\xe2\x82", "a\\xe2\\x82", "a\\xe2\\x82", "a\\xe2\\x82", "\"a\\\\xe2\\\\x82\"", "a\\xe2\\x82"},
    {"overlong_slash", "\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf", "\\xc0\\xaf", "\"\\\\xc0\\\\xaf\"", "\\xc0\\xaf"},
    {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80", "\"\\\\xed\\\\xa0\\\\x80\"",
     "\\xed\\xa0\\x80"},
    {"beyond_unicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80",
     "\"\\\\xf4\\\\x90\\\\x80\\\\x80\"", "\\xf4\\x90\\x80\\x80"},
    {"tab_and_line_ends", "a\tb\r\nc", "a\tb\r\nc", "a\\tb\\r\\nc", "\"a\tb\r\nc\"", "\"a\\tb\\r\\nc\"",
     "a\\x09b\\x0d\\x0ac"},
    {"lone_cr", "a\rb", "a\rb", "a\\rb", "\"a\rb\"", "\"a\\rb\"", "a\\x0db"},
    {"backslash", "dir\\x41", "dir\\x41", "dir\\\\x41", "dir\\\\x41", "\"dir\\\\\\\\x41\"", "dir\\x41"},
    // The byte 0xE9 and the four characters \xe9 stay two names in every format.
    {"escape_spelt_out", "caf\\xe9", "caf\\xe9", "caf\\\\xe9", "caf\\\\xe9", "\"caf\\\\\\\\xe9\"", "caf\\xe9"},
    {"comma_and_quote", "a,\"b\"", "a,\"b\"", "a,\"b\"", "\"a,\"\"b\"\"\"", "\"a,\\\"b\\\"\"", "a,\"b\""},
    {"escape_sequence", "\x1b[2J", "\x1b[2J", "\x1b[2J", "\x1b[2J", "\"\\u001b[2J\"", "\\x1b[2J"},
};

class rank_names : public ::testing::TestWithParam<namecase> {};

// All five functions get the raw bytes, not each other's output, so a failure points to one
// format.
TEST_P(rank_names, every_byte_survives_as_valid_utf8) {
  const namecase& c = GetParam();
  EXPECT_EQ(utf8_visible(c.bytes), c.visible);
  EXPECT_EQ(tsv_field(c.bytes), c.tsv);
  EXPECT_EQ(csv_field(c.bytes), c.csv);
  EXPECT_EQ(json_string(c.bytes), c.json);
  EXPECT_EQ(display(c.bytes), c.display);
}

INSTANTIATE_TEST_SUITE_P(names, rank_names, ::testing::ValuesIn(names),
                         [](const ::testing::TestParamInfo<namecase>& i) { return std::string(i.param.label); });

// Two texts against three bases, with one measure beside the figures and
// the tie mark: a name that needs quoting and escaping, a base name in
// UTF-8, a value that is not a number; in the second text two bases tie
// and the third learnt nothing, its values empty.
layout fixed_layout(format f) {
  // The bases stand in the same order as the rows of each text in fixed_rows; a change to one
  // needs the other changed too.
  return layout{f,
                {"text", "base", "rank", "sfreq", "l1", "l2", "l3", "l4", "cosdelta", "tie"},
                {"poems", "letters",
                 "\xc3\xb1"
                 "and\xc3\xba"}};
}

std::vector<std::vector<nerith::rank_row>> fixed_rows() {
  using nerith::figures;
  // Holds a comma, quotes, a tab and 0xFF, a byte that never occurs in valid UTF-8, so each format
  // has something to quote or escape.
  const std::string odd = "odd,\"name\"\t\xff.txt";
  // One flag for each value column between rank and tie: sfreq, l1 to l4 and cosdelta make six.
  const std::vector<bool> all_empty(6, true);
  // Rows stand in the order of the bases, not of their ranks: the first text has ranks 2, 1, 3. In
  // the second the tied bases both hold rank 2, and none holds 1.
  return {
      {{"orchard.txt",
        "poems",
        2,
        figures{1.8452337, 0, 0.0023741800000000001, 6.843e-05, 0.00412705},
        {0.25},
        {},
        false},
       {"orchard.txt", "letters", 1, figures{0.83428746, 0, 0.0007261, 8.617e-05, 0.00487242}, {-0.5}, {}, false},
       {"orchard.txt",
        "\xc3\xb1"
        "and\xc3\xba",
        3,
        figures{12.5, 0, 0.1, 1.0 / 3.0, 1e-300},
        {NAN},
        {},
        false}},
      {{odd, "poems", 2, figures{}, {0}, {}, true},
       {odd, "letters", 2, figures{}, {0}, {}, true},
       {odd,
        "\xc3\xb1"
        "and\xc3\xba",
        3,
        figures{},
        {0},
        all_empty,
        false}},
  };
}

std::string fixed_output(format f) {
  const layout l = fixed_layout(f);
  std::string out = header(l);
  // One call for each text, with the rows of all its bases together.
  for (const auto& rows : fixed_rows()) out += text_rows(l, rows);
  return out;
}

struct formatcase {
  const char* name;
  format fmt;
};

void PrintTo(const formatcase& c, std::ostream* os) { *os << c.name; }

class rank_golden : public ::testing::TestWithParam<formatcase> {};

TEST_P(rank_golden, fixed_case) {
  const formatcase& c = GetParam();
  // The case name is also the file's suffix: "tsv" is compared with rank_fixed.tsv.
  EXPECT_EQ(fixed_output(c.fmt), testsupport::golden(std::string("rank_fixed.") + c.name));
}

INSTANTIATE_TEST_SUITE_P(formats, rank_golden,
                         ::testing::Values(formatcase{"tsv", format::tsv}, formatcase{"csv", format::csv},
                                           formatcase{"json", format::json}, formatcase{"table", format::table}),
                         [](const ::testing::TestParamInfo<formatcase>& i) { return std::string(i.param.name); });

TEST(rank_format, names_parse_and_nothing_else) {
  format f = format::table;
  EXPECT_TRUE(parse_format("json", f));
  EXPECT_EQ(f, format::json);
  EXPECT_FALSE(parse_format("JSON", f));
  EXPECT_FALSE(parse_format("", f));
  // Still json after two refusals: a name that does not parse leaves the caller's value alone.
  EXPECT_EQ(f, format::json);
}

}  // namespace
