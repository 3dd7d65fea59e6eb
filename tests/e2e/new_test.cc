// N: the dialogue, the six files it writes, and its failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "store/layout.h"
#include "support/run.h"
#include "support/snapshot.h"

using namespace testsupport;

namespace {

std::string banner() { return golden("banner.out"); }

// The master header file of a new base: all zero but the four description
// lines, each in its 80-byte field at offset 24.
std::string newmh(const std::array<std::string, 4>& desc) {
  std::string s(37068, '\0');
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_LT(desc[k].size(), 80u);
    s.replace(24 + 80 * k, desc[k].size(), desc[k]);
  }
  return s;
}

void expectnewbase(const scratch& s, const std::array<std::string, 4>& desc) {
  dirbytes d = snapshot(s.dir);
  EXPECT_EQ(d.size(), 6u);
  EXPECT_EQ(d["fz.msf"], newmh(desc));
  for (const char* b : {"fz.00", "fz.01", "fz.02", "fz.03", "fz.04"}) EXPECT_EQ(d[b], std::string(8, '\0')) << b;
}

struct desccase {
  const char* name;
  std::string input;
  std::array<std::string, 4> desc;
};

TEST(newbase, description_lines_from_standard_input) {
  const std::string x79(79, 'x'), x78(78, 'x');
  const std::vector<desccase> cases = {
      {"four lines", "alpha\nbeta gamma\n3\nthe end\n", {"alpha\n", "beta gamma\n", "3\n", "the end\n"}},
      {"an empty line", "one\n\nthree\nfour\n", {"one\n", "\n", "three\n", "four\n"}},
      // 79 characters fill the field; the rest of the input line, here only its
      // line end, is what the next prompt reads.
      {"79 characters", x79 + "\nb\nc\nd\n", {x79, "\n", "b\n", "c\n"}},
      {"85 characters", std::string(85, 'y') + "\nb\nc\nd\n", {std::string(79, 'y'), "yyyyyy\n", "b\n", "c\n"}},
      {"a line over two fields",
       std::string(170, 'z') + "\nlast\n",
       {std::string(79, 'z'), std::string(79, 'z'), std::string(12, 'z') + "\n", "last\n"}},
      {"78 characters and the line end fit", x78 + "\n", {x78 + "\n", "", "", ""}},
      {"end of input after one line", "only\n", {"only\n", "", "", ""}},
      {"end of input inside a line", "no line end", {"no line end", "", "", ""}},
      {"no input at all", "", {"", "", "", ""}},
      {"lines after the fourth are left", "1\n2\n3\n4\n5\n6\n", {"1\n", "2\n", "3\n", "4\n"}},
      // The text ends at a zero byte; nothing of the line after it is stored.
      {"a zero byte in a line", std::string("ab\0cd\nnext\n", 11) + "3\n4\n", {"ab", "next\n", "3\n", "4\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch s;
    result r = run({"N", "fz"}, s.dir, c.input);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, banner() + golden("new_fz.out"));
    EXPECT_EQ(r.err, "");
    expectnewbase(s, c.desc);
  }
}

TEST(newbase, closed_standard_input_leaves_the_description_empty) {
  scratch s;
  result r = run({"N", "fz"}, s.dir, "", true);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, banner() + golden("new_fz.out"));
  expectnewbase(s, {"", "", "", ""});
}

TEST(newbase, overwrites_an_existing_base) {
  scratch s;
  writefile(s.path("fz.msf"), std::string(40000, '\xFF'));
  for (const char* b : {"fz.00", "fz.01", "fz.02", "fz.03", "fz.04"})
    writefile(s.path(b), std::string(8, '\x01') + std::string(66 * 3, 'q'));
  result r = run({"N", "fz"}, s.dir, "fresh\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, banner() + golden("new_fz.out"));
  expectnewbase(s, {"fresh\n", "", "", ""});
}

TEST(newbase, base_name_is_used_unchanged_in_file_names_and_dialogue) {
  scratch s;
  ASSERT_EQ(mkdir(s.path("sub").c_str(), 0777), 0);
  result r = run({"N", "sub/My.Base"}, s.dir, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("I'm about to create fuzzybase sub/My.Base.\n"), std::string::npos);
  dirbytes d = snapshot(s.path("sub"));
  std::vector<std::string> names;
  for (const auto& [n, bytes] : d) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"My.Base.00", "My.Base.01", "My.Base.02", "My.Base.03", "My.Base.04",
                                             "My.Base.msf"}));
}

TEST(newbase, master_header_cannot_be_created) {
  scratch s;
  result r = run({"N", "nodir/fz"}, s.dir, "a\n");
  EXPECT_EQ(r.code, 1);
  // The file is opened before the dialogue starts.
  EXPECT_EQ(r.out, banner() + "New fuzzybase\n");
  EXPECT_EQ(r.err, "ERROR ACCESSING FUZZYBASE MASTER HEADER [nodir/fz.msf] FILE\n: " +
                       std::string(std::strerror(ENOENT)) + "\n");
  EXPECT_TRUE(snapshot(s.dir).empty());
}

// A bucket's name taken by what is not a plain file: nothing is put in place.
// The new files are written beside the old ones and go in only when all are
// complete. A new name is locked through its directory, so no file is
// left behind.
struct blockedcase {
  const char* name;
  const char* blocked;            // the bucket whose name is taken
  int (*make)(const char* path);  // what takes it
  std::string input;
  int err;  // the error the bucket meets
};

void PrintTo(const blockedcase& c, std::ostream* os) { *os << c.name; }

class bucketblocked : public ::testing::TestWithParam<blockedcase> {};

TEST_P(bucketblocked, nothing_is_put_in_place) {
  const blockedcase& c = GetParam();
  scratch s;
  ASSERT_EQ(c.make(s.path(c.blocked).c_str()), 0);
  result r = run({"N", "fz"}, s.dir, c.input);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, banner() + golden("new_fz.out"));
  EXPECT_EQ(r.err, "ERROR ACCESSING FUZZYBASE [" + std::string(c.blocked) + "]:: " + std::strerror(c.err) + "\n");
  dirbytes d = snapshot(s.dir);
  EXPECT_EQ(d.size(), 1u);
  EXPECT_EQ(d[c.blocked], "<not a regular file>");
}

INSTANTIATE_TEST_SUITE_P(
    newbase, bucketblocked,
    ::testing::Values(blockedcase{"by_a_directory", "fz.02", [](const char* p) { return mkdir(p, 0777); },
                                  "a\nb\nc\nd\n", EISDIR},
                      // A file that is no plain file is refused.
                      blockedcase{"by_a_fifo", "fz.01", [](const char* p) { return mkfifo(p, 0666); }, "", EINVAL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(newbase, a_failure_leaves_an_old_base_as_it_was) {
  struct tcase {
    const char* name;
    const char* blocked;  // the file whose name is taken by a directory
    std::string out;      // how far the dialogue got
    std::string err;
  };
  const std::vector<tcase> cases = {
      {"at a bucket", "fz.03", golden("new_fz.out"),
       "ERROR ACCESSING FUZZYBASE [fz.03]:: " + std::string(std::strerror(EISDIR)) + "\n"},
      {"at the master header", "fz.msf", "New fuzzybase\n",
       "ERROR ACCESSING FUZZYBASE MASTER HEADER [fz.msf] FILE\n: " + std::string(std::strerror(EISDIR)) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch s;
    writefile(s.path("fz.msf"), std::string(37068, '\x07'));
    for (const char* b : {"fz.00", "fz.01", "fz.02", "fz.03", "fz.04"}) {
      // Built in place: GCC 12's link-time check misreads a sum of two
      // temporaries here as an overflow.
      std::string bucket(8, '\0');
      bucket.append(66, b[4]);
      writefile(s.path(b), bucket);
    }
    std::remove(s.path(c.blocked).c_str());
    ASSERT_EQ(mkdir(s.path(c.blocked).c_str(), 0777), 0);
    const dirbytes before = snapshot(s.dir);
    result r = run({"N", "fz"}, s.dir, "a\nb\nc\nd\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, banner() + c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(changes(before, snapshot(s.dir)), std::vector<std::string>{});
  }
}

TEST(newbase, a_file_behind_a_symbolic_link_gets_the_new_contents) {
  scratch s;
  ASSERT_EQ(mkdir(s.path("real").c_str(), 0777), 0);
  writefile(s.path("real/zero"), "old contents");
  ASSERT_EQ(symlink("real/zero", s.path("fz.00").c_str()), 0);
  result r = run({"N", "fz"}, s.dir, "linked\n");
  EXPECT_EQ(r.code, 0) << r.err;
  char to[64] = {};
  EXPECT_EQ(readlink(s.path("fz.00").c_str(), to, sizeof to - 1), 9);
  EXPECT_STREQ(to, "real/zero");
  EXPECT_EQ(readfile(s.path("real/zero")), std::string(8, '\0'));
  EXPECT_EQ(snapshot(s.path("real")).size(), 1u);
}

}  // namespace

namespace {

TEST(newbase, a_temporary_name_too_long_is_reported_under_its_own_name) {
  // The master header's name fits the file system's limit of 255; the name
  // it is written under first, four characters longer, does not.
  scratch s;
  const std::string name(251, 'n');
  result r = run({"N", name}, s.dir, "a\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ERROR ACCESSING FUZZYBASE MASTER HEADER [" + name +
                       ".msf.new] FILE\n: " + std::string(std::strerror(ENAMETOOLONG)) + "\n");
  EXPECT_EQ(snapshot(s.dir), dirbytes{});
}

TEST(newbase, a_commit_record_cut_short_commits_nothing) {
  // New files beside an old base and a commit record without its end: an N
  // stopped while it wrote the record. The next run removes them all and
  // keeps the old base.
  scratch s;
  ASSERT_EQ(run({"N", "fz"}, s.dir, "old\n").code, 0);
  const dirbytes old = snapshot(s.dir);
  for (const std::string f : {"fz.msf", "fz.00", "fz.01", "fz.02", "fz.03", "fz.04"})
    writefile(s.path(f + ".new"), "not a file of the base");
  writefile(s.path("fz.new-commit"), std::string("nerith new fuzzybase\n") + s.path("fz.00") + '\0');
  result r = run({"O", "fz", "/dev/null"}, s.dir);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(snapshot(s.dir), old);
}

}  // namespace
