// nerith-learn: the files it leaves are those of nerith N then a nerith A
// run for each text in turn, for one base and for every base of a labelled
// corpus;
// what it refuses, it refuses before writing anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/rankcase.h"
#include "support/run.h"

namespace {

using rankcase::extensions;
using testsupport::readfile;
using testsupport::result;
using testsupport::scratch;
using testsupport::writefile;

const std::string examples = NERITH_EXAMPLES;
const std::string harbour = examples + "/harbour.txt", ledger = examples + "/ledger.txt",
                  orchard = examples + "/orchard.txt";

// The runas object lives until this function returns, so it covers exactly one call of run. The
// runs tool_base makes through testsupport::run come outside it and go to nerith itself, which is
// what lets one test drive both programs.
result learn(const std::vector<std::string>& args, const std::string& cwd, const std::string& input = "") {
  testsupport::runas with(NERITH_LEARN_BIN);
  return testsupport::run(args, cwd, input);
}

// The map is keyed by extension and not by path, so two bases compare equal whatever their
// directory or name, and a mismatch shows which of the files differs.
std::map<std::string, std::string> files_of(const std::string& base) {
  std::map<std::string, std::string> out;
  for (const auto& e : extensions()) out[e] = readfile(base + e);
  return out;
}

// What N (its prompts answered by typed) then an A run for each text leave.
std::map<std::string, std::string> tool_base(const std::vector<std::string>& texts, const std::string& typed = "") {
  // The base is made in a scratch directory of its own, and the runs happen there. The texts must
  // therefore be paths that hold from any directory, not ones relative to the test's scratch.
  scratch s;
  rankcase::nerith({"N", "b"}, s.dir, typed);
  // A text that cannot be read fails its run, after the run's opening.
  for (const auto& t : texts) (void)testsupport::run({"A", "b", t}, s.dir);
  // The contents are returned by value, so the caller can compare them after this scratch is gone.
  return files_of(s.path("b"));
}

struct one_base_case {
  const char* name;
  std::vector<std::string> args;   // after the program name; the base is "b"
  std::string input;               // standard input
  std::vector<std::string> texts;  // what nerith A learns, in order
  std::string typed;               // what N's prompts are answered with
};

TEST(learnprog, one_base_holds_what_n_then_a_store) {
  scratch lists;
  // The blank line between the two paths has to be passed over. The case that uses this list
  // expects harbour first, although -T comes before it on the command line: operands are learnt
  // before the list's texts.
  writefile(lists.path("list"), ledger + "\n\n" + orchard + "\n");
  // One text serves both sides: its bytes are fed to nerith-learn as standard input, and its path
  // is given to nerith A, which has to leave the same files.
  writefile(lists.path("stdin.txt"), "words from standard input\nand a second line\n");
  // In "list-on-stdin" the last path has no line end and still counts. In "described" the
  // description of 100 characters must be stored as the 79 typed to N, the empty one keeps its
  // place as an empty line, and the name b.msf must give the same base as b.
  const std::vector<one_base_case> cases = {
      {"texts", {"b", harbour, ledger}, "", {harbour, ledger}, ""},
      {"no-text", {"b"}, "", {}, ""},
      {"list-then-operands", {"-T", lists.path("list"), "b", harbour}, "", {harbour, ledger, orchard}, ""},
      {"list-on-stdin", {"-T", "-", "b"}, harbour + "\n" + ledger, {harbour, ledger}, ""},
      {"text-on-stdin", {"b", "-", orchard}, readfile(lists.path("stdin.txt")), {lists.path("stdin.txt"), orchard}, ""},
      {"stdin-between",
       {"b", harbour, "-", orchard},
       readfile(lists.path("stdin.txt")),
       {harbour, lists.path("stdin.txt"), orchard},
       ""},
      {"described",
       {"-d", "Prose", "-d", "", "-d", std::string(100, 'x'), "b.msf", harbour},
       "",
       {harbour},
       "Prose\n\n" + std::string(79, 'x')},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh directory: a base left by the case before would be learnt into, not
    // made, and its files would hold the earlier texts too.
    scratch s;
    const result r = learn(c.args, s.dir, c.input);
    EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(files_of(s.path("b")), tool_base(c.texts, c.typed)) << c.name;
  }
}

TEST(learnprog, an_existing_base_is_learnt_into_as_a_does) {
  scratch s;
  ASSERT_EQ(learn({"b", harbour}, s.dir).code, 0);
  const result r = learn({"b", ledger}, s.dir);
  EXPECT_EQ(r.code, 0) << r.err;
  // The reference base gets N and both A runs in one directory, while the base under test was
  // built by two separate nerith-learn runs, the second of which found it already there.
  scratch t;
  rankcase::nerith({"N", "b"}, t.dir);
  rankcase::nerith({"A", "b", harbour}, t.dir);
  rankcase::nerith({"A", "b", ledger}, t.dir);
  EXPECT_EQ(files_of(s.path("b")), files_of(t.path("b")));
  // Its description was given when it was made.
  const result d = learn({"-d", "late", "b", orchard}, s.dir);
  // Exit code 2 goes with a misused command line and the pointer to --help; a failure over files
  // or their contents exits with 1 and has no such pointer.
  EXPECT_EQ(d.code, 2);
  EXPECT_EQ(d.err,
            "nerith-learn: the fuzzybase b exists: -d describes a new one only\n"
            "Try 'nerith-learn --help' for more information.\n");
}

TEST(learnprog, a_text_that_cannot_be_read_is_named_and_what_came_before_stays) {
  scratch s;
  const result r = learn({"b", harbour, s.path("gone.txt"), ledger}, s.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "nerith-learn: " + s.path("gone.txt") + ": No such file or directory\n");
  // The unreadable path is passed to tool_base as well, because the failed A run also leaves its
  // opening in the base. Ledger is left out, which shows that learning stops at the first text
  // that fails.
  EXPECT_EQ(files_of(s.path("b")), tool_base({harbour, s.path("gone.txt")}));
}

// A corpus of three labels, each a directory of texts (one in a
// subdirectory, one hidden file that is not a text of it).
void make_corpus(const std::string& dir) {
  namespace fs = std::filesystem;
  for (const char* l : {"prose", "sea", "trade"}) fs::create_directories(dir + "/" + l);
  fs::create_directories(dir + "/.hidden");
  fs::create_directories(dir + "/sea/more");
  fs::copy_file(harbour, dir + "/sea/a.txt");
  fs::copy_file(orchard, dir + "/sea/more/b.txt");
  writefile(dir + "/sea/.notes", "not a text of the label\n");
  fs::copy_file(ledger, dir + "/trade/ledger.txt");
  fs::copy_file(orchard, dir + "/prose/1.txt");
  // Ledger is also the text of trade, and orchard is in both sea and prose, so bases built in one
  // run share texts and must still come out separate.
  fs::copy_file(ledger, dir + "/prose/2.txt");
  writefile(dir + "/.hidden/x.txt", "not a label\n");
  writefile(dir + "/README", "a file beside the labels\n");
}

TEST(learnprog, labels_build_one_base_per_label_from_a_directory_or_a_list) {
  scratch s;
  make_corpus(s.path("corpus"));
  // The keys are the labels that must get a base, so .hidden and README do not appear. Within a
  // label the order matters: 1.txt before 2.txt, and a.txt before the text in the subdirectory.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"prose", {s.path("corpus/prose/1.txt"), s.path("corpus/prose/2.txt")}},
      {"sea", {s.path("corpus/sea/a.txt"), s.path("corpus/sea/more/b.txt")}},
      {"trade", {s.path("corpus/trade/ledger.txt")}},
  };
  // The list names them in another order, labels interleaved; a label's
  // texts are learnt in the order listed.
  writefile(s.path("list"), "trade\t" + ledger + "\nsea\t" + orchard + "\r\n\nsea\t" + harbour + "\n");
  // The line for orchard ends in CR LF and an empty line follows it, yet the path wanted here has
  // no CR and the empty line adds nothing. Sea keeps the listed order, orchard before harbour.
  const std::map<std::string, std::vector<std::string>> listed = {{"sea", {orchard, harbour}}, {"trade", {ledger}}};
  // Each source is run with different job settings against the same wanted bases, so the number of
  // jobs must not change a byte. The want pointers refer to the two maps above, which outlive the
  // table.
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    const std::map<std::string, std::vector<std::string>>* want;
  } cases[] = {
      {"directory", {"--labels", "corpus", "out"}, "", &expected},
      {"directory-one-job", {"-j", "1", "--labels", "corpus", "out"}, "", &expected},
      {"list", {"--labels", "list", "out"}, "", &listed},
      {"list-on-stdin", {"-j", "8", "--labels", "-", "out"}, readfile(s.path("list")), &listed},
  };
  for (const auto& c : cases) {
    // All cases write to the same directory, and an existing label base is refused without
    // --replace, so it has to go first. On the first round there is nothing to remove, which is no
    // error.
    std::filesystem::remove_all(s.path("out"));
    const result r = learn(c.args, s.dir, c.input);
    EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out + r.err, "") << c.name;
    size_t files = 0;
    // The bool adds 1 for each regular file directly in the directory.
    for (const auto& e : std::filesystem::directory_iterator(s.path("out"))) files += e.is_regular_file();
    // Six files make a base, so three labels give 18 and two give 12. The comparison below looks
    // only at expected labels; this count is what catches a base made for .hidden or any stray
    // file.
    EXPECT_EQ(files, 6 * c.want->size()) << c.name;
    for (const auto& [label, texts] : *c.want)
      EXPECT_EQ(files_of(s.path("out/" + label)), tool_base(texts)) << c.name << " " << label;
  }
}

TEST(learnprog, an_existing_label_base_is_kept_unless_replace_is_given) {
  scratch s;
  writefile(s.path("list"), "a\t" + harbour + "\nb\t" + ledger + "\n");
  std::filesystem::create_directory(s.path("out"));
  // The base learns orchard while the list gives ledger for b, so a kept base and a replaced one
  // have different contents.
  ASSERT_EQ(learn({"out/b", orchard}, s.dir).code, 0);
  const auto before = files_of(s.path("out/b"));
  const result r = learn({"--labels", "list", "out"}, s.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "nerith-learn: the fuzzybase out/b exists (--replace makes it anew)\n");
  // Label a comes first in the list and has no base yet, but it must not be made either: existing
  // bases are looked for before the first one is written.
  EXPECT_FALSE(testsupport::exists(s.path("out/a.msf")));
  EXPECT_EQ(files_of(s.path("out/b")), before);
  const result again = learn({"--replace", "--labels", "list", "out"}, s.dir);
  EXPECT_EQ(again.code, 0) << again.err;
  // The replaced base equals one that learnt ledger alone; had it been learnt into, orchard would
  // still be in it.
  EXPECT_EQ(files_of(s.path("out/b")), tool_base({ledger}));
}

TEST(learnprog, refusals) {
  scratch s;
  make_corpus(s.path("corpus"));
  std::filesystem::create_directories(s.path("empty/none"));
  writefile(s.path("notab"), "a\t" + harbour + "\njust a path\n");
  writefile(s.path("slash"), "a/b\t" + harbour + "\n");
  writefile(s.path("blank"), "\n\n");
  const std::string try_help = "Try 'nerith-learn --help' for more information.\n";
  struct {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{}, 2, "nerith-learn: no fuzzybase given\n" + try_help},
      {{""}, 2, "nerith-learn: the fuzzybase's name is empty\n" + try_help},
      {{"--bogus", "b"}, 2, "nerith-learn: unknown option '--bogus'\n" + try_help},
      {{"-j", "x", "b"},
       2,
       "nerith-learn: invalid number of jobs 'x' (0 for the number of cores, or up to 1024)\n" + try_help},
      {{"-d", "1", "-d", "2", "-d", "3", "-d", "4", "-d", "5", "b"},
       2,
       "nerith-learn: a fuzzybase has four description lines at most\n" + try_help},
      {{"-d", "two\nlines", "b"}, 2, "nerith-learn: a description line holds no line end\n" + try_help},
      {{"-T", "-", "b", "-"}, 2, "nerith-learn: standard input cannot be both a text and a list of texts\n" + try_help},
      {{"b", "-", "x", "-"}, 2, "nerith-learn: standard input ('-') can be read once\n" + try_help},
      {{"--replace", "b"}, 2, "nerith-learn: --replace goes with --labels\n" + try_help},
      {{"--labels", "corpus"}, 2, "nerith-learn: --labels takes a SOURCE and an OUTDIR\n" + try_help},
      {{"-T", "x", "--labels", "corpus", "out"},
       2,
       "nerith-learn: --labels reads its texts from SOURCE, not from -T\n" + try_help},
      {{"-T", "gone", "b"}, 1, "nerith-learn: cannot open the list of texts gone: No such file or directory\n"},
      {{"--labels", "gone", "out"},
       1,
       "nerith-learn: cannot open the list of labelled texts gone: No such file or directory\n"},
      {{"--labels", "empty", "out"}, 1, "nerith-learn: the label none of empty has no text\n"},
      {{"--labels", "notab", "out"}, 1, "nerith-learn: notab, line 2: not 'label<TAB>path'\n"},
      {{"--labels", "slash", "out"},
       1,
       "nerith-learn: slash, line 1: the label 'a/b' is not a file name, so it cannot name a base\n"},
      {{"--labels", "blank", "out"}, 1, "nerith-learn: the list blank names no labelled text\n"},
      {{"--labels", "corpus", "corpus/README/out"},
       1,
       "nerith-learn: cannot make the directory corpus/README/out: Not a directory\n"},
  };
  for (const auto& c : cases) {
    const result r = learn(c.args, s.dir);
    // The cases have no names, so the joined arguments identify the one that failed.
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    EXPECT_EQ(r.code, c.code) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.out, "") << what;
  }
  // All cases share one scratch directory, so a single check after the loop shows that none of
  // them left a base b or an output directory out.
  EXPECT_FALSE(testsupport::exists(s.path("b.msf")));
  EXPECT_FALSE(testsupport::exists(s.path("out")));
}

TEST(learnprog, help_and_version_exit_0) {
  scratch s;
  const result h = learn({"--help"}, s.dir);
  EXPECT_EQ(h.code, 0);
  // With a start position of 0, rfind can match only at the beginning, so this tests for a prefix
  // and leaves the rest of the help free to change.
  EXPECT_EQ(h.out.rfind("Usage: nerith-learn [OPTION]... BASE [TEXT]...\n", 0), 0u);
  const result v = learn({"--version", "b"}, s.dir);
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, "nerith-learn 1.0.0\n");
  // The operand b was given along with --version, and no base may be made for it.
  EXPECT_FALSE(testsupport::exists(s.path("b.msf")));
}

}  // namespace
