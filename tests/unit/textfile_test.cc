// The text reader: lines as a text-mode fgets delivers them, positions in
// bytes of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/run.h"
#include "text/textblock.h"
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
  EXPECT_TRUE(topen(t, path, nerith::os_fileio()));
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
  ASSERT_TRUE(topen(t, dir.path("t"), nerith::os_fileio()));
  char buf[768];
  ASSERT_TRUE(tgets(buf, 768, t));
  EXPECT_FALSE(t.eof);
  EXPECT_FALSE(tgets(buf, 768, t));
  EXPECT_TRUE(t.eof);
  readall(dir.path("t"), 768, &eof);
  EXPECT_TRUE(eof);
  writefile(dir.path("t"), "a");
  textfile u;
  ASSERT_TRUE(topen(u, dir.path("t"), nerith::os_fileio()));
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
  ASSERT_TRUE(topen(t, dir.path("t"), nerith::os_fileio()));
  EXPECT_EQ(tsize(t), 5);
  textfile missing;
  EXPECT_FALSE(topen(missing, dir.path("none"), nerith::os_fileio()));
  textfile d;
  ASSERT_TRUE(topen(d, dir.dir, nerith::os_fileio()));
  char buf[768];
  EXPECT_FALSE(tgets(buf, 768, d));
  EXPECT_NE(d.err, 0);
}

// Blocks of a text held in memory, cut into whole pieces and read piece by
// piece, against the file read by tgets: the same pieces at the same
// positions, whatever the blocks' sizes.
TEST(textblock, blocks_cut_into_pieces_read_as_the_file_reads) {
  scratch dir;
  std::mt19937 rng(8080u);
  for (int t = 0; t < 400; ++t) {
    std::string bytes;
    size_t size = rng() % 5 == 0 ? rng() % 6000 : rng() % 300;
    const char* alphabet = rng() % 2 ? "ab\n\r" : "abcdefgh \r\n\n";
    size_t na = std::strlen(alphabet);
    while (bytes.size() < size) {
      if (rng() % 40 == 0) bytes += std::string(700 + rng() % 900, 'L');  // a line past the limit
      bytes.push_back(alphabet[rng() % na]);
    }
    writefile(dir.path("t"), bytes);
    const size_t limit = rng() % 4 == 0 ? 1 + rng() % 20 : 767;
    auto want = readall(dir.path("t"), static_cast<int>(limit) + 1);
    std::vector<piece> got;
    std::vector<char> scratch(limit);
    size_t at = 0;
    int64_t pos = 0;
    while (at < bytes.size()) {
      // A block of a random size after what was cut so far; the last one
      // ends with the file.
      size_t n = std::min(bytes.size() - at, size_t{1} + rng() % 3000);
      bool final = at + n == bytes.size();
      size_t whole = final ? n : nerith::wholepieces(bytes.data() + at, n, limit);
      const char* p = bytes.data() + at;
      const char* end = p + whole;
      while (p < end) {
        // What wholepieces kept ends as the file would: its pieces are whole.
        nerith::textpiece tp = nerith::nextpiece(p, end, scratch.data(), limit, true);
        ASSERT_GT(tp.bytes, 0u);
        pos += tp.bytes;
        got.push_back({std::string(tp.s, tp.len), pos});
        p += tp.bytes;
      }
      at += whole;
    }
    ASSERT_EQ(got.size(), want.size()) << "case " << t;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].line, want[i].line) << "case " << t << ", piece " << i;
      ASSERT_EQ(got[i].pos, want[i].pos) << "case " << t << ", piece " << i;
    }
  }
}

// A piece that the bytes at hand cannot yet end is left for the next block.
TEST(textblock, a_piece_that_may_go_on_is_not_taken) {
  char scratch[767];
  struct {
    const char* bytes;
    uint32_t bytesfinal;  // what a final block takes
  } cases[] = {{"abc", 3}, {"abc\r", 4}, {"", 0}};
  for (const auto& c : cases) {
    const char* e = c.bytes + std::strlen(c.bytes);
    EXPECT_EQ(nerith::nextpiece(c.bytes, e, scratch, 767, false).bytes, 0u) << c.bytes;
    EXPECT_EQ(nerith::nextpiece(c.bytes, e, scratch, 767, true).bytes, c.bytesfinal) << c.bytes;
  }
  std::string longline(2000, 'x');
  EXPECT_EQ(nerith::wholepieces(longline.data(), longline.size(), 767), 2 * 767u);
  std::string twolines = "ab\ncd";
  EXPECT_EQ(nerith::wholepieces(twolines.data(), twolines.size(), 767), 3u);
}
