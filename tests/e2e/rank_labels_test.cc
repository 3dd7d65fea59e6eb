// The bases of nerith-rank by their labels: -b LABEL=BASE names one, the
// default is the base's name without its directory (or the name as given
// when those collide), BASE.msf stands for BASE, and two bases given one
// label are refused before a text is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/rankcase.h"
#include "support/run.h"

namespace {

using namespace rankcase;

const bases& label_bases() {
  static const bases b;
  return b;
}

// The base column of a tsv output, and the output with that column blanked.
struct split_rows {
  std::vector<std::string> labels;
  std::string rest;
};

split_rows split(const std::string& out) {
  split_rows s;
  auto rows = tsv(out);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].size() < 2) continue;
    if (i > 0) s.labels.push_back(rows[i][1]);
    rows[i][1].clear();
    for (const auto& f : rows[i]) s.rest += f + "\t";
    s.rest += "\n";
  }
  return s;
}

TEST(rank_labels, a_row_calls_its_base_by_its_label) {
  const bases& b = label_bases();
  scratch t;
  const std::string text = std::string(NERITH_EXAMPLES) + "/harbour.txt";
  std::filesystem::create_directory(t.path("sub"));
  copybase(b.s.dir, t.path("sub"), "gpl");
  copybase(b.s.dir, t.path("sub"), "prose");
  copybase(b.s.dir, t.dir, "gpl");
  std::filesystem::rename(t.path("gpl.msf"), t.path("a=b.msf"));
  for (const char* e : {".00", ".01", ".02", ".03", ".04"})
    std::filesystem::rename(t.path(std::string("gpl") + e), t.path(std::string("a=b") + e));
  const result plain = rank({"-b", "gpl", "-b", "prose", text}, b.s.dir);
  ASSERT_EQ(plain.code, 0) << plain.err;
  struct {
    std::vector<std::string> args;
    std::vector<std::string> labels;
  } cases[] = {
      {{"-b", "sub/gpl", "-b", t.path("sub/prose")}, {"gpl", "prose"}},
      {{"-b", "sub/gpl.msf", "-b", "sub/prose"}, {"gpl", "prose"}},
      {{"-b", "GPL 3=sub/gpl", "-b", "sub/prose.msf"}, {"GPL 3", "prose"}},
      {{"-b", "./a=b", "-b", "sub/prose"}, {"a=b", "prose"}},  // a '/' before it: a path
  };
  for (auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(text);
    const result r = rank(args, t.dir);
    ASSERT_EQ(r.code, 0) << args[1] << ": " << r.err;
    const split_rows got = split(r.out);
    EXPECT_EQ(got.labels, c.labels) << args[1];
    EXPECT_EQ(got.rest, split(plain.out).rest) << args[1];
  }
  // Names without their directories that do not tell the bases apart: all
  // are called as given.
  const std::string other = b.s.dir + "/gpl";
  const result same = rank({"-b", "sub/gpl", "-b", other, "-b", "sub/prose", text}, t.dir);
  EXPECT_EQ(split(same.out).labels, (std::vector<std::string>{"sub/gpl", other, "sub/prose"})) << same.err;
  // Only the first '=' ends the label: the base here is y=sub/gpl, which does not exist.
  const result r = rank({"-b", "x=y=sub/gpl.msf", text}, t.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("[y=sub/gpl.msf]"), std::string::npos) << r.err;
  // JSON carries the label too.
  const result j = rank({"-f", "json", "-b", "G=sub/gpl", text}, t.dir);
  EXPECT_EQ(j.out.substr(0, j.out.find(",\"rank\"")), "{\"text\":\"" + text + "\",\"base\":\"G\"");
}

TEST(rank_labels, labels_that_do_not_tell_bases_apart_are_refused) {
  const bases& b = label_bases();
  const std::string try_help = "Try 'nerith-rank --help' for more information.\n";
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-b", "=gpl"}, "nerith-rank: option '-b' has an empty label in '=gpl'\n"},
      {{"-b", "g="}, "nerith-rank: option '-b' names no fuzzybase in 'g='\n"},
      {{"-b", "x=gpl", "-b", "x=prose"},
       "nerith-rank: two fuzzybases are labelled x: give each a label of its own (LABEL=BASE)\n"},
      {{"-b", "prose=gpl", "-b", "prose"},
       "nerith-rank: two fuzzybases are labelled prose: give each a label of its own (LABEL=BASE)\n"},
  };
  for (auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("-");  // never read: refused first
    const result r = rank(args, b.s.dir, "the harbour\n");
    EXPECT_EQ(r.code, 2) << c.args[1];
    EXPECT_EQ(r.err, c.err + try_help) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
  }
}

}  // namespace
