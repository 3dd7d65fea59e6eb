// The command line of nerith-rank: what each form of an option gives, and
// the usage errors, each with the message that names what is wrong.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "nerith/nerith.h"
#include "rank/options.h"

namespace {

using nerith::rankcli::cli_options;
using nerith::rankcli::parse_options;

// Runs parse_options on argument lists built in memory and checks what comes out. The parse helper
// turns a list of strings into the argc and argv that a main function would get, and the tests
// call it rather than the parser. Accepted command lines are checked field by field, while refused
// ones sit in a table whose cases each run as a test of their own, expecting a nerith::error with
// code 2 and the exact message.
cli_options parse(std::vector<std::string> args) {
  // Has to come before the pointers are taken: an insertion moves the strings, and pointers to
  // them would no longer hold.
  args.insert(args.begin(), "nerith-rank");
  std::vector<char*> argv;
  // The loop goes by reference because a copy's buffer would be gone after each turn. The strings
  // belong to the by-value parameter, so the pointers stay good for the whole call.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The count includes the program name but not the closing null: {"--help"} gives argc 2, with
  // argv[2] null.
  return parse_options(static_cast<int>(args.size()), argv.data());
}

TEST(rank_options, every_option_in_its_short_and_long_forms) {
  // Values come as the next argument, after "=", or joined to a short option as in -Tlist and -j8.
  // A lone "-" is taken as a value, and repeated bases and lists add up in the order given.
  const cli_options o = parse({"-b", "en", "--base=de", "--base", "fr", "-Tlist", "--texts-from", "-", "-f", "json",
                               "--by", "l4", "-j8", "--blocks", "out.cmp", "-q", "--strict", "a.txt", "b.txt"});
  EXPECT_EQ(o.bases, (std::vector<std::string>{"en", "de", "fr"}));
  EXPECT_EQ(o.lists, (std::vector<std::string>{"list", "-"}));
  EXPECT_EQ(o.texts, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(o.format, "json");
  EXPECT_EQ(o.by, "l4");
  EXPECT_EQ(o.jobs, 8u);
  EXPECT_EQ(o.blocks, "out.cmp");
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.strict);
}

TEST(rank_options, operands_may_come_first_and_dashes_end_the_options) {
  // Behind "--" even -b and -q are texts, so the only base is en and quiet stays off.
  const cli_options o = parse({"a.txt", "-b", "en", "--", "-b", "-q"});
  EXPECT_EQ(o.bases, (std::vector<std::string>{"en"}));
  EXPECT_EQ(o.texts, (std::vector<std::string>{"a.txt", "-b", "-q"}));
  EXPECT_FALSE(o.quiet);
  // What options not given leave behind: an empty format, and 0 jobs, which the usage message
  // describes as the number of cores.
  EXPECT_EQ(o.format, "");
  EXPECT_EQ(o.jobs, 0u);
}

TEST(rank_options, decide_threshold_unsure_and_explain) {
  const cli_options d = parse({"-b", "en", "--decide", "--threshold", "0.95", "--unsure", "a.txt"});
  EXPECT_TRUE(d.decide);
  EXPECT_EQ(d.threshold, 0.95);
  EXPECT_TRUE(d.unsure_only);
  // 0 stands for no --explain at all. It cannot be mistaken for a request, since the explain_zero
  // case shows that a given 0 is refused.
  EXPECT_EQ(d.explain, 0u);
  const cli_options t = parse({"-b", "en", "--decide", "--threshold=1", "a.txt"});
  // The upper bound itself is allowed; 1.5 is among the refused cases.
  EXPECT_EQ(t.threshold, 1.0);
  EXPECT_FALSE(t.unsure_only);
  EXPECT_EQ(parse({"-b", "en", "--explain", "7", "a.txt"}).explain, 7u);
  EXPECT_FALSE(parse({"-b", "en", "a.txt"}).decide);
}

TEST(rank_options, help_and_version_need_nothing_else) {
  // No base and no text are given, which without --help would be an error.
  EXPECT_TRUE(parse({"--help"}).help);
  // The unknown option after --version is not reported, though on its own such an option is
  // refused.
  EXPECT_TRUE(parse({"--version", "--nonsense"}).version);
}

struct usagecase {
  const char* name;
  std::vector<std::string> args;
  // Compared whole, not as a part, so any change of wording in the parser has to be made here as
  // well.
  std::string message;
};

void PrintTo(const usagecase& c, std::ostream* os) { *os << c.name; }

// Some cases have more than one thing wrong and so fix which is reported: base_without_name has no
// base either, but the missing argument is what the message names. In "-qz" only the z is named,
// "--colour=red" is reported without its value, and the "-2" after -j is read as a number, not as
// an option.
const usagecase usagecases[] = {
    {"no_base", {"a.txt"}, "no fuzzybase given (-b BASE)"},
    {"no_text", {"-b", "en"}, "no text given (TEXT, -T FILE or --jsonl FILE)"},
    {"base_without_name", {"a.txt", "-b"}, "option '-b' needs an argument"},
    {"jsonl_beside_a_text",
     {"-b", "en", "--jsonl", "-", "a.txt"},
     "--jsonl reads every text from its records: no TEXT or -T beside it"},
    {"jsonl_beside_a_list",
     {"-b", "en", "-T", "l", "--jsonl", "r.jsonl"},
     "--jsonl reads every text from its records: no TEXT or -T beside it"},
    {"wait_negative",
     {"-b", "en", "--wait", "-1", "a.txt"},
     "invalid number of seconds to wait '-1' (0 or more, such as 30 or 0.5)"},
    {"wait_not_a_number",
     {"-b", "en", "--wait=soon", "a.txt"},
     "invalid number of seconds to wait 'soon' (0 or more, such as 30 or 0.5)"},
    {"jsonl_with_explain",
     {"-b", "en", "--jsonl", "-", "--explain", "3"},
     "options '--jsonl' and '--explain' are not used together"},
    {"jsonl_without_file", {"-b", "en", "--jsonl="}, "option '--jsonl' needs a file ('-': standard input)"},
    {"long_option_without_value", {"-b", "en", "a.txt", "--by"}, "option '--by' needs an argument"},
    {"by_given_no_name", {"-b", "en", "a.txt", "--by="}, "option '--by' needs the name of a figure or measure"},
    {"unknown_short", {"-x", "-b", "en", "a.txt"}, "unknown option '-x'"},
    {"unknown_long", {"--colour", "-b", "en", "a.txt"}, "unknown option '--colour'"},
    {"flag_given_a_value", {"--quiet=yes", "-b", "en", "a.txt"}, "option '--quiet' takes no argument"},
    {"unknown_long_with_value", {"--colour=red", "-b", "en", "a.txt"}, "unknown option '--colour'"},
    {"short_in_a_cluster", {"-qz", "-b", "en", "a.txt"}, "unknown option '-z'"},
    {"bad_format", {"-f", "xml", "-b", "en", "a.txt"}, "invalid format 'xml' (table, tsv, csv or json)"},
    {"jobs_not_a_number",
     {"-j", "many", "-b", "en", "a.txt"},
     "invalid number of jobs 'many' (0 for the number of cores, or up to 1024)"},
    {"jobs_negative",
     {"-j", "-2", "-b", "en", "a.txt"},
     "invalid number of jobs '-2' (0 for the number of cores, or up to 1024)"},
    {"jobs_too_many",
     {"-j", "100000", "-b", "en", "a.txt"},
     "invalid number of jobs '100000' (0 for the number of cores, or up to 1024)"},
    {"threshold_above_one",
     {"--decide", "--threshold", "1.5", "-b", "en", "a.txt"},
     "invalid threshold '1.5' (a probability from 0 to 1)"},
    {"threshold_not_a_number",
     {"--decide", "--threshold", "high", "-b", "en", "a.txt"},
     "invalid threshold 'high' (a probability from 0 to 1)"},
    {"threshold_negative",
     {"--decide", "--threshold=-0.1", "-b", "en", "a.txt"},
     "invalid threshold '-0.1' (a probability from 0 to 1)"},
    {"threshold_without_decide",
     {"--threshold", "0.5", "-b", "en", "a.txt"},
     "option '--threshold' goes with '--decide'"},
    {"unsure_without_decide", {"--unsure", "-b", "en", "a.txt"}, "option '--unsure' goes with '--decide'"},
    {"explain_zero", {"--explain", "0", "-b", "en", "a.txt"}, "invalid number of features '0' (1 to 100000)"},
    {"explain_not_a_number",
     {"--explain", "few", "-b", "en", "a.txt"},
     "invalid number of features 'few' (1 to 100000)"},
    {"decide_and_explain",
     {"--decide", "--explain", "3", "-b", "en", "a.txt"},
     "options '--decide' and '--explain' are not used together"},
};

class rank_usage : public ::testing::TestWithParam<usagecase> {};

TEST_P(rank_usage, is_refused_with_code_2) {
  const usagecase& c = GetParam();
  try {
    (void)parse(c.args);
    // Reached only when parse returns; without it a command line wrongly accepted would pass, as
    // the checks sit in the handler. An exception of another type is not caught here and fails the
    // test.
    ADD_FAILURE() << "accepted";
  } catch (const nerith::error& e) {
    EXPECT_EQ(e.code(), 2);
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

// Each case's name becomes the test's suffix, so two cases may not share one.
INSTANTIATE_TEST_SUITE_P(errors, rank_usage, ::testing::ValuesIn(usagecases),
                         [](const ::testing::TestParamInfo<usagecase>& i) { return std::string(i.param.name); });

}  // namespace
