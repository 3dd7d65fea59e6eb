// Learning a text (A) and comparing one (G), run through the built tool.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/charcounts.h"
#include "support/fzbuild.h"
#include "support/run.h"
#include "support/snapshot.h"

using namespace testsupport;

namespace {

using counts = std::map<std::string, std::pair<int32_t, int32_t>>;  // word: master, current

// A scratch directory holding an empty fuzzybase named fz. learn and compare each start the built
// tool on it, so counts pass from one run to the next through the files on disk, and read and
// words look at what the last run left there.
struct base {
  scratch dir;
  base() { writefzb(dir.path("fz"), fzb{}); }
  // The text goes to t.txt, written anew on each call, so a second call learns its own text and
  // adds to what the base already holds.
  result learn(const std::string& text) {
    writefile(dir.path("t.txt"), text);
    return run({"A", "fz", "t.txt"}, dir.dir);
  }
  // The compared text is c.txt whatever its content, which is why the expected blocks name c.txt
  // as their source. The comparison file name is passed on as given, so a test can also name a
  // device or a path that cannot be opened.
  result compare(const std::string& text, const std::string& cmp = "cmp.txt") {
    writefile(dir.path("c.txt"), text);
    return run({"G", "fz", "c.txt", cmp}, dir.dir);
  }
  fzb read() { return readfzb(dir.path("fz")); }
  // Gathers the records of the buckets into one map and adds up the counts where a word turns up
  // more than once. Marked records are taken in too, and bucket, order and flag are lost, so tests
  // that care about those go to read instead.
  counts words() {
    counts c;
    fzb f = read();
    for (const auto& b : f.buckets)
      for (const rec& r : b.recs) {
        auto& x = c[r.word];
        x.first += r.masterfreq;
        x.second += r.currentfreq;
      }
    return c;
  }
  std::string cmp(const std::string& name = "cmp.txt") { return readfile(dir.path(name)); }
};

// The total of the header's single character counts. The helper is named with its namespace
// because a plain call here would find this function itself.
int64_t singles(const nerith::masterheader& m) { return testsupport::singles(m.cfreq); }

// The length is compared first: with a shorter s the subtraction would wrap round to a huge
// position and compare would throw.
bool endswith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string bar(int filled, const char* rest) {
  return "\r" + std::string(static_cast<size_t>(filled), '\xDB') +
         std::string(static_cast<size_t>(21 - filled), '\xB1') + rest;
}

}  // namespace

// Texts learnt one after another into an empty base, and what the base holds
// afterwards: its words with their counts, and the totals of its header.
struct learntcase {
  // words gives the master count first and the current count second. mastersum counts tokens,
  // repeats included, while totalwords counts different words and highestfreq is the largest
  // master count among them.
  const char* name;
  std::vector<std::string> texts;
  counts words;
  int32_t mastersum, totalwords, highestfreq;
  std::optional<int64_t> singles;  // unset: one line, held by the character table below
};

void PrintTo(const learntcase& c, std::ostream* os) { *os << c.name; }

class learnt : public ::testing::TestWithParam<learntcase> {};

TEST_P(learnt, words_and_totals) {
  const learntcase& c = GetParam();
  base b;
  for (const std::string& t : c.texts) {
    result r = b.learn(t);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Appending\n"), std::string::npos);
    EXPECT_NE(r.out.find("Append operation completed.\n"), std::string::npos);
    EXPECT_TRUE(endswith(r.out, "Fuzzybase closed\n"));
  }
  EXPECT_EQ(b.words(), c.words);
  fzb f = b.read();
  EXPECT_EQ(f.mh.mastersum, c.mastersum);
  EXPECT_EQ(f.mh.totalwords, c.totalwords);
  EXPECT_EQ(f.mh.highestfreq, c.highestfreq);
  EXPECT_EQ(f.mh.csum, 0);
  if (c.singles) {
    EXPECT_EQ(singles(f.mh), *c.singles);
  }
}

INSTANTIATE_TEST_SUITE_P(
    learn, learnt,
    ::testing::Values(learntcase{"the_cat_the_hat",
                                 {"The cat, the hat.\n"},
                                 {{"The", {1, 0}},
                                  {" ", {2, 0}},
                                  {"cat", {1, 0}},
                                  {", ", {1, 0}},
                                  {"the", {1, 0}},
                                  {"hat", {1, 0}},
                                  {".\n", {1, 0}}},
                                 8,
                                 7,
                                 2,
                                 {}},
                      learntcase{
                          "learning_adds_to_what_is_there",
                          {"red fox\n", "red fox red\n"},
                          {{"red", {2, 0}}, {" ", {3, 0}}, {"fox\n", {1, 0}}, {"fox", {1, 0}}, {"red\n", {1, 0}}},
                          8,
                          5,
                          3,
                          20}),
    [](const auto& info) { return std::string(info.param.name); });

// The base starts empty, so its unsorted part begins at record 0 and the positions show the order
// of arrival: cat comes before hat in the text. Both belong to bucket 3, and no other word of the
// line does.
TEST(learn, new_words_join_the_tails_in_the_order_met) {
  base b;
  ASSERT_EQ(b.learn("The cat, the hat.\n").code, 0);
  fzb f = b.read();
  EXPECT_EQ(f.buckets[3].ru, 2);
  EXPECT_EQ(f.buckets[3].recs[0].word, "cat");
  EXPECT_EQ(f.buckets[3].recs[1].word, "hat");
}

// A learning run counts each line's characters and pairs as the counting
// routine does (the same cases hold it, in the unit tests).
class learntchars : public ::testing::TestWithParam<charcase> {};

// The base is empty before the line is learnt, so the header's tables hold the counts of that line
// alone.
TEST_P(learntchars, master_tables) {
  base b;
  ASSERT_EQ(b.learn(GetParam().line).code, 0);
  expectcounts(b.read().mh, GetParam());
}

INSTANTIATE_TEST_SUITE_P(learn, learntchars, ::testing::ValuesIn(charcases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(learn, what_becomes_a_word) {
  const std::string x56(56, 'x'), x57(57, 'x');
  struct {
    std::string text;
    counts words;
    int64_t chars;
  } cases[] = {
      {"hello world\n", {{"hello", {1, 0}}, {" ", {1, 0}}, {"world\n", {1, 0}}}, 12},
      // A line that starts with a separator starts with its run.
      {"  indented text\n", {{"  ", {1, 0}}, {"indented", {1, 0}}, {" ", {1, 0}}, {"text\n", {1, 0}}}, 16},
      {"- item\n\"%s\"\n", {{"- ", {1, 0}}, {"item\n", {1, 0}}, {"\"%", {1, 0}}, {"s", {1, 0}}, {"\"\n", {1, 0}}}, 12},
      {" \n", {{" \n", {1, 0}}}, 2},
      {" a", {{" ", {1, 0}}, {"a", {1, 0}}}, 2},
      {"\n", {{"\n", {1, 0}}}, 1},
      {"", {}, 0},
      {"it's 3.5 ok",
       {{"it", {1, 0}},
        {"'", {1, 0}},
        {"s", {1, 0}},
        {" ", {2, 0}},
        {"3", {1, 0}},
        {".", {1, 0}},
        {"5", {1, 0}},
        {"ok", {1, 0}}},
       11},
      {"a b\r\nc\r\n", {{"a", {1, 0}}, {" ", {1, 0}}, {"b\n", {1, 0}}, {"c\n", {1, 0}}}, 6},
      {"a\rb\n", {{"a", {1, 0}}, {"\r", {1, 0}}, {"b\n", {1, 0}}}, 4},
      {x56 + " " + x57 + "\n", {{x56, {2, 0}}, {" ", {1, 0}}}, 115},
      {std::string(600, 'y') + "\n", {{std::string(56, 'y'), {1, 0}}}, 512},
      {std::string(1000, 'z') + "\n", {{std::string(56, 'z'), {2, 0}}}, 512 + 234},
  };
  for (const auto& c : cases) {
    base b;
    result r = b.learn(c.text);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(b.words(), c.words) << c.text;
    EXPECT_EQ(singles(b.read().mh), c.chars) << c.text;
  }
}

TEST(learn, too_many_words_in_a_line) {
  std::string line;
  for (int i = 0; i < 300; ++i) line += "a ";
  // The message shows the split line's first entry: for a line that starts
  // with a run, the empty one in front of it, which also takes one of the
  // 400 entries.
  struct {
    std::string text, shown;
    counts words;
  } cases[] = {
      {line + "\n", "a", {{"a", {200, 0}}, {" ", {200, 0}}}},
      {" " + line + "\n", "", {{"a", {199, 0}}, {" ", {200, 0}}}},
  };
  for (const auto& c : cases) {
    base b;
    result r = b.learn(c.text);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("ERROR: Too many words in line:\n" + c.shown + "\nSome text was ignored"), std::string::npos);
    EXPECT_EQ(b.words(), c.words);
    EXPECT_EQ(singles(b.read().mh), 512);
  }
}

// The text has 4 bytes and its first line ends after 2, hence 50%; half of 21 cells is 10.5 and
// shows as 11. The second line brings 100%, and one more full bar follows before the completion
// message. The sign before each backspace moves on from bar to bar.
TEST(learn, progress_output) {
  base b;
  result r = b.learn("a\nb\n");
  ASSERT_EQ(r.code, 0);
  std::string expect = bar(11, "  50% -\b") + bar(21, " 100% \\\b") + bar(21, " 100% |\b") +
                       "Append operation completed.\nFuzzybase closed\n";
  EXPECT_TRUE(endswith(r.out, expect)) << r.out;
}

// A pipe has no length from which to work out a percentage, so no filled cell may appear, yet the
// text is learnt to its end and the completion message still comes.
TEST(learn, text_from_a_pipe_is_read_to_its_end) {
  base b;
  result r = run({"A", "fz", "/dev/stdin"}, b.dir.dir, "red fox\nred\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(b.words(), (counts{{"red", {1, 0}}, {" ", {1, 0}}, {"fox\n", {1, 0}}, {"red\n", {1, 0}}}));
  EXPECT_EQ(r.out.find('\xDB'), std::string::npos);
  EXPECT_TRUE(endswith(r.out, "Append operation completed.\nFuzzybase closed\n")) << r.out;
}

// The message has its own line feed before the system's reason is added, so the second line begins
// with the colon. The base is closed in order although nothing was learnt.
TEST(learn, missing_text) {
  base b;
  result r = run({"A", "fz", "none.txt"}, b.dir.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "I couldn't open the text file you asked me to add to the fuzzybase\n: No such file or directory\n");
  EXPECT_TRUE(endswith(r.out, "Fuzzybase closed\n"));
}

// A directory can be opened for reading, and the failure comes with the first read. The error must
// therefore be told from the end of the text, or the run would report a completed append. The
// export at the end shows that the base still opens.
TEST(learn, directory_as_text) {
  base b;
  result r = run({"A", "fz", "."}, b.dir.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("I couldn't read the text file [.]: Is a directory"), std::string::npos) << r.err;
  EXPECT_TRUE(endswith(r.out, "Fuzzybase closed\n"));
  EXPECT_EQ(r.out.find("Append operation completed."), std::string::npos);
  EXPECT_EQ(run({"O", "fz", "out.sdf"}, b.dir.dir).code, 0);
}

TEST(learn, count_overflow_stops_before_the_word) {
  scratch dir;
  fzb f;
  // A record with a negative count keeps the master sum below the limit.
  f.buckets[3] = unsorted({{"cq", INT_MAX, 0, 0}, {"cz", -10, 0, 0}});
  writefzb(dir.path("fz"), f);
  writefile(dir.path("t.txt"), "ab cq cq\n");
  // The tokens come in the order ab, blank, cq. The first two are learnt, and cq already stands at
  // INT_MAX, so the run stops there.
  result r = run({"A", "fz", "t.txt"}, dir.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("ERROR: COUNT OVERFLOW"), std::string::npos) << r.err;
  EXPECT_TRUE(endswith(r.out, "Fuzzybase closed\n"));
  fzb after = readfzb(dir.path("fz"));
  // What was learnt before the overflow stays, and cq keeps its count instead of wrapping round.
  // The flag on cz was set by the run as well, its master count being below zero.
  EXPECT_EQ(after.buckets[3].recs, (std::vector<rec>{{"cq", INT_MAX, 0, 0}, {"cz", -10, 0, 1}, {"ab", 1, 0, 0}}));
  EXPECT_EQ(after.buckets[0].recs, (std::vector<rec>{{" ", 1, 0, 0}}));
  // The two old records add up to INT_MAX - 10, and ab and the blank add one each. The total of 4
  // words below includes the marked cz.
  EXPECT_EQ(after.mh.mastersum, INT_MAX - 8);
  EXPECT_EQ(after.mh.totalwords, 4);
  EXPECT_EQ(run({"O", "fz", "out.sdf"}, dir.dir).code, 0);
}

// The figures fit terms that are the root of the difference between two squared shares: for a,
// sqrt((10/15)^2 - (6/15)^2) = 8/15. Blank and line feed share a cell, so 6/15 against 5/15 gives
// sqrt(11)/15. The divisors are 96 cells and 96 * 96 pairs. Sfreq is the sum of the word terms
// before the division: 2, and over 4 records L2 is 0.5.
TEST(compare, block_worked_out_by_hand) {
  base b;
  ASSERT_EQ(b.learn("aa b\n").code, 0);
  result r = b.compare("aa\n");
  ASSERT_EQ(r.code, 0) << r.err;
  // Shares of the learnt words: aa, the blank and b\n a third each; aa\n is
  // the compared text's one word. Word terms 1/3 + 1/3 + 1/3 + 1 over 4 records.
  // Characters: learnt 2/5 blank and line feed, 2/5 a, 1/5 b; compared 1/3
  // line feed, 2/3 a: (sqrt(11)/15 + 8/15 + 3/15) / 96. Pairs: learnt aa, a
  // blank, blank b, b line feed a quarter each; compared aa and a line feed a
  // half each: (2 sqrt(3)/4 + 2/4) / 9216.
  EXPECT_EQ(b.cmp(),
            "Sfreq: 2.00000000\n"
            "SOURCE TEXT: c.txt\n"
            "FUZZYBASE  : fz\n"
            "L1: 0.00000000 deg of closeness  [TOKEN TOUPLES]\n"
            "L2: 0.50000000 deg of difference [TOKEN FREQ   ]\n"
            "L3: 0.00014822 deg of difference [CHAR  TOUPLES]\n"
            "L4: 0.00994210 deg of difference [CHAR  FREQ   ]\n"
            "\n");
  EXPECT_NE(r.out.find("Generating fuzzy comparison set in cmp.txt\n"), std::string::npos);
  EXPECT_NE(r.out.find("Pass 1 completed.\n"), std::string::npos);
  EXPECT_NE(r.out.find("Scanning: 1/6  \rScanning: 2/6  \rScanning: 3/6  \rScanning: 4/6  \rScanning: 5/6  \rDone.\n"),
            std::string::npos);
  EXPECT_TRUE(endswith(r.out, "Fuzzybase closed\n"));
  // The compared text's word stays behind with no master count.
  EXPECT_EQ(b.words()["aa\n"], std::make_pair(0, 1));
  EXPECT_EQ(b.words()["aa"], std::make_pair(1, 0));
  // The compared token goes into its own total. The master sum keeps the 3 learnt tokens, so a
  // comparison does not shift the shares of the learnt words.
  EXPECT_EQ(b.read().mh.csum, 1);
  EXPECT_EQ(b.read().mh.mastersum, 3);
}

// With one side empty its shares count as zero: three words of a third each sum to 1, and over 3
// records L2 is 1/3. The character figures are set to 0 with a notice, where a share would need a
// division by an empty sum.
TEST(compare, empty_text_and_empty_fuzzybase) {
  base b;
  ASSERT_EQ(b.learn("aa b\n").code, 0);
  ASSERT_EQ(b.compare("").code, 0);
  EXPECT_EQ(b.cmp(),
            "Current Freq is empty!\n"
            "Current Freq is empty!\n"
            "Sfreq: 1.00000000\n"
            "SOURCE TEXT: c.txt\n"
            "FUZZYBASE  : fz\n"
            "Oops! Current Char Sum is Empty!Oops! Current Touple Char Sum is Empty!"
            "L1: 0.00000000 deg of closeness  [TOKEN TOUPLES]\n"
            "L2: 0.33333333 deg of difference [TOKEN FREQ   ]\n"
            "L3: 0.00000000 deg of difference [CHAR  TOUPLES]\n"
            "L4: 0.00000000 deg of difference [CHAR  FREQ   ]\n"
            "\n");

  // The other way round: the base has learnt nothing, and x, the blank and x with its line feed
  // are a third each of the compared text. The figures come out the same, and only the notices
  // tell which side was empty.
  base none;
  result r = none.compare("x x\n", "c2.txt");
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(none.cmp("c2.txt"),
            "Master Freq is empty!\n"
            "Master Freq is empty!\n"
            "Sfreq: 1.00000000\n"
            "SOURCE TEXT: c.txt\n"
            "FUZZYBASE  : fz\n"
            "Oops! Master  Char Sum is Empty!Oops! Master  Touple Char Sum is Empty!"
            "L1: 0.00000000 deg of closeness  [TOKEN TOUPLES]\n"
            "L2: 0.33333333 deg of difference [TOKEN FREQ   ]\n"
            "L3: 0.00000000 deg of difference [CHAR  TOUPLES]\n"
            "L4: 0.00000000 deg of difference [CHAR  FREQ   ]\n"
            "\n");
}

// The colon after the last scanning step stands for a marked record passed over. The first
// comparison must show none, because zz\n has only just come in; the second must show one.
TEST(compare, marked_records_are_skipped_and_blocks_append) {
  base b;
  ASSERT_EQ(b.learn("aa b\n").code, 0);
  result r = b.compare("zz\n");
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("\r:"), std::string::npos);
  std::string first = b.cmp();
  // The next opening marks zz\n, which only the compared text brought in; qq\n
  // takes its place with the same figures.
  r = b.compare("qq\n");
  ASSERT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Scanning: 5/6  \r:Done."), std::string::npos) << r.out;
  std::string both = b.cmp();
  ASSERT_GT(both.size(), first.size());
  EXPECT_EQ(both.substr(0, first.size()), first);
  EXPECT_TRUE(endswith(both, "\n\n"));
  // Equal blocks prove two things: the earlier block was kept and the new one put after it, and
  // the marked zz\n is left out of the sums. Counted, it would make 5 records where the first
  // block had 4.
  EXPECT_EQ(both.substr(first.size()), first);
}

// /dev/full can be opened but refuses what is written to it, so this failure shows only once the
// block is written out. The run must then fail and must not print Done.
TEST(compare, comparison_file_that_cannot_be_written) {
  base b;
  ASSERT_EQ(b.learn("aa b\n").code, 0);
  result r = b.compare("aa\n", "/dev/full");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("I couldn't write the fuzzy set file [/dev/full]: No space left on device"), std::string::npos)
      << r.err;
  EXPECT_TRUE(endswith(r.out, "Fuzzybase closed\n"));
  EXPECT_EQ(r.out.find("Done."), std::string::npos);

  // Here the directory does not exist and the opening itself fails, which has a message of its
  // own.
  r = b.compare("aa\n", "nodir/cmp.txt");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "I couldn't append/create the fuzzy set file: No such file or directory\n");
  EXPECT_TRUE(endswith(r.out, "Fuzzybase closed\n"));
}

namespace {

TEST(compare, a_file_of_the_base_is_not_taken_as_the_comparison_file) {
  // Under any of its names, refused before the pass adds the text's words:
  // the block would be cut away when the base closes.
  for (std::string target : {"fz.00", "fz.msf", "./fz.04", "alias"}) {
    SCOPED_TRACE(target);
    scratch s;
    ASSERT_EQ(run({"N", "fz"}, s.dir, "kept\n").code, 0);
    writefile(s.path("c.txt"), "some words new to the base\n");
    // A hard link shares no part of its name with the base, so comparing names would not find it;
    // the file itself has to be recognised. The snapshot is taken after this, so the link is part
    // of the state that must not change.
    ASSERT_EQ(link(s.path("fz.02").c_str(), s.path("alias").c_str()), 0);
    const dirbytes before = snapshot(s.dir);
    result r = run({"G", "fz", "c.txt", target}, s.dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "I couldn't append/create the fuzzy set file: [" + target + "] is a file of the fuzzybase\n");
    EXPECT_TRUE(endswith(r.out, "Fuzzybase closed\n")) << r.out;
    EXPECT_EQ(r.out.find("Pass 1 completed."), std::string::npos) << r.out;
    EXPECT_EQ(changes(before, snapshot(s.dir)), std::vector<std::string>{});
  }
}

}  // namespace

namespace {

// --- Several texts -------------------------------------------------------------

// What a run of A tells of its passes: from the first drawing of progress
// (or the first completion, for an empty text) to the close, the spinner's
// turn left out: it turns on from the start of the run, whatever the text.
std::string passesof(const std::string& out) {
  size_t from = std::min(out.find("\r\xDB"), out.find("\r\xB1"));
  from = std::min(from, out.find("Append operation completed."));
  const size_t to = out.rfind("Fuzzybase closed\n");
  if (from == std::string::npos || to == std::string::npos || to < from) return "(no passes in)\n" + out;
  std::string told = out.substr(from, to - from);
  for (size_t i = 0; i + 1 < told.size(); ++i)
    if (told[i + 1] == '\b' && std::string_view("-\\|/").find(told[i]) != std::string_view::npos) told[i] = '*';
  return told;
}

TEST(learn, several_texts_are_learnt_in_turn_as_one_by_one) {
  // Short and empty texts, a cut line and a zero byte: each text is a pass
  // of its own, and the run ends with the files and the passes' messages of
  // a run for each in turn, its notes on what was left out summed.
  const std::string longline = std::string(600, 'x') + "\n";
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"one.txt", "red fox\n"},
      {"two.txt", "red hen\nand a fox\n" + longline},
      {"empty.txt", ""},
      {"three.txt", std::string("fox\0hen\n", 8) + longline},
      {"four.txt", "red red red\nno end"}};
  for (const std::string word : {"A", "AS"}) {
    SCOPED_TRACE(word);
    scratch together, apart;
    for (const scratch* s : {&together, &apart}) {
      writefzb(s->path("fz"), fzb{});
      for (const auto& [name, text] : texts) writefile(s->path(name), text);
    }
    std::vector<std::string> args = {word, "fz"};
    for (const auto& t : texts) args.push_back(t.first);
    result r = run(args, together.dir);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err,
              "2 lines were cut at 512 characters or 400 tokens: 178 characters were not learnt.\n"
              "1 line was ended early by a zero byte: 5 characters were not learnt.\n");
    std::string passes;
    std::vector<result> each;
    for (const auto& t : texts) {
      each.push_back(run({"A", "fz", t.first}, apart.dir));
      ASSERT_EQ(each.back().code, 0);
      passes += passesof(each.back().out);
    }
    if (word == "AS") {
      ASSERT_EQ(run({"S", "fz"}, apart.dir).code, 0);
    }
    for (const std::string f : {"fz.msf", "fz.00", "fz.01", "fz.02", "fz.03", "fz.04"})
      EXPECT_TRUE(readfile(together.path(f)) == readfile(apart.path(f))) << f;
    const fzb one = readfzb(together.path("fz")), other = readfzb(apart.path("fz"));
    EXPECT_EQ(one.mh.mastersum, other.mh.mastersum);
    EXPECT_EQ(one.mh.totalwords, other.mh.totalwords);
    EXPECT_EQ(one.mh.highestfreq, other.mh.highestfreq);
    EXPECT_EQ(0, std::memcmp(one.mh.cfreq, other.mh.cfreq, sizeof one.mh.cfreq));
    EXPECT_EQ(0, std::memcmp(one.mh.tfreq, other.mh.tfreq, sizeof one.mh.tfreq));
    // The banner, "Appending" and the opening report once, as the first run
    // shows them; then the passes of every run in turn; one close, one sort.
    const std::string& first = each.front().out;
    const std::string opened = first.substr(0, first.size() - passesof(first).size() - 17);
    EXPECT_EQ(r.out.substr(0, opened.size()), opened);
    EXPECT_EQ(passesof(r.out), passes);
    EXPECT_NE(r.out.find("Append operation completed.\nFuzzybase closed\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Fuzzybase closed"), r.out.rfind("Fuzzybase closed"));
    EXPECT_EQ(r.out.find("Sorting fuzzybase"), r.out.rfind("Sorting fuzzybase"));
    EXPECT_EQ(r.out.find("Sorting fuzzybase") != std::string::npos, word == "AS");
  }
}

// one.txt is named again after the missing text. Its words must stand at 1: a run that went on
// past the failure would bring them to 2.
TEST(learn, a_missing_text_among_several_stops_after_the_ones_before) {
  base b;
  writefile(b.dir.path("one.txt"), "red fox\n");
  result r = run({"A", "fz", "one.txt", "none.txt", "one.txt"}, b.dir.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "I couldn't open the text file you asked me to add to the fuzzybase\n: No such file or directory\n");
  EXPECT_EQ(b.words(), (counts{{"red", {1, 0}}, {" ", {1, 0}}, {"fox\n", {1, 0}}}));
}

TEST(compare, more_than_one_text_is_refused_before_any_file_is_touched) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"G", "fz", "a.txt", "b.txt", "c.txt"}, {"GP", "fz", "a.txt", "cmp.txt", "x"}}) {
    SCOPED_TRACE(args.size());
    base b;
    writefile(b.dir.path("a.txt"), "red fox\n");
    writefile(b.dir.path("b.txt"), "a text of the user's\n");
    const dirbytes before = snapshot(b.dir.dir);
    result r = run(args, b.dir.dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "G compares one text: nerith G fuzzybase textfile comparisonfile. To compare many texts with "
              "fuzzybases, use nerith-rank.\n");
    EXPECT_EQ(r.out.find("Generating"), std::string::npos) << r.out;
    EXPECT_EQ(changes(before, snapshot(b.dir.dir)), std::vector<std::string>{});
  }
}

// --- Text the pass does not take -------------------------------------------------

struct cutcase {
  std::string name;
  std::string text;
  std::string err;  // what A says on standard error; G the same with "compared"
};

void PrintTo(const cutcase& c, std::ostream* os) { *os << c.name; }

class textcut : public ::testing::TestWithParam<cutcase> {};

TEST_P(textcut, said_once_at_the_end) {
  const cutcase& c = GetParam();
  base b;
  result r = b.learn(c.text);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.err, c.err);
  r = b.compare(c.text);
  ASSERT_EQ(r.code, 0);
  std::string err = c.err;
  for (size_t at = 0; (at = err.find("learnt", at)) != std::string::npos;) err.replace(at, 6, "compared");
  EXPECT_EQ(r.err, err);
}

INSTANTIATE_TEST_SUITE_P(
    lines, textcut,
    ::testing::Values(cutcase{"none", "a line\n" + std::string(511, 'x') + "\n", ""},
                      // 512 characters and the line end: the line end is cut.
                      cutcase{"one_over", std::string(512, 'x') + "\n",
                              "1 line was cut at 512 characters or 400 tokens: 1 character was not learnt.\n"},
                      // Read as pieces of 767 characters: 255 of the first are cut, the
                      // second piece of 34 is whole.
                      cutcase{"long", std::string(800, 'y') + "\n",
                              "1 line was cut at 512 characters or 400 tokens: 255 characters were not learnt.\n"},
                      // 300 words and their blanks: tokens from the 401st on are dropped.
                      cutcase{"tokens",
                              [] {
                                std::string s;
                                for (int i = 0; i < 250; ++i) s += "a ";
                                return s + "\n";
                              }(),
                              "1 line was cut at 512 characters or 400 tokens: 101 characters were not learnt.\n"},
                      // A line that starts with a run: its empty first entry takes one of
                      // the 400, so 200 runs and 199 words are learnt, up to the 399th character.
                      cutcase{"indented_tokens",
                              [] {
                                std::string s = " ";
                                for (int i = 0; i < 250; ++i) s += "a ";
                                return s + "\n";
                              }(),
                              "1 line was cut at 512 characters or 400 tokens: 103 characters were not learnt.\n"},
                      cutcase{"several", std::string(600, 'z') + "\nshort\n" + std::string(520, 'z') + "\n",
                              "2 lines were cut at 512 characters or 400 tokens: 98 characters were not learnt.\n"},
                      // A zero byte ends the line as read: the zero byte and what follows
                      // it up to the line's end are lost.
                      cutcase{"zero", std::string("ab\0cd\nef\n", 9),
                              "1 line was ended early by a zero byte: 4 characters were not learnt.\n"},
                      // Text in UTF-16: nearly every character is lost so.
                      cutcase{"utf16", std::string("a\0b\0\n\0c\0\n\0", 10),
                              "3 lines were ended early by a zero byte: 9 characters were not learnt.\n"},
                      // A zero byte past the cut: the characters before it are the cut's,
                      // those from it on the zero byte's.
                      cutcase{"both", std::string(600, 'x') + std::string("\0yy\n\0\n", 6),
                              "1 line was cut at 512 characters or 400 tokens: 88 characters were not learnt.\n"
                              "2 lines were ended early by a zero byte: 6 characters were not learnt.\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
