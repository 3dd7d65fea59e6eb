// What nerith-rank does when something is wrong: a text it cannot read is
// named on stderr and the others go on (or, with --strict, the run stops);
// a missing or damaged base is refused before any text is read; a usage
// error is refused with status 2. Nothing but results goes to stdout.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/rankcase.h"
#include "support/killrun.h"
#include "support/run.h"

namespace {

using namespace rankcase;

// Learnt once for all the tests of this file.
const bases& rank_errors_bases() {
  static const bases b;
  return b;
}

class rank_errors : public ::testing::Test {
 protected:
  const bases* b = &rank_errors_bases();
  scratch t;
  std::string text(const std::string& name, const std::string& bytes = "the harbour\n") {
    testsupport::writefile(t.path(name), bytes);
    return t.path(name);
  }
};

const std::string header = "text\tbase\trank\tsfreq\tl1\tl2\tl3\tl4\tnb\tfwnb\tcosdelta\tblend\tbayes\tp\ttie\n";

// The rows of just these texts, from a run that has no trouble.
std::string rowsof(const std::vector<std::string>& texts, const std::string& dir) {
  std::vector<std::string> args = {"-b", "gpl", "-b", "prose"};
  args.insert(args.end(), texts.begin(), texts.end());
  const result r = rank(args, dir);
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out.substr(header.size());
}

TEST_F(rank_errors, a_text_that_cannot_be_read_is_named_and_the_others_go_on) {
  const std::string one = text("one.txt"), two = text("two.txt", "the license\n");
  const std::string gone = t.path("gone.txt"), dir = t.path("a-directory");
  std::filesystem::create_directory(dir);
  const result r = rank({"-b", "gpl", "-b", "prose", one, gone, dir, two}, b->s.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "nerith-rank: cannot read the text [" + gone + "]: No such file or directory\n" +
                       "nerith-rank: cannot read the text [" + dir + "]: Is a directory\n");
  EXPECT_EQ(r.out, header + rowsof({one, two}, b->s.dir));
}

TEST_F(rank_errors, strict_stops_at_the_first_text_that_cannot_be_read) {
  const std::string one = text("one.txt"), two = text("two.txt");
  const std::string gone = t.path("gone.txt");
  std::vector<std::string> args = {"--strict", "-j", "3", "-b", "gpl", "-b", "prose", one, gone};
  for (int i = 0; i < 20; ++i) args.push_back(two);  // texts in flight when it stops are not shown
  const result r = rank(args, b->s.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "nerith-rank: cannot read the text [" + gone + "]: No such file or directory\n");
  EXPECT_EQ(r.out, header + rowsof({one}, b->s.dir));
}

TEST_F(rank_errors, a_name_that_is_not_utf8_is_escaped_in_the_message) {
  const std::string gone = t.path("caf\xe9\x1b[2J.txt");
  const result r = rank({"-b", "gpl", gone}, b->s.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "nerith-rank: cannot read the text [" + t.dir + "/caf\\xe9\\x1b[2J.txt]: No such file or directory\n");
}

// A base broken one way, and the file the refusal must name.
struct brokenbase {
  const char* name;
  void (*breakit)(const std::string& dir);
  const char* file;
};

void PrintTo(const brokenbase& c, std::ostream* os) { *os << c.name; }

const brokenbase broken[] = {
    {"missing", [](const std::string&) {}, "nothere.msf"},
    {"short_master_header", [](const std::string& d) { std::filesystem::resize_file(d + "/nothere.msf", 100); },
     "nothere.msf"},
    {"bucket_missing", [](const std::string& d) { std::filesystem::remove(d + "/nothere.03"); }, "nothere.03"},
    {"bucket_shorter_than_its_count",
     [](const std::string& d) { std::filesystem::resize_file(d + "/nothere.04", 8 + 66); }, "nothere.04"},
};

class rank_refused : public ::testing::TestWithParam<brokenbase> {};

TEST_P(rank_refused, before_any_text_is_read) {
  const brokenbase& c = GetParam();
  scratch s;
  copybase(rank_errors_bases().s.dir, s.dir, "gpl");
  if (std::string(c.name) != "missing") {
    copybase(rank_errors_bases().s.dir, s.dir, "prose");
    for (const auto& e : extensions()) std::filesystem::rename(s.path("prose" + e), s.path("nothere" + e));
    c.breakit(s.dir);
  }
  // Texts that do not exist: reading any of them would say so.
  const result r = rank({"-b", "gpl", "-b", "nothere", "missing-1.txt", "missing-2.txt"}, s.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("missing-1.txt"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.rfind("nerith-rank: ", 0), 0u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(bases, rank_refused, ::testing::ValuesIn(broken),
                         [](const ::testing::TestParamInfo<brokenbase>& i) { return std::string(i.param.name); });

TEST(rank_refused_base, a_name_that_is_not_utf8_is_escaped_in_the_message) {
  scratch s;
  const result r = rank({"-b", "caf\xe9", "missing.txt"}, s.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("caf\\xe9.msf"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("\xe9"), std::string::npos) << r.err;
}

struct usagecase {
  const char* name;
  std::vector<std::string> args;
  std::string err;
};

void PrintTo(const usagecase& c, std::ostream* os) { *os << c.name; }

const std::string tryhelp = "Try 'nerith-rank --help' for more information.\n";

const usagecase usage[] = {
    {"nothing", {}, "nerith-rank: no fuzzybase given (-b BASE)\n" + tryhelp},
    {"no_text", {"-b", "gpl"}, "nerith-rank: no text given (TEXT, -T FILE or --jsonl FILE)\n" + tryhelp},
    {"unknown_option", {"-b", "gpl", "--color", "x.txt"}, "nerith-rank: unknown option '--color'\n" + tryhelp},
    {"bad_format",
     {"-b", "gpl", "-f", "yaml", "x.txt"},
     "nerith-rank: invalid format 'yaml' (table, tsv, csv or json)\n" + tryhelp},
    {"unknown_figure", {"-b", "gpl", "--by", "l5", "x.txt"}, ""},
    {"empty_blocks_name",
     {"-b", "gpl", "--blocks=", "x.txt"},
     "nerith-rank: option '--blocks' needs the name of a file\n" + tryhelp},
};

class rank_usage : public ::testing::TestWithParam<usagecase> {};

TEST_P(rank_usage, exits_with_2_and_prints_nothing_on_stdout) {
  const usagecase& c = GetParam();
  const result r = rank(c.args, rank_errors_bases().s.dir);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  if (!c.err.empty()) {
    EXPECT_EQ(r.err, c.err);
  } else {  // the list of names grows with the measures
    // l1, 0 for every base nerith makes, is not offered.
    EXPECT_EQ(r.err.rfind("nerith-rank: no figure or measure is called 'l5' (known: sfreq, l2, l3, l4", 0), 0u)
        << r.err;
  }
  // Every usage error points to the summary of the options, the name known
  // only once the bases are open among them.
  ASSERT_GE(r.err.size(), tryhelp.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tryhelp.size()), tryhelp) << r.err;
}

INSTANTIATE_TEST_SUITE_P(errors, rank_usage, ::testing::ValuesIn(usage),
                         [](const ::testing::TestParamInfo<usagecase>& i) { return std::string(i.param.name); });

TEST_F(rank_errors, a_blocks_file_that_cannot_be_written_is_refused_before_any_text) {
  const result r = rank({"-b", "gpl", "--blocks", t.dir, "missing.txt"}, b->s.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nerith-rank: I couldn't append/create the fuzzy set file " + t.dir + ": Is a directory\n");
}

TEST_F(rank_errors, a_blocks_file_that_is_a_file_of_a_base_is_refused_and_the_base_kept) {
  scratch own;
  for (const char* base : {"gpl", "prose"}) copybase(b->s.dir, own.dir, base);
  const auto before = state(own.dir);
  // Its six files, and the names its writes take for a while: a commit
  // record or a new file there would be taken for the base's own.
  const std::string around = "../" + own.dir.substr(own.dir.rfind('/') + 1) + "/prose.tmp";
  for (const std::string& blocks :
       {std::string("gpl.msf"), own.path("prose.02"), std::string("./prose.msf"), std::string("gpl.new-commit"),
        std::string("gpl.msf.new"), own.path("prose.03.new"), around}) {
    const result r = rank({"-b", "gpl", "-b", "prose", "--blocks", blocks, text("t.txt")}, own.dir);
    EXPECT_EQ(r.code, 1) << blocks;
    EXPECT_EQ(r.out, "") << blocks;
    const std::string base = blocks.find("gpl") != std::string::npos ? "gpl" : "prose";
    EXPECT_EQ(r.err, "nerith-rank: I couldn't append/create the fuzzy set file: [" + blocks +
                         "] is a file of the fuzzybase " + base + "\n");
  }
  EXPECT_EQ(state(own.dir), before);
}

TEST_F(rank_errors, texts_come_from_lists_and_standard_input_after_the_operands) {
  const std::string one = text("one.txt"), two = text("two.txt", "license\n"), three = text("three.txt", "x\n");
  testsupport::writefile(t.path("list"), two + "\n\n" + three);  // no line end after the last
  const result r = rank({"-b", "gpl", "-b", "prose", "-T", t.path("list"), "-T", "-", one}, b->s.dir, one + "\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, header + rowsof({one, two, three, one}, b->s.dir));
  const result missing = rank({"-b", "gpl", "-T", t.path("no-list")}, b->s.dir);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "nerith-rank: cannot open the list of texts " + t.path("no-list") + ": No such file or directory\n");
}

TEST_F(rank_errors, a_list_line_that_is_no_path_is_refused) {
  const std::string one = text("one.txt"), two = text("two.txt", "license\n");
  // The system would read the name up to its zero byte: another file.
  testsupport::writefile(t.path("list"), two + std::string(1, '\0') + "x\n" + one + "\n");
  const result r = rank({"-b", "gpl", "-b", "prose", "-T", t.path("list")}, b->s.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "nerith-rank: cannot read the text [" + two + "\\x00x]: the name holds a zero byte\n");
  EXPECT_EQ(r.out, header + rowsof({one}, b->s.dir));
  // A line longer than any path, or one that never ends, is refused once the
  // limit is passed, not read whole.
  testsupport::writefile(t.path("long"), one + "\n" + std::string(5000, 'a') + "\n" + one + "\n");
  for (const std::string& list : {t.path("long"), std::string("/dev/zero")}) {
    const result l = rank({"-b", "gpl", "-T", list}, b->s.dir);
    EXPECT_EQ(l.code, 1) << list;
    EXPECT_EQ(l.out, "") << list;
    EXPECT_EQ(l.err, "nerith-rank: the list of texts " + list + " has at line " + (list == "/dev/zero" ? "1" : "2") +
                         " more bytes than a path can hold (4095)\n");
  }
}

// A writer that ignores the lock cuts a base's file under the run: the run
// ends with its message instead of a bare SIGBUS. The list of texts comes
// through a named pipe, which the run opens only once its bases are open:
// the cut falls between the opening and the first comparison.
TEST_F(rank_errors, a_base_cut_short_under_the_run_is_said) {
  scratch own;
  copybase(b->s.dir, own.dir, "gpl");
  const std::string fifo = own.path("list");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testsupport::runas as(NERITH_RANK_BIN);
  testsupport::child c;
  c.start({"-q", "-b", "gpl", "-T", fifo}, own.dir, "");
  const int w = open(fifo.c_str(), O_WRONLY);  // returns once the run reads the list
  ASSERT_GE(w, 0);
  for (const auto& e : extensions()) ASSERT_EQ(truncate(own.path("gpl" + e).c_str(), 0), 0);
  const std::string line = text("t.txt") + "\n";
  ASSERT_EQ(write(w, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  close(w);
  const auto& r = c.finish();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "nerith-rank: a file being read was cut short by another program (a fuzzybase written without its "
            "lock?): stopped\n");
}

TEST_F(rank_errors, the_bases_are_refused_before_a_list_of_texts_is_read) {
  // A list piped in from a long search would otherwise be read to its end
  // before the run says that it cannot rank anything.
  const result base = rank({"-b", "gpl", "-b", "missing", "-T", t.path("no-list")}, b->s.dir);
  EXPECT_EQ(base.code, 1);
  EXPECT_EQ(base.out, "");
  EXPECT_EQ(base.err,
            "nerith-rank: ERROR ACCESSING FUZZYBASE MASTER HEADER [missing.msf] FILE: No such file or directory\n");
  const result by = rank({"-b", "gpl", "--by", "l9", "-T", t.path("no-list")}, b->s.dir);
  EXPECT_EQ(by.code, 2);
  EXPECT_EQ(by.err.rfind("nerith-rank: no figure or measure is called 'l9'", 0), 0u) << by.err;
}

}  // namespace
