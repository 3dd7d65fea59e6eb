// The block tokenizer against the splitter, line by line: the same tokens,
// the words numbered in the order they first occur.
#include "text/tokenize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "store/layout.h"
#include "text/linesplit.h"
#include "text/textblock.h"

using namespace nerith;

namespace {

struct tokencase {
  const char* name;
  uint32_t seed;
  bool plain;    // no carriage return or zero byte in the text
  size_t lines;  // lines of the text
};

void PrintTo(const tokencase& c, std::ostream* os) { *os << c.name; }

// Lines of short words and runs, some long, some starting with a
// separator, the last one often without its line feed.
std::string linestext(const tokencase& c) {
  std::mt19937 rng(c.seed);
  const char* plainbytes = "aab Zq9.,  -!x";
  std::string t;
  for (size_t l = 0; l < c.lines; ++l) {
    const unsigned kind = rng() % 10;
    const size_t len = kind == 0 ? 380 + rng() % 500 : kind == 1 ? rng() % 3 : rng() % 120;
    for (size_t i = 0; i < len; ++i) {
      char ch = plainbytes[rng() % 14];
      if (!c.plain && rng() % 40 == 0) ch = rng() % 2 ? '\r' : '\0';
      if (rng() % 90 == 0) ch = static_cast<char>(0x80 + rng() % 128);
      t.push_back(ch);
    }
    if (kind == 2) t += std::string(60, 'w');
    if (l + 1 < c.lines || rng() % 2) t.push_back('\n');
  }
  return t;
}

class tokenizes : public testing::TestWithParam<tokencase> {};

TEST_P(tokenizes, each_line_as_the_splitter_splits_it) {
  const tokencase& c = GetParam();
  const std::string text = linestext(c);
  std::vector<char> buf(text.begin(), text.end());
  buf.resize(buf.size() + blockpad, 0);
  blocktokenizer tokenizer;
  blocktokens out;
  tokenizer.run(buf.data(), text.size(), 0, out);

  const char* p = text.data();
  const char* end = p + text.size();
  char scratch[piecemax + blockpad] = {};
  size_t next = 0;    // the next token of out
  uint32_t seen = 0;  // words numbered so far
  size_t line = 0;
  while (p < end) {
    const textpiece piece = nextpiece(p, end, scratch, piecemax, true);
    p += piece.bytes;
    ASSERT_LT(line, out.lines.size());
    const blockline& bl = out.lines[line];
    EXPECT_EQ(bl.end, p - text.data()) << "line " << line;
    // What the pass splits: the piece up to the cut and to its first zero byte.
    char cutline[linecutat + 1 + wordmax] = {};
    const size_t cut = std::min<size_t>(piece.len, linecutat);
    std::memcpy(cutline, piece.s, cut);
    const size_t len = strnlen(cutline, cut);
    tokspan tok[splitmax];
    int32_t ntok = 0, first = 0;
    (void)splitline(cutline, static_cast<int32_t>(len), tok, ntok, first);
    ASSERT_EQ(bl.ntok, static_cast<uint32_t>(ntok)) << "line " << line << ": " << std::string(cutline, len);
    for (int32_t i = 0; i < ntok; ++i, ++next) {
      ASSERT_LT(next, out.ids.size());
      const uint32_t id = out.ids[next];
      // A word met for the first time takes the next number.
      ASSERT_LE(id, seen) << "line " << line << ", token " << i;
      if (id == seen) ++seen;
      const size_t wl = std::min<size_t>(tok[i].len, wordmax);
      const blockword& w = out.words[id];
      EXPECT_EQ(std::string(out.word(w), w.len), std::string(cutline + tok[i].start, wl))
          << "line " << line << ", token " << i;
    }
    ++line;
  }
  EXPECT_EQ(line, out.lines.size());
  EXPECT_EQ(next, out.ids.size());
  EXPECT_EQ(seen, out.words.size());
}

INSTANTIATE_TEST_SUITE_P(texts, tokenizes,
                         testing::Values(tokencase{"plain", 1, true, 20000}, tokencase{"plain_few_lines", 2, true, 3},
                                         tokencase{"plain_one_line", 3, true, 1},
                                         tokencase{"with_returns_and_zeros", 4, false, 20000}),
                         [](const testing::TestParamInfo<tokencase>& i) { return std::string(i.param.name); });

// The last line of a text may end in a word of one character after a run,
// the one place where a separator run does not swallow a word character
// that follows it.
TEST(tokenizes, a_last_line_that_ends_in_a_word_after_a_run) {
  for (const std::string text : {"ab c", "x", "a, b", "ab\nc d", " a", "ab ,", "abc d\nef g"}) {
    std::vector<char> buf(text.begin(), text.end());
    buf.resize(buf.size() + blockpad, 0);
    blocktokenizer tokenizer;
    blocktokens out;
    tokenizer.run(buf.data(), text.size(), 0, out);
    const size_t from = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    const std::string last = text.substr(from);
    tokspan tok[splitmax];
    int32_t ntok = 0, first = 0;
    (void)splitline(last.c_str(), static_cast<int32_t>(last.size()), tok, ntok, first);
    ASSERT_EQ(out.lines.back().ntok, static_cast<uint32_t>(ntok)) << text;
    const size_t at = out.ids.size() - static_cast<size_t>(ntok);
    for (int32_t i = 0; i < ntok; ++i) {
      const blockword& w = out.words[out.ids[at + static_cast<size_t>(i)]];
      EXPECT_EQ(std::string(out.word(w), w.len), last.substr(tok[i].start, tok[i].len)) << text;
    }
  }
}

}  // namespace
