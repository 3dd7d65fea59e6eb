// The command word: the help screen, Q, unknown letters, the forms of N and
// the argument check of O.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/fzbuild.h"
#include "support/run.h"
#include "support/snapshot.h"

using namespace testsupport;

namespace {

std::string banner() { return golden("banner.out"); }
std::string helptext() { return golden("help.out"); }

// A small fuzzybase with one word, so that a run that touched it would show.
void smallbase(const scratch& s) {
  fzb f;
  f.mh.totalwords = 1;
  f.mh.mastersum = 3;
  f.buckets[1] = unsorted({{"word", 3, 2, 0}});
  writefzb(s.path("fz"), f);
}

TEST(dispatch, key_at_the_page_break_only_continues) {
  // Whatever key answers "[MORE]", the rest of the text follows and the exit
  // code stays 1; the key is not echoed.
  for (std::string key : {"y", "q", "\n", "\x1b"}) {
    scratch s;
    result r = run({}, s.dir, key + "more keys\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, banner() + helptext());
  }
}

TEST(dispatch, banner_beta_sign_is_the_raw_byte_when_not_a_terminal) {
  scratch s;
  result r = run({"Q", "fz"}, s.dir);
  EXPECT_NE(r.out.find(" V \xE1"
                       "eta 1.0.0\n"),
            std::string::npos);
  EXPECT_EQ(r.out.find("\xCE\xB2"), std::string::npos) << "beta sign written as UTF-8";
}

TEST(dispatch, q_answers_not_implemented_and_touches_nothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"Q", "fz"},         {"q", "fz"},      {"-q", "fz"}, {"/Q", "fz"}, {"QP", "fz"}, {"Q", "fz", "more", "args"},
      {"Q", "nosuchbase"}, {"Q", "nodir/fz"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    scratch s;
    smallbase(s);
    dirbytes before = snapshot(s.dir);
    result r = run(args, s.dir);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, banner() + "Command not yet implemented.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(changes(before, snapshot(s.dir)), std::vector<std::string>{});
  }
}

TEST(dispatch, unknown_command_word_is_named_as_typed) {
  // Argument 1 as typed, the prefix and the case kept; an empty letter (a lone
  // prefix, an empty word) takes the same row.
  const std::vector<std::string> words = {"X", "x", "-", "/", "-x", "/zz", "", "?Q", "1", "--n", "Ö"};
  for (const auto& w : words) {
    SCOPED_TRACE("word '" + w + "'");
    scratch s;
    smallbase(s);
    dirbytes before = snapshot(s.dir);
    result r = run({w, "fz"}, s.dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, banner() + "Unknown command " + w + "\n\n" + helptext());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(changes(before, snapshot(s.dir)), std::vector<std::string>{});
  }
}

TEST(dispatch, every_form_of_n_creates_the_base) {
  // The prefix, the case and a second letter make no difference to N; what
  // follows the second letter and arguments after the base name are ignored.
  const std::vector<std::vector<std::string>> cases = {
      {"N", "fz"},  {"n", "fz"},   {"-n", "fz"},       {"/N", "fz"},
      {"NP", "fz"}, {"-NQ", "fz"}, {"Nonsense", "fz"}, {"N", "fz", "extra", "args"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    scratch s;
    result r = run(args, s.dir, "a\nb\nc\nd\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, banner() + golden("new_fz.out"));
    EXPECT_EQ(r.err, "");
    dirbytes d = snapshot(s.dir);
    EXPECT_EQ(d.size(), 6u);
    EXPECT_EQ(d["fz.msf"].size(), 37068u);
    for (const char* b : {"fz.00", "fz.01", "fz.02", "fz.03", "fz.04"}) EXPECT_EQ(d[b], std::string(8, '\0')) << b;
  }
}

// A command word without the arguments it needs: the help screen, exit code 1,
// and the command does not begin, so no file is made or changed.
struct helpcase {
  std::string name;
  std::vector<std::string> args;
  bool withbase;         // a base fz and a text c.txt lie there to be left alone
  std::string notbegun;  // what the command says when it begins; empty: nothing to look for
};

void PrintTo(const helpcase& c, std::ostream* os) { *os << c.name; }

class missingargument : public ::testing::TestWithParam<helpcase> {};

TEST_P(missingargument, shows_the_help_screen_and_changes_nothing) {
  const helpcase& c = GetParam();
  scratch s;
  if (c.withbase) {
    smallbase(s);
    writefile(s.path("c.txt"), "x\n");
  }
  const dirbytes before = snapshot(s.dir);
  result r = run(c.args, s.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, banner() + helptext());
  EXPECT_NE(r.out.find("Usage:"), std::string::npos);
  if (!c.notbegun.empty()) {
    EXPECT_EQ(r.out.find(c.notbegun), std::string::npos) << c.notbegun;
  }
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(changes(before, snapshot(s.dir)), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    dispatch, missingargument,
    ::testing::Values(helpcase{"no_arguments", {}, false, ""}, helpcase{"N_without_base_name", {"N"}, false, ""},
                      helpcase{"Q_without_base_name", {"Q"}, false, ""},
                      helpcase{"O_without_base_name", {"O"}, false, ""},
                      helpcase{"unknown_without_base_name", {"x"}, false, ""},
                      helpcase{"O_without_output_file", {"O", "fz"}, true, "Opening Fuzzybase"},
                      helpcase{"o_without_output_file", {"o", "fz"}, true, "Opening Fuzzybase"},
                      helpcase{"dash_O_without_output_file", {"-O", "fz"}, true, "Opening Fuzzybase"},
                      helpcase{"slash_o_without_output_file", {"/o", "fz"}, true, "Opening Fuzzybase"},
                      helpcase{"A_without_text", {"A", "fz"}, false, "Appending"},
                      helpcase{"G_without_comparison_file", {"G", "fz", "c.txt"}, true, "Opening Fuzzybase"},
                      helpcase{"D_without_percentage", {"D", "fz"}, true, "Delete Records..."}),
    [](const auto& info) { return info.param.name; });

}  // namespace
