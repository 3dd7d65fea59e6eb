// The ingestion splitter against the tokenizer it stands in for: the same
// tokens, the same result code and the same first token, over many lines.
#include "text/linesplit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "text/rtoken.h"
#include "text/sepmask.h"

namespace {

using nerith::splitline;
using nerith::tokspan;

struct split {
  int code;
  std::vector<std::string> words;  // the tokens the pass takes, in order
  std::string first;               // the buffer read as a string afterwards
};

// What the pass gets from rtoken: the line as the reader leaves it in a buffer
// of 1,024 bytes, cut at 512, split in mode 2 into 400 entries, taken up to the
// first null or empty entry after the empty entry 0 that a line starting with
// a separator run has in front of that run.
split byrtoken(const std::string& line) {
  std::vector<char> buf(1024 + 64, 'z');
  size_t n = line.size() < 767 ? line.size() : 767;
  std::memcpy(buf.data(), line.data(), n);
  buf[n] = 0;
  buf[512] = 0;
  char* words[400];
  split out;
  out.code = nerith::rtoken(buf.data(), 1024, nerith::ingestsep, words, 400, 2);
  const int lead = out.code != 1 && nerith::isnill(words[0]) ? 1 : 0;
  for (int i = lead; i < 400 && !nerith::isnill(words[i]); ++i) out.words.emplace_back(words[i]);
  out.first = buf.data();
  return out;
}

split bysplitline(const std::string& line) {
  std::vector<char> buf(1024 + 64, 'z');
  size_t n = line.size() < 767 ? line.size() : 767;
  std::memcpy(buf.data(), line.data(), n);
  buf[n] = 0;
  buf[512] = 0;
  auto len = static_cast<int32_t>(strnlen(buf.data(), 512));
  std::vector<char> before(buf);
  tokspan tok[400];
  int32_t ntok = -1, first = -1;
  split out;
  out.code = splitline(buf.data(), len, tok, ntok, first);
  EXPECT_EQ(buf, before) << "the line must stay as it was";
  EXPECT_GE(ntok, 0);
  EXPECT_LE(ntok, 400);
  for (int32_t i = 0; i < ntok; ++i) {
    EXPECT_GT(tok[i].len, 0) << "token " << i;
    EXPECT_LE(tok[i].start + tok[i].len, len);
    out.words.emplace_back(buf.data() + tok[i].start, tok[i].len);
  }
  out.first.assign(buf.data(), static_cast<size_t>(first));
  return out;
}

void same(const std::string& line) {
  split a = byrtoken(line);
  split b = bysplitline(line);
  EXPECT_EQ(a.code, b.code) << testing::PrintToString(line);
  EXPECT_EQ(a.words, b.words) << testing::PrintToString(line);
  EXPECT_EQ(a.first, b.first) << testing::PrintToString(line);
}

TEST(splitline, the_cases_of_the_pass) {
  for (const char* s : {"", "\n", ",", "ab,", "ab,,", "a b", "hello world\n", "The cat, the hat.\n",
                        "  indented text\n", "it's 3.5 ok", "x\r\n", " \n", "a \n", "a\n\n", "\r\r\r"})
    same(s);
  std::string many;
  for (int i = 0; i < 300; ++i) many += "a ";
  same(many + "\n");
  // Exactly 200 runs, the last one reaching the end of the line; 199; 201.
  for (int runs : {199, 200, 201}) {
    std::string s;
    for (int i = 0; i < runs; ++i) s += "b,";
    same(s);
    same(s + "c");
    same("," + s);
  }
  same(std::string(600, 'q') + "\n");
  same(std::string(1000, ' ') + "x\n");
}

TEST(splitline, random_lines_split_as_the_tokenizer_splits_them) {
  std::mt19937 rng(4242u);
  const std::string seps(nerith::ingestsep);
  const std::string wordch = "abcXYZ019\t\x01\x7f\x80\xc3\xa9\xff";
  auto pick = [&](const std::string& from) { return from[rng() % from.size()]; };
  for (int t = 0; t < 40000; ++t) {
    std::string s;
    size_t len = rng() % 4 == 0 ? rng() % 768 : rng() % 120;
    // The share of separators and the length of their runs vary by line.
    unsigned sepshare = rng() % 100;
    unsigned runlong = rng() % 8;
    while (s.size() < len) {
      if (rng() % 100 < sepshare) {
        size_t k = 1 + (runlong && rng() % runlong == 0 ? rng() % 40 : 0);
        for (size_t j = 0; j < k; ++j) s.push_back(pick(seps));
      } else {
        s.push_back(pick(wordch));
      }
    }
    if (rng() % 3 == 0) s += rng() % 2 ? "\n" : "\r\n";
    if (rng() % 50 == 0 && !s.empty()) s[rng() % s.size()] = 0;  // a zero byte ends the line early
    same(s);
    if (testing::Test::HasFailure()) break;
  }
}

TEST(splitline, lines_with_too_many_runs) {
  std::mt19937 rng(99u);
  const std::string seps(nerith::ingestsep);
  for (int t = 0; t < 2000; ++t) {
    std::string s;
    if (rng() % 2) s.push_back(seps[rng() % seps.size()]);
    while (s.size() < 512 + rng() % 256) {
      s.push_back(static_cast<char>('a' + rng() % 26));
      if (rng() % 3 == 0) s.push_back('Q');
      size_t k = 1 + (rng() % 10 == 0 ? rng() % 3 : 0);
      for (size_t j = 0; j < k; ++j) s.push_back(seps[rng() % seps.size()]);
    }
    same(s);
    if (testing::Test::HasFailure()) break;
  }
}

// Every byte value, every length up to the longest line: the widths of the
// vector code meet the line's end at every offset.
TEST(splitline, lines_of_any_bytes_split_as_the_tokenizer_splits_them) {
  std::mt19937 rng(777u);
  for (int t = 0; t < 20000; ++t) {
    std::string s(rng() % 530, ' ');
    unsigned sepshare = rng() % 4;  // of four: none, some, most, all
    for (char& c : s) {
      c = static_cast<char>(1 + rng() % 255);
      if (rng() % 3 < sepshare) c = nerith::ingestsep[rng() % 37];
    }
    same(s);
    if (testing::Test::HasFailure()) break;
  }
}

// The separator mask by each way of computing it.
struct maskway {
  const char* name;
  void (*fill)(const char*, int32_t, uint64_t*);
  bool (*runs)();
};

void PrintTo(const maskway& w, std::ostream* os) { *os << w.name; }

class sepmaskways : public testing::TestWithParam<maskway> {};

TEST_P(sepmaskways, agree_with_the_separator_set_over_every_byte_and_length) {
  const maskway& way = GetParam();
  if (!way.runs()) GTEST_SKIP() << "this processor lacks " << way.name;
  std::mt19937 rng(31337u);
  const std::string seps(nerith::ingestsep);
  for (int t = 0; t < 20000; ++t) {
    // The line sits at every offset of a larger buffer whose other bytes are
    // separators, so that a read past either end would show in the mask.
    int32_t len = static_cast<int32_t>(rng() % (nerith::sepmask_max + 1));
    std::vector<char> buf(static_cast<size_t>(len) + 96, ' ');
    size_t at = rng() % 48;
    for (int32_t i = 0; i < len; ++i) buf[at + static_cast<size_t>(i)] = static_cast<char>(rng() % 256);
    uint64_t mask[nerith::sepmask_words];
    for (uint64_t& m : mask) m = ~uint64_t{0};
    way.fill(buf.data() + at, len, mask);
    for (int32_t i = 0; i < (len + 63) / 64 * 64; ++i) {
      bool want = i < len && buf[at + static_cast<size_t>(i)] != 0 &&
                  seps.find(buf[at + static_cast<size_t>(i)]) != std::string::npos;
      ASSERT_EQ((mask[i / 64] >> (i % 64)) & 1, want ? 1u : 0u)
          << way.name << ": byte " << i << " of " << len << ", value " << int(static_cast<unsigned char>(buf[at + i]));
    }
  }
}

bool always() { return true; }

const maskway allways[] = {
    {"portable", nerith::sepmask_portable, always},
    {"dispatched", nerith::sepmask, always},
#if defined(__x86_64__)
    {"sse2", nerith::sepmask_sse2, always},
    {"avx2", nerith::sepmask_avx2, nerith::sepmask_has_avx2},
#endif
};

INSTANTIATE_TEST_SUITE_P(ways, sepmaskways, testing::ValuesIn(allways),
                         [](const testing::TestParamInfo<maskway>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The masks of a window by each way of computing them.
struct windowway {
  const char* name;
  void (*fill)(const char*, size_t, uint64_t*, uint64_t*);
  bool (*runs)();
};

void PrintTo(const windowway& w, std::ostream* os) { *os << w.name; }

class sepmasksways : public testing::TestWithParam<windowway> {};

TEST_P(sepmasksways, agree_with_the_separator_set_and_the_line_feeds_over_any_window) {
  const windowway& way = GetParam();
  if (!way.runs()) GTEST_SKIP() << "this processor lacks " << way.name;
  std::mt19937 rng(4242u);
  const std::string seps(nerith::ingestsep);
  for (int t = 0; t < 2000; ++t) {
    // The window sits at any offset of a buffer whose other bytes are line
    // feeds, which must not show in the masks.
    const size_t len = rng() % 9000;
    const size_t at = rng() % 48;
    std::vector<char> buf(at + len + 64, '\n');
    for (size_t i = 0; i < len; ++i)
      buf[at + i] = static_cast<char>(rng() % 4 ? "ab \n,.Z9"[rng() % 8] : static_cast<char>(rng() % 256));
    const size_t words = (len + 63) / 64;
    // One word more than the window's, which must stay as it was.
    std::vector<uint64_t> sep(words + 1, ~uint64_t{0}), lf(words + 1, ~uint64_t{0});
    way.fill(buf.data() + at, len, sep.data(), lf.data());
    for (size_t i = 0; i < words * 64; ++i) {
      const char ch = i < len ? buf[at + i] : 0;
      const bool issep = ch != 0 && seps.find(ch) != std::string::npos;
      ASSERT_EQ((sep[i / 64] >> (i % 64)) & 1, issep ? 1u : 0u) << way.name << ": byte " << i << " of " << len;
      ASSERT_EQ((lf[i / 64] >> (i % 64)) & 1, ch == '\n' ? 1u : 0u) << way.name << ": byte " << i << " of " << len;
    }
    ASSERT_EQ(sep[words], ~uint64_t{0});
    ASSERT_EQ(lf[words], ~uint64_t{0});
  }
}

bool everywhere() { return true; }

const windowway allwindowways[] = {
    {"portable", nerith::sepmasks_portable, everywhere},
    {"dispatched", nerith::sepmasks, everywhere},
#if defined(__x86_64__)
    {"sse2", nerith::sepmasks_sse2, everywhere},
    {"avx2", nerith::sepmasks_avx2, nerith::sepmask_has_avx2},
#endif
};

INSTANTIATE_TEST_SUITE_P(ways, sepmasksways, testing::ValuesIn(allwindowways),
                         [](const testing::TestParamInfo<windowway>& i) { return std::string(i.param.name); });

}  // namespace
