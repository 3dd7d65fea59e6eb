// The text reader: lines as a text-mode fgets delivers them, positions in
// bytes of the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.h"
#include "text/textfile.h"

using namespace nerith;
using namespace testsupport;

namespace {

struct piece {
  std::string line;
  int64_t pos;  // position after the line
};

std::vector<piece> readall(const std::string& path, int limit, bool* eof = nullptr) {
  textfile t;
  EXPECT_TRUE(topen(t, path));
  std::vector<piece> out;
  std::vector<char> buf(static_cast<size_t>(limit));
  while (tgets(buf.data(), limit, t)) out.push_back({buf.data(), t.pos});
  EXPECT_EQ(t.err, 0);
  if (eof) *eof = t.eof;
  return out;
}

}  // namespace

TEST(textfile, lines_of_a_text_mode_stream) {
  scratch dir;
  struct {
    std::string bytes;
    std::vector<piece> lines;
  } cases[] = {
      {"", {}},
      {"one\ntwo\n", {{"one\n", 4}, {"two\n", 8}}},
      {"no end", {{"no end", 6}}},
      {"dos\r\nline\r\n", {{"dos\n", 5}, {"line\n", 11}}},
      {"lone\rcr\n", {{"lone\rcr\n", 8}}},
      {"cr at end\r", {{"cr at end\r", 10}}},
      {"\r\r\n\n", {{"\r\n", 3}, {"\n", 4}}},
      {"\n\n", {{"\n", 1}, {"\n", 2}}},
  };
  for (const auto& c : cases) {
    writefile(dir.path("t"), c.bytes);
    auto got = readall(dir.path("t"), 768);
    ASSERT_EQ(got.size(), c.lines.size()) << c.bytes;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].line, c.lines[i].line) << c.bytes;
      EXPECT_EQ(got[i].pos, c.lines[i].pos) << c.bytes;
    }
  }
}

TEST(textfile, long_line_comes_in_pieces_of_the_limit) {
  scratch dir;
  writefile(dir.path("t"), std::string(1000, 'x') + "\n");
  auto got = readall(dir.path("t"), 768);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].line, std::string(767, 'x'));
  EXPECT_EQ(got[1].line, std::string(233, 'x') + "\n");
  EXPECT_EQ(got[1].pos, 1001);
  // A line feed that does not fit starts the next piece; a CR LF pair that
  // arrives as the last character still fits.
  writefile(dir.path("t"), std::string(767, 'y') + "\n" + std::string(766, 'z') + "\r\nq");
  got = readall(dir.path("t"), 768);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].line, "\n");
  EXPECT_EQ(got[2].line, std::string(766, 'z') + "\n");
  EXPECT_EQ(got[2].pos, 767 + 1 + 766 + 2);
  EXPECT_EQ(got[3].line, "q");
}

TEST(textfile, end_of_file_is_seen_only_when_a_read_finds_it) {
  scratch dir;
  bool eof = false;
  writefile(dir.path("t"), "a\n");
  textfile t;
  ASSERT_TRUE(topen(t, dir.path("t")));
  char buf[768];
  ASSERT_TRUE(tgets(buf, 768, t));
  EXPECT_FALSE(t.eof);
  EXPECT_FALSE(tgets(buf, 768, t));
  EXPECT_TRUE(t.eof);
  readall(dir.path("t"), 768, &eof);
  EXPECT_TRUE(eof);
  writefile(dir.path("t"), "a");
  textfile u;
  ASSERT_TRUE(topen(u, dir.path("t")));
  ASSERT_TRUE(tgets(buf, 768, u));
  EXPECT_TRUE(u.eof);
}

TEST(textfile, pairs_and_lines_across_the_read_blocks) {
  // The file is read in blocks of a mebibyte; put a CR LF pair and a line
  // across the first boundary.
  scratch dir;
  std::string bytes;
  while (bytes.size() < (1u << 20) - 1 - 50) bytes += std::string(49, 'w') + "\n";
  bytes += std::string((1u << 20) - 1 - bytes.size(), 'v');
  bytes += "\r\nafter\r\n";
  writefile(dir.path("t"), bytes);
  auto got = readall(dir.path("t"), 768);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[got.size() - 2].line.back(), '\n');
  EXPECT_EQ(got[got.size() - 2].line.find('\r'), std::string::npos);
  EXPECT_EQ(got[got.size() - 2].pos, static_cast<int64_t>(1u << 20) + 1);
  EXPECT_EQ(got.back().line, "after\n");
  EXPECT_EQ(got.back().pos, static_cast<int64_t>(bytes.size()));
}

TEST(textfile, size_and_read_errors) {
  scratch dir;
  writefile(dir.path("t"), "12345");
  textfile t;
  ASSERT_TRUE(topen(t, dir.path("t")));
  EXPECT_EQ(tsize(t), 5);
  textfile missing;
  EXPECT_FALSE(topen(missing, dir.path("none")));
  textfile d;
  ASSERT_TRUE(topen(d, dir.dir));
  char buf[768];
  EXPECT_FALSE(tgets(buf, 768, d));
  EXPECT_NE(d.err, 0);
}
