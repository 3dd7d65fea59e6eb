// nerith-rank gives the figures `nerith G` gives: rounded to eight decimals
// they are the digits of G's block, and its --blocks file holds G's blocks
// byte for byte, in the order of its rows, whatever the number of threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "nerith/nerith.h"

#include "e2e/rankcase.h"
#include "support/fzbuild.h"
#include "support/run.h"

namespace {

using namespace rankcase;

// A text made for the test, named by what it exercises.
struct madetext {
  const char* name;
  std::string bytes;
};

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

const std::vector<madetext>& madetexts() {
  static const std::vector<madetext> v = {
      {"words_new_to_every_base", "Zyxqv wqpfh kkjjq, vvbbn zzqx.\nQqqz xxyy\n"},
      {"line_over_767_bytes", repeat("harbour ledger ", 60) + "\nshort line\n"},
      {"line_over_400_tokens", repeat("a b ", 300) + "\n" + repeat("x,", 250) + "\n"},
      {"crlf_line_ends", "The Program\r\nis free software\r\n\r\nthe harbour\r\n"},
      {"empty", ""},
      {"separators_only", "  ,,, ... !!! ()\n\n--\n"},
      {"no_final_line_end", "the license of the harbour"},
      {"word_over_56_bytes", repeat("longword", 9) + " and " + repeat("Z", 70) + "\n"},
      {"bytes_beyond_ascii", "caf\xc3\xa9 na\xefve \xff\xfe\x01\x7f tab\there\n"},
  };
  return v;
}

// The texts of a run: the made ones, then real ones.
struct texts {
  scratch s;
  std::vector<std::string> paths;
  texts() {
    for (const auto& t : madetexts()) {
      paths.push_back(s.path(t.name));
      testsupport::writefile(paths.back(), t.bytes);
    }
    // A name whose bytes are not UTF-8 goes into the block as it is.
    paths.push_back(s.path("caf\xe9.txt"));
    testsupport::writefile(paths.back(), "a caf\xe9 by the harbour\n");
    for (const char* licence : {"LGPL-3", "MPL-2.0", "BSD", "Artistic"})
      paths.push_back(realtext(licence, "orchard.txt"));
    paths.push_back(std::string(NERITH_EXAMPLES) + "/orchard.txt");
  }
};

// The text's name as the rows show it: the one byte here that is not UTF-8 escaped.
std::string visible(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '\xe9' ? std::string("\\xe9") : std::string(1, c);
  return out;
}

class rank_figures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    b = new bases;
    t = new texts;
  }
  static void TearDownTestSuite() {
    delete t;
    delete b;
  }
  static bases* b;
  static texts* t;
};

bases* rank_figures::b = nullptr;
texts* rank_figures::t = nullptr;

TEST_F(rank_figures, equal_what_G_prints_and_the_blocks_are_its_bytes) {
  scratch out;
  std::vector<std::string> args = b->args();
  args.insert(args.end(), {"-f", "tsv", "--blocks", out.path("blocks.txt"), "-j", "4"});
  args.insert(args.end(), t->paths.begin(), t->paths.end());
  const result r = rank(args, b->s.dir);
  ASSERT_EQ(r.code, 0) << r.err;
  // The empty text gives no basis to rank on.
  EXPECT_EQ(r.err,
            "nerith-rank: 1 text has no nearest base (marked tie): its nearest bases are equal by bayes, or it "
            "has no word counted\n");

  const auto rows = tsv(r.out);
  ASSERT_EQ(rows.size(), 1 + t->paths.size() * b->names.size());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"text", "base", "rank", "sfreq", "l1", "l2", "l3", "l4", "nb", "fwnb",
                                               "cosdelta", "blend", "bayes", "p", "tie"}));
  // A figure over an empty total is marked so, where G's block notes the
  // empty total and prints a number all the same.
  const auto same = [](const std::string& v, const std::string& block, const std::string& label,
                       const std::string& note) {
    if (v == "empty") {
      EXPECT_NE(block.find(note), std::string::npos) << label << " marked empty";
    } else {
      EXPECT_EQ(eight(v), blockfigure(block, label));
    }
  };
  std::string gblocks;
  size_t row = 1;
  for (const auto& text : t->paths) {
    for (const auto& base : b->names) {
      SCOPED_TRACE(text + " against " + base);
      const std::string block = gblock(b->s.dir, base, text);
      gblocks += block;
      const auto& f = rows[row++];
      ASSERT_GE(f.size(), 8u);
      EXPECT_EQ(f[0], visible(text));
      EXPECT_EQ(f[1], base);
      same(f[3], block, "Sfreq: ", "Freq is empty!");
      same(f[4], block, "L1: ", "Freq is empty!");
      same(f[5], block, "L2: ", "Freq is empty!");
      same(f[6], block, "L3: ", "Touple Char Sum is Empty!");
      same(f[7], block, "L4: ", " Char Sum is Empty!");
      EXPECT_EQ(f[3] == "empty", block.find("Freq is empty!") != std::string::npos);
    }
  }
  EXPECT_EQ(testsupport::readfile(out.path("blocks.txt")), gblocks);
}

TEST_F(rank_figures, are_the_same_in_the_same_order_for_one_thread_and_eight) {
  scratch out;
  std::vector<std::string> outputs, blocks;
  for (const char* jobs : {"1", "8"}) {
    std::vector<std::string> args = b->args();
    const std::string file = out.path(std::string("blocks-") + jobs);
    args.insert(args.end(), {"-f", "json", "--blocks", file, "-j", jobs});
    // Each text several times over, so that eight threads have more than one each.
    for (int round = 0; round < 4; ++round) args.insert(args.end(), t->paths.begin(), t->paths.end());
    const result r = rank(args, b->s.dir);
    ASSERT_EQ(r.code, 0) << r.err;
    outputs.push_back(r.out);
    blocks.push_back(testsupport::readfile(file));
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(blocks[0], blocks[1]);
  EXPECT_FALSE(blocks[0].empty());
}

TEST_F(rank_figures, rank_one_is_the_nearest_by_each_figure) {
  // One text whose nearest base is plain: the prose base learnt the orchard's
  // neighbours, the licences did not.
  const std::string text = std::string(NERITH_EXAMPLES) + "/orchard.txt";
  for (const char* by : {"sfreq", "l1", "l2", "l3", "l4"}) {
    SCOPED_TRACE(by);
    std::vector<std::string> args = b->args();
    args.insert(args.end(), {"--by", by, text});
    const result r = rank(args, b->s.dir);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto rows = tsv(r.out);
    ASSERT_EQ(rows.size(), 1 + b->names.size());
    ASSERT_EQ(rows[0].back(), "tie");
    const size_t col = std::string(by) == "sfreq" ? 3 : static_cast<size_t>(by[1] - '0') + 3;
    // The ranks follow the figure; equal figures (l1 is 0 for all) share
    // a rank, marked as a tie.
    for (size_t i = 1; i < rows.size(); ++i)
      for (size_t j = 1; j < rows.size(); ++j) {
        if (i == j) continue;
        const double x = std::stod(rows[i][col]), y = std::stod(rows[j][col]);
        const bool nearer = std::string(by) == "l1" ? x > y : x < y;
        const bool before = std::stoi(rows[i][2]) < std::stoi(rows[j][2]);
        if (nearer) {
          EXPECT_TRUE(before) << rows[i][1] << " and " << rows[j][1];
        }
        if (x == y) {
          EXPECT_EQ(rows[i][2], rows[j][2]) << rows[i][1] << " and " << rows[j][1];
          EXPECT_EQ(rows[i].back(), "1") << rows[i][1];
        }
      }
  }
}

TEST(rank_l1, orders_the_bases_largest_first) {
  // L1 is 0 for every base the tool makes (it never fills the token pairs of
  // a header), so its order needs bases made as bytes: the same records, and
  // a pair in each header whose count sets the base's L1.
  scratch s;
  const std::vector<std::pair<std::string, int32_t>> pairs = {{"low", 1}, {"high", 9}, {"middle", 4}};
  std::vector<std::string> args;
  for (const auto& [name, freq] : pairs) {
    testsupport::fzb f;
    f.buckets[3] = testsupport::unsorted({{"harbour", 6, 0, 0}, {"ledger", 4, 0, 0}});
    f.mh.mastersum = 10;
    f.mh.totalwords = 2;
    f.mh.toklist[0] = {0, 0, freq};
    testsupport::writefzb(s.path(name), f);
    args.insert(args.end(), {"-b", name});
  }
  testsupport::writefile(s.path("text.txt"), "the harbour ledger\n");
  args.insert(args.end(), {"--by", "l1", "text.txt"});
  const result r = rank(args, s.dir);
  ASSERT_EQ(r.code, 0) << r.err;
  const auto rows = tsv(r.out);
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::pair<std::string, std::string>> got;  // base, rank
  for (size_t i = 1; i < rows.size(); ++i) got.emplace_back(rows[i][1], rows[i][2]);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"low", "3"}, {"high", "1"}, {"middle", "2"}}));
  // The figures differ, so the order is the figures' and not the bases'.
  EXPECT_LT(std::stod(rows[1][4]), std::stod(rows[3][4]));
  EXPECT_LT(std::stod(rows[3][4]), std::stod(rows[2][4]));
}

}  // namespace

namespace {

// The figures of the rows, text by text and base by base: sfreq .. l4; a
// field that is not a number (a value marked empty) reads as NaN.
std::vector<std::vector<double>> figures_of(const std::string& out) {
  std::vector<std::vector<double>> v;
  const auto rows = tsv(out);
  for (size_t i = 1; i < rows.size(); ++i) {
    std::vector<double> f;
    for (size_t k = 3; k < 8 && k < rows[i].size(); ++k) {
      char* end = nullptr;
      const double x = std::strtod(rows[i][k].c_str(), &end);
      f.push_back(end && *end == '\0' && end != rows[i][k].c_str() ? x : NAN);
    }
    v.push_back(f);
  }
  return v;
}

}  // namespace

TEST_F(rank_figures, with_exact_are_gs_very_doubles_and_without_it_within_1e_9) {
  std::vector<std::string> args = b->args();
  args.insert(args.end(), {"-f", "tsv"});
  args.insert(args.end(), t->paths.begin(), t->paths.end());
  std::vector<std::string> exact = args;
  exact.push_back("--exact");
  const result plain = rank(args, b->s.dir), precise = rank(exact, b->s.dir);
  ASSERT_EQ(plain.code, 0) << plain.err;
  ASSERT_EQ(precise.code, 0) << precise.err;
  const auto fast = figures_of(plain.out), slow = figures_of(precise.out);
  ASSERT_EQ(fast.size(), t->paths.size() * b->names.size());
  ASSERT_EQ(slow.size(), fast.size());
  size_t row = 0;
  for (const auto& text : t->paths) {
    for (const auto& base : b->names) {
      SCOPED_TRACE(text + " against " + base);
      nerith::fuzzybase fz = nerith::fuzzybase::open(b->s.path(base));
      const nerith::figures g = fz.compare(text, nerith::summing::record_order).fig;
      const std::vector<double> want = {g.sfreq, g.l1, g.l2, g.l3, g.l4};
      ASSERT_EQ(slow[row].size(), want.size());
      ASSERT_EQ(fast[row].size(), want.size());
      for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(std::isnan(slow[row][k]), std::isnan(fast[row][k])) << k;
        if (std::isnan(slow[row][k])) continue;  // marked empty either way
        EXPECT_EQ(slow[row][k], want[k]) << k;
        EXPECT_NEAR(fast[row][k], want[k], 1e-9 * std::fabs(want[k])) << k;
      }
      ++row;
    }
  }
}
