// The rows of --decide and --explain in every format: the fields, their
// escaping, and what a value that is not a number becomes.
#include "rank/decisions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using nerith::rank_decision;
using nerith::rank_explanation;
using nerith::rankcli::format;

// Compares the headers and rows of decisions and explanations with literal expected strings, so
// separators, escapes and number spelling are all fixed to the byte. Two shared decisions, one
// sure with a tab in its name and one unsure, go through the formats, and a third carries NaN. The
// explanations are passed as a list, since the table groups them by text and base.
const rank_decision sure{"a\tb.txt", "en", 0.75, 0.5, false};
const rank_decision unsure{"c.txt", "de", 0.4, 0.0625, true};

TEST(rank_decisions, one_row_per_text_in_every_format) {
  using nerith::rankcli::decision_header;
  using nerith::rankcli::decision_row;
  EXPECT_EQ(decision_header(format::tsv), "text\tbase\tp\tmargin\tunsure\n");
  EXPECT_EQ(decision_row(format::tsv, sure), "a\\tb.txt\ten\t0.75\t0.5\tfalse\n");
  EXPECT_EQ(decision_header(format::csv), "text,base,p,margin,unsure\n");
  EXPECT_EQ(decision_row(format::csv, unsure), "c.txt,de,0.4,0.0625,true\n");
  // Each JSON row is an object that carries its own field names, so the header is empty.
  EXPECT_EQ(decision_header(format::json), "");
  EXPECT_EQ(decision_row(format::json, sure),
            "{\"text\":\"a\\tb.txt\",\"base\":\"en\",\"p\":0.75,\"margin\":0.5,\"unsure\":false}\n");
  EXPECT_EQ(decision_row(format::table, unsure), "c.txt  de  0.4000  0.0625  unsure\n");
  // The table spells the tab as \x09 where TSV has \t, pads 0.75 to four decimals, and leaves the
  // last column off when the decision is sure.
  EXPECT_EQ(decision_row(format::table, sure), "a\\x09b.txt  en  0.7500  0.5000\n");
}

TEST(rank_decisions, a_p_that_is_not_a_number_is_null_in_json) {
  // JSON has no literal for NaN, so both numbers must become null there, while TSV writes nan.
  const rank_decision d{"t", "b", NAN, NAN, true};
  EXPECT_EQ(nerith::rankcli::decision_row(format::json, d),
            "{\"text\":\"t\",\"base\":\"b\",\"p\":null,\"margin\":null,\"unsure\":true}\n");
  EXPECT_EQ(nerith::rankcli::decision_row(format::tsv, d), "t\tb\tnan\tnan\ttrue\n");
}

TEST(rank_decisions, explanations_name_base_rank_kind_and_the_feature_bytes) {
  const std::vector<rank_explanation> e = {
      {"t.txt", "en", 1, {{"word", "the", 2.5}, {"gram", " th", 0.25}}},
      {"t.txt", "de", 2, {{"run", ", \"", 1.0}}},
  };
  EXPECT_EQ(nerith::rankcli::explanation_header(format::tsv), "text\tbase\trank\tkind\tfeature\tweight\n");
  EXPECT_EQ(nerith::rankcli::explanation_rows(format::tsv, e),
            "t.txt\ten\t1\tword\tthe\t2.5\n"
            "t.txt\ten\t1\tgram\t th\t0.25\n"
            "t.txt\tde\t2\trun\t, \"\t1\n");
  // The comma and the quote in the last feature force CSV quoting, with the inner quote doubled;
  // the leading space of " th" is kept and needs no quotes.
  EXPECT_EQ(nerith::rankcli::explanation_rows(format::csv, e),
            "t.txt,en,1,word,the,2.5\n"
            "t.txt,en,1,gram, th,0.25\n"
            "t.txt,de,2,run,\", \"\"\",1\n");
  // Passed alone, the second explanation still says rank 2: the rank comes from the record, not
  // from its place in the list.
  EXPECT_EQ(nerith::rankcli::explanation_rows(format::json, {e[1]}),
            "{\"text\":\"t.txt\",\"base\":\"de\",\"rank\":2,\"kind\":\"run\",\"feature\":\", \\\"\",\"weight\":1}\n");
  EXPECT_EQ(nerith::rankcli::explanation_rows(format::table, e),
            "t.txt\n"
            "  1  en\n"
            "      2.5000  word  \"the\"\n"
            "      0.2500  gram  \" th\"\n"
            "  2  de\n"
            "      1.0000  run  \", \"\"\n");
}

}  // namespace
