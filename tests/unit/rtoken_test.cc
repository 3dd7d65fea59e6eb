// Unit tests of the tokenizer module.
#include "text/rtoken.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using nerith::ingestsep;
using nerith::isnill;
using nerith::rhash;
using nerith::rtoken;

const char kBlankComma[] = " ,";

// Outcome of one rtoken call: its code and the tokens of entries 0 .. n-1.
struct outcome {
  int code;
  std::vector<std::string> tokens;
};

// The non-null entries of array must come first, every other entry null.
std::vector<std::string> collect(char** array, int arsize) {
  std::vector<std::string> out;
  int n = 0;
  while (n < arsize && array[n] != nullptr) out.emplace_back(array[n++]);
  // A null ends the list, so a non-null entry behind it would be a leftover of the caller's fill
  // or a stray token.
  for (int j = n; j < arsize; ++j) EXPECT_EQ(array[j], nullptr) << "entry " << j << " after the tokens";
  return out;
}

// Runs rtoken on input in a buffer of strsize bytes (0: 1024), garbage after
// the terminator, followed by a guard region that must stay untouched.
outcome run(const std::string& input, const char* sep, int mode, int strsize = 0, int arsize = 400) {
  if (strsize == 0) strsize = 1024;
  constexpr int kGuard = 64;
  // The same byte fills the unused part of the buffer and the guard, so input plus terminator must
  // fit in strsize, or the copy below would itself spoil the guard.
  std::vector<char> buf(static_cast<size_t>(strsize) + kGuard, '\x5a');
  std::memcpy(buf.data(), input.c_str(), input.size() + 1);
  // Filled with a non-null pointer that is never followed, so that an entry rtoken leaves unset
  // shows up in collect instead of passing for a null.
  std::vector<char*> array(static_cast<size_t>(arsize), reinterpret_cast<char*>(1));
  outcome o;
  o.code = rtoken(buf.data(), static_cast<int16_t>(strsize), sep, array.data(), static_cast<int16_t>(arsize),
                  static_cast<int16_t>(mode));
  o.tokens = collect(array.data(), arsize);
  for (int g = 0; g < kGuard; ++g) EXPECT_EQ(buf[static_cast<size_t>(strsize + g)], '\x5a') << "guard byte " << g;
  return o;
}

struct edgecase {
  const char* name;
  std::string input;
  const char* sep;
  // The low two bits say what becomes of separators: 0 drops them, 1 makes each a token, 2 makes
  // each run a token, 3 splits nothing. Adding 4 removes empty tokens in modes 0 and 1. The higher
  // bits keep separators inside a pair from splitting: 8 for apostrophes, 16 double quotes, 32
  // parentheses, 64 square brackets, 128 braces. So 36 is 32 + 4: drop separators and empty
  // tokens, track parentheses.
  int mode;
  // Matters in modes 1 and 2, which insert terminators. "a b" in mode 2 needs 3 characters, 2
  // inserted zeros and the final one, so 6 bytes do and 5 give -3. A leading separator in mode 1
  // needs one zero less: " a" fits in 4.
  int strsize;  // 0: 1024
  int arsize;
  // 0 is success and 1 an empty string; -2 means the array is full, -3 no room for the inserted
  // terminators, -4, -5 and -6 a closing parenthesis, bracket or brace that matches no open one,
  // -9 nesting too deep.
  int code;
  std::vector<std::string> tokens;
};

// The closing x keeps the last parenthesis from being the string's last character, which rtoken
// does not examine. With it 99 levels pass and 100 give -9; a bare run of 100 passes, as its
// hundredth goes unseen.
const std::string k99open = std::string(99, '(') + "x";
const std::string k100open = std::string(100, '(') + "x";

// Many rows turn on the last character not being examined as the start of a separator: "ab," stays
// whole in each mode, and "world\n" keeps its LF. A run that began earlier does take it in, so
// "ab,," in mode 2 gives "ab", ",," and an empty word. After a failure the tokens made so far
// stand, and with codes other than -2 the unsplit rest is the last of them.
const std::vector<edgecase> kEdgeCases = {
    // Mode 2 with the ingestion set.
    {"hello_world", "hello world\n", ingestsep, 2, 0, 400, 0, {"hello", " ", "world\n"}},
    {"cat_hat",
     "The cat, the hat.\n",
     ingestsep,
     2,
     0,
     400,
     0,
     {"The", " ", "cat", ", ", "the", " ", "hat", ".\n", ""}},
    {"indented", "  indented text\n", ingestsep, 2, 0, 400, 0, {"", "  ", "indented", " ", "text\n"}},
    {"only_lf", "\n", ingestsep, 2, 0, 400, 0, {"\n"}},
    {"its", "it's 3.5 ok", ingestsep, 2, 0, 400, 0, {"it", "'", "s", " ", "3", ".", "5", " ", "ok"}},
    {"one_rest_char", "a b", ingestsep, 2, 0, 400, 0, {"a", " ", "b"}},
    {"run_at_end", "ab,,", ingestsep, 2, 0, 400, 0, {"ab", ",,", ""}},
    {"ab_comma_m0", "ab,", ingestsep, 0, 0, 400, 0, {"ab,"}},
    {"ab_comma_m1", "ab,", ingestsep, 1, 0, 400, 0, {"ab,"}},
    {"ab_comma_m2", "ab,", ingestsep, 2, 0, 400, 0, {"ab,"}},
    {"ab_comma_m3", "ab,", ingestsep, 3, 0, 400, 0, {"ab,"}},
    {"ab_comma_m4", "ab,", ingestsep, 4, 0, 400, 0, {"ab,"}},
    {"ab_comma_m5", "ab,", ingestsep, 5, 0, 400, 0, {"ab,"}},
    {"one_char", ",", ingestsep, 2, 0, 400, 0, {","}},
    // Blank and comma.
    {"abc_m0", "a  b,c", kBlankComma, 0, 0, 400, 0, {"a", "", "b", "c"}},
    {"abc_m4", "a  b,c", kBlankComma, 4, 0, 400, 0, {"a", "b", "c"}},
    {"abc_m1", "a  b,c", kBlankComma, 1, 0, 400, 0, {"a", " ", "", " ", "b", ",", "c"}},
    {"abc_m5", "a  b,c", kBlankComma, 5, 0, 400, 0, {"a", " ", " ", "b", ",", "c"}},
    {"abc_m3", "a  b,c", kBlankComma, 3, 0, 400, 0, {"a  b,c"}},
    {"abc_m2", "a  b,c", kBlankComma, 2, 0, 400, 0, {"a", "  ", "b", ",", "c"}},
    {"abc_m6", "a  b,c", kBlankComma, 6, 0, 400, 0, {"a", "  ", "b", ",", "c"}},
    {"lead_m0", " a b", kBlankComma, 0, 0, 400, 0, {"", "a", "b"}},
    {"lead_m4", " a b", kBlankComma, 4, 0, 400, 0, {"a", "b"}},
    {"lead_m1", " a b", kBlankComma, 1, 0, 400, 0, {" ", "a", " ", "b"}},
    {"lead2_m1", "  a", kBlankComma, 1, 0, 400, 0, {" ", "", " ", "a"}},
    {"lead2_m5", "  a", kBlankComma, 5, 0, 400, 0, {" ", " ", "a"}},
    {"dup_sep", "a b,c", "  ,,", 0, 0, 400, 0, {"a", "b", "c"}},
    // Quotes and brackets with the ingestion set.
    {"paren_closed", "f(a b)c d", ingestsep, 36, 0, 400, 0, {"f(a b", "c", "d"}},
    {"paren_open", "f(a b c d", ingestsep, 36, 0, 400, 0, {"f(a b c d"}},
    {"paren_bad", "f)a b", ingestsep, 36, 0, 400, -4, {"f)a b"}},
    {"paren_bad_later", "x y)z w", ingestsep, 36, 0, 400, -4, {"x", "y)z w"}},
    {"apostrophes", "say 'hi there' now", ingestsep, 12, 0, 400, 0, {"say", "'hi there", "now"}},
    {"backquote", "a `b c' d", ingestsep, 12, 0, 400, 0, {"a", "`b c", "d"}},
    {"dquotes", "say \"hi there\" now", ingestsep, 20, 0, 400, 0, {"say", "\"hi there", "now"}},
    {"brackets", "a [b c] d", ingestsep, 68, 0, 400, 0, {"a", "[b c", "d"}},
    {"bracket_bad", "a]b c", ingestsep, 68, 0, 400, -5, {"a]b c"}},
    {"bracket_mismatch", "a(]b c", ingestsep, 96, 0, 400, -5, {"a(]b c"}},
    {"braces", "a {b c} d", ingestsep, 132, 0, 400, 0, {"a", "{b c", "d"}},
    {"brace_bad", "a}b c", ingestsep, 132, 0, 400, -6, {"a}b c"}},
    {"untracked_closer", "a)b c", ingestsep, 4, 0, 400, 0, {"a", "b", "c"}},
    {"paren_mode2", "f(a b)c d", ingestsep, 34, 0, 400, 0, {"f(a b", ")", "c", " ", "d"}},
    {"mode3_tracks", "f)a b", ingestsep, 35, 0, 400, -4, {"f)a b"}},
    {"nest_99", k99open, ingestsep, 32, 0, 400, 0, {k99open}},
    {"nest_100", k100open, ingestsep, 32, 0, 400, -9, {k100open}},
    {"nest_100_last_unexamined", std::string(100, '('), ingestsep, 32, 0, 400, 0, {std::string(100, '(')}},
    // Limits.
    {"arsize1_m0", "a b", kBlankComma, 0, 0, 1, -2, {"a"}},
    {"arsize1_m1", "a b", kBlankComma, 1, 0, 1, -2, {"a"}},
    {"arsize1_m2", "a b", kBlankComma, 2, 0, 1, -2, {"a"}},
    {"arsize2_m2", "a b c", kBlankComma, 2, 0, 2, -2, {"a", " "}},
    {"arsize2_m1", "a b c", kBlankComma, 1, 0, 2, -2, {"a", " "}},
    {"arsize3_m0", "a b c d", kBlankComma, 0, 0, 3, -2, {"a", "b", "c"}},
    {"noroom_m1", "a b", kBlankComma, 1, 4, 400, -3, {"a b"}},
    {"noroom_m1_lead", " a", kBlankComma, 1, 3, 400, -3, {" a"}},
    {"noroom_m2", "a b", kBlankComma, 2, 4, 400, -3, {"a b"}},
    {"noroom_m2_two_short", "a b", kBlankComma, 2, 5, 400, -3, {"a b"}},
    {"room_m2_exact", "a b", kBlankComma, 2, 6, 400, 0, {"a", " ", "b"}},
    {"room_m1_lead_exact", " a", kBlankComma, 1, 4, 400, 0, {" ", "a"}},
    {"room_then_noroom", "a b c", kBlankComma, 2, 8, 400, -3, {"a", " ", "b c"}},
    {"noroom_m0_fine", "a b", kBlankComma, 0, 4, 400, 0, {"a", "b"}},
    {"empty", "", ingestsep, 2, 0, 400, 1, {""}},
};

// The case's own name, in failure messages as in the test's name, rather than
// a dump of its bytes (which holds pointers and so changes from run to run).
void PrintTo(const edgecase& e, std::ostream* os) { *os << e.name; }

class rtokenedge : public ::testing::TestWithParam<edgecase> {};

TEST_P(rtokenedge, tokens) {
  const edgecase& e = GetParam();
  // run also checks the guard bytes and the nulls behind the tokens, so each row tests those
  // besides its code and tokens.
  outcome o = run(e.input, e.sep, e.mode, e.strsize, e.arsize);
  EXPECT_EQ(o.code, e.code);
  EXPECT_EQ(o.tokens, e.tokens);
}

// The name field becomes part of the test's name, so googletest needs it unique within the table
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(documented, rtokenedge, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<edgecase>& info) { return std::string(info.param.name); });

TEST(rtoken, ingestsep_set) {
  // Blank, the 32 ASCII punctuation characters and four line-end characters make 37; CR and LF are
  // each in the set twice, which does no harm, as the dup_sep row shows for another set.
  EXPECT_EQ(std::strlen(ingestsep), 37u);
  EXPECT_STREQ(ingestsep, " !@#$%^&*()-_+=[]{}\\|:;\"'<>,./?~`\r\n\n\r");
  // A copy of the set (another pointer, no cached table) splits the same way.
  const std::string copy(ingestsep);
  const std::string line = "The cat, the hat. (It's 3.5) ~ok?\n";
  EXPECT_EQ(run(line, copy.c_str(), 2).tokens, run(line, ingestsep, 2).tokens);
  // Every printable non-alphanumeric byte and CR, LF are separators; the rest are word characters.
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // Tab, the other control characters and bytes from 127 up are therefore word characters.
    const bool want = (b >= 33 && b <= 126 && !std::isalnum(b)) || b == ' ' || b == '\r' || b == '\n';
    // The byte under test stands in the middle because a separator at the end of the string would
    // not be examined.
    const std::string s = std::string("a") + c + "b";
    outcome o = run(s, ingestsep, 0);
    // Mode 0 drops a separator and leaves "a" and "b"; a word character leaves the three bytes as
    // one token.
    EXPECT_EQ(o.tokens.size(), want ? 2u : 1u) << "byte " << b;
  }
}

TEST(rtoken, empty_and_null) {
  char buf[4] = {0, 'x', 'y', 0};
  char* array[3] = {reinterpret_cast<char*>(1), reinterpret_cast<char*>(1), reinterpret_cast<char*>(1)};
  EXPECT_EQ(rtoken(buf, 4, ingestsep, array, 3, 2), 1);
  // An empty string still yields one token, the empty one at the start of the buffer, while a null
  // string below leaves the whole array null.
  EXPECT_EQ(array[0], buf);
  EXPECT_EQ(array[1], nullptr);
  EXPECT_EQ(array[2], nullptr);
  // The byte behind the terminator is untouched: nothing is read as text once the string has
  // ended.
  EXPECT_EQ(buf[1], 'x');

  array[0] = array[1] = array[2] = reinterpret_cast<char*>(1);
  EXPECT_EQ(rtoken(nullptr, 4, ingestsep, array, 3, 2), -1);
  EXPECT_EQ(array[0], nullptr);
  EXPECT_EQ(array[1], nullptr);
  EXPECT_EQ(array[2], nullptr);
}

TEST(rtoken, noroom_leaves_string_unchanged) {
  for (int mode : {1, 2, 5}) {
    // Five characters and the terminator fill the 6 bytes, so the first separator already finds no
    // room for a zero of its own.
    char buf[8] = "a b,c";  // strsize 6: room for the terminator only
    const std::vector<char> before(buf, buf + 8);
    char* array[4];
    EXPECT_EQ(rtoken(buf, 6, kBlankComma, array, 4, static_cast<int16_t>(mode)), -3) << "mode " << mode;
    EXPECT_EQ(std::vector<char>(buf, buf + 8), before) << "mode " << mode;
    // With nothing split, entry 0 is the whole string, so a caller can still use it after -3.
    EXPECT_EQ(array[0], buf);
    EXPECT_EQ(array[1], nullptr);
  }
}

TEST(rtoken, arsize1_mode0_zeroes_separator) {
  char buf[8] = "ab cd";
  char* array[1];
  EXPECT_EQ(rtoken(buf, 8, kBlankComma, array, 1, 0), -2);
  EXPECT_EQ(array[0], buf);
  // The separator is overwritten before the full array is noticed: "ab" is properly ended and "cd"
  // stays in the buffer, but no entry points to it.
  EXPECT_EQ(buf[2], 0);
  EXPECT_STREQ(buf + 3, "cd");
}

TEST(rtoken, in_place_layout_mode2) {
  char buf[32] = "ab, cd";
  char* array[8];
  ASSERT_EQ(rtoken(buf, 32, ingestsep, array, 8, 2), 0);
  // Each run costs two bytes, a zero before it and one after: the run moves one place right and
  // the following word two. The 6 characters of "ab, cd" become 6 + 2 + 1 = 9 bytes, with tokens
  // at offsets 0, 3 and 6.
  const char want[] = {'a', 'b', 0, ',', ' ', 0, 'c', 'd', 0};
  EXPECT_EQ(std::memcmp(buf, want, sizeof want), 0);
  EXPECT_EQ(array[0], buf);
  EXPECT_EQ(array[1], buf + 3);
  EXPECT_EQ(array[2], buf + 6);
  EXPECT_EQ(array[3], nullptr);
}

// The ingestion case: 300 times "a " and LF, cut at 512.
TEST(rtoken, ingestion_too_many_words) {
  std::vector<char> buf(1024, 0);
  std::string line;
  for (int j = 0; j < 300; ++j) line += "a ";
  line += "\n";
  std::memcpy(buf.data(), line.data(), line.size());
  // Leaves 256 times "a ", which makes more tokens than the 400 entries can hold.
  buf[512] = 0;
  char* words[400];
  EXPECT_EQ(rtoken(buf.data(), 1024, ingestsep, words, 400, 2), -2);
  int letters = 0, blanks = 0;
  for (char* w : words) {
    // A full array has no null to mark its end, so after -2 the caller must stop at arsize.
    ASSERT_FALSE(isnill(w));
    if (std::strcmp(w, "a") == 0) ++letters;
    if (std::strcmp(w, " ") == 0) ++blanks;
  }
  // Words and runs alternate from entry 0, so the 400 entries split evenly.
  EXPECT_EQ(letters, 200);
  EXPECT_EQ(blanks, 200);
}

// A separator run that reaches the end of the string ends the scan: the bytes
// after the terminator (here separators and letters left in the buffer, as in
// ingestion's cut at offset 512) are neither examined nor tokenized.
TEST(rtoken, run_at_end_does_not_look_past_terminator) {
  struct pastcase {
    std::string text;
    std::vector<std::string> tokens;
  };
  const std::vector<pastcase> cases = {
      {"hat.\n", {"hat", ".\n", ""}},
      {"ab .", {"ab", " .", ""}},
      {"a b", {"a", " ", "b"}},  // one character after the run, then the terminator
      {"a bc", {"a", " ", "bc"}},
  };
  const std::string garbage = "x, y. z;; (w) 'q' \n";
  for (const pastcase& pc : cases) {
    std::vector<char> buf(128, 0);
    std::memcpy(buf.data(), pc.text.data(), pc.text.size());
    buf[pc.text.size()] = 0;
    std::memcpy(buf.data() + pc.text.size() + 1, garbage.data(), garbage.size());
    // Taken after the garbage is in place, so that the comparison below covers it as well.
    const std::vector<char> before = buf;
    char* array[32];
    ASSERT_EQ(rtoken(buf.data(), 128, ingestsep, array, 32, 2), 0) << pc.text;
    EXPECT_EQ(collect(array, 32), pc.tokens) << pc.text;
    // The string grew by 2 bytes; nothing from there on was changed.
    const size_t end = pc.text.size() + 2;
    EXPECT_EQ(buf[end], 0);
    for (size_t b = end + 1; b < buf.size(); ++b) EXPECT_EQ(buf[b], before[b]) << pc.text << " byte " << b;
    // Equality is allowed because the empty word after a run at the end points at the terminator
    // itself.
    for (int j = 0; j < 32 && array[j] != nullptr; ++j) EXPECT_LE(array[j], buf.data() + end) << pc.text;
  }

  // Ingestion's shape: a piece of 767 characters cut at 512, where a run covers
  // the last two characters before the cut.
  std::vector<char> buf(1024, 0);
  std::string piece(510, 'w');
  // Blanks at 7, 15, up to 503 make 63 one-character runs, and ". " at 510 and 511 is the 64th.
  for (size_t p = 7; p < 510; p += 8) piece[p] = ' ';
  piece += ". ";
  while (piece.size() < 767) piece += "xy, ";
  piece.resize(767);
  std::memcpy(buf.data(), piece.data(), piece.size());
  // Overwrites the x of the first "xy, ", so the string ends right behind the run while separators
  // and letters still follow in the buffer.
  buf[512] = 0;
  const std::vector<char> before = buf;
  char* words[400];
  ASSERT_EQ(rtoken(buf.data(), 1024, ingestsep, words, 400, 2), 0);
  const std::vector<std::string> got = collect(words, 400);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "");
  EXPECT_EQ(got[got.size() - 2], ". ");
  std::string joined;
  for (const std::string& t : got) joined += t;
  EXPECT_EQ(joined, piece.substr(0, 512));
  // The letter x occurs only behind the cut, so finding one would mean the scan had passed the
  // terminator.
  for (const std::string& t : got) EXPECT_EQ(t.find('x'), std::string::npos);
  // An odd number of tokens, words at both ends, means size / 2 runs. Here 129 tokens give 64 runs
  // and a terminator at 512 + 2 * 64 = 640.
  const size_t newlen = 512 + 2 * (got.size() / 2);
  EXPECT_EQ(buf[newlen], 0);
  for (size_t b = newlen + 1; b < buf.size(); ++b) ASSERT_EQ(buf[b], before[b]) << "byte " << b;
}

TEST(rtoken, unterminated_buffer_stays_inside) {
  // No terminator within strsize: treated as ending at the buffer's end, no
  // byte at or past strsize is read or written.
  auto buf = std::make_unique<char[]>(5);
  std::memcpy(buf.get(), "a b c", 5);
  char* array[8];
  // Mode 0 needs no extra room: it writes its zeros over the separators, so even a completely full
  // buffer can be split.
  EXPECT_EQ(rtoken(buf.get(), 5, kBlankComma, array, 8, 0), 0);
  EXPECT_EQ(array[0], buf.get());
  EXPECT_EQ(array[1], buf.get() + 2);
  EXPECT_EQ(array[2], buf.get() + 4);
  EXPECT_EQ(array[3], nullptr);
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(buf[3], 0);
  // The last token has no terminator inside the buffer, so it is checked by pointer and byte;
  // reading it as a C string would run past the end.
  EXPECT_EQ(buf[4], 'c');
  // Filled again because the first call overwrote both blanks with zeros.
  std::memcpy(buf.get(), "a b c", 5);
  EXPECT_EQ(rtoken(buf.get(), 5, kBlankComma, array, 8, 2), -3);
}

TEST(isnill, table_of_cases) {
  EXPECT_EQ(isnill(nullptr), 1);
  EXPECT_EQ(isnill(""), 1);
  EXPECT_EQ(isnill("a"), 0);
  EXPECT_EQ(isnill("\n"), 0);
}

TEST(rhash, worked_examples) {
  EXPECT_EQ(rhash("abc", 2), 0u);
  EXPECT_EQ(rhash("hello", 2), 0u);
  // A divisor of 1, 0 or less gives 0, so callers need not guard against dividing by zero.
  EXPECT_EQ(rhash("abc", 1), 0u);
  EXPECT_EQ(rhash("abc", 0), 0u);
  EXPECT_EQ(rhash("abc", -7), 0u);
  EXPECT_EQ(rhash("", 1000), 0u);
  EXPECT_EQ(rhash("abc", 1000), 550u);
  // The hash before the remainder is 50550. By the steps in refhash it goes 8293 after 'a', 300
  // after 'b', 25271 after 'c' and 50550 after the terminator, so modulo 1000 leaves 550.
  EXPECT_EQ(rhash("abc", 1000000), 50550u);
  for (const char* s : {"a", "hello", "\xe1\xff\x80", "The cat"}) {
    for (int32_t d : {3, 7, 1000, 65536, 2147483647}) EXPECT_LT(rhash(s, d), static_cast<uint32_t>(d));
  }
}

// A plain restatement of rhash's steps for bytes of 128 and more.
uint32_t refhash(const std::string& s) {
  uint32_t h = 0;
  // Runs one step past the last character, because the terminator is hashed too: it doubles h and
  // folds the high bits in once more.
  for (size_t j = 0; j <= s.size(); ++j) {
    // Bytes of 128 and more count as negative: 0xe1 is -31, and adding it as unsigned wraps modulo
    // 2^32.
    const int c = j < s.size() ? static_cast<signed char>(s[j]) : 0;
    h = h * 2u;
    h += static_cast<uint32_t>(c);
    uint32_t x = (static_cast<uint32_t>(c) & 7u) << 13;
    // Together with the line above this widens a 16-bit value with its sign: the low three bits of
    // c go to bits 13 to 15, and a set bit 15 fills the upper half. 'e' is 101, low bits 5, giving
    // 0xA000 and then 0xFFFFA000.
    if (c & 4) x |= 0xFFFF0000u;
    h ^= x;
    h ^= h >> 11;
  }
  return h;
}

TEST(rhash, high_bytes) {
  for (const std::string s : {"abc", "\xe1", "a\x80z", "\xff\xfe\xfd", "word\n"}) {
    // The largest 32-bit signed divisor keeps nearly the whole hash visible; the small one checks
    // the reduction.
    EXPECT_EQ(rhash(s.c_str(), 2147483647), refhash(s) % 2147483647u) << s;
    EXPECT_EQ(rhash(s.c_str(), 12345), refhash(s) % 12345u) << s;
  }
}

// Randomized invariants under a fixed seed.
TEST(rtoken, randomized_invariants) {
  // The sequence of mt19937 is fixed by the standard, so an iteration number in a failure message
  // leads back to the same input, provided the order of the pick calls stays as it is.
  std::mt19937 rng(20240611u);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const std::string alphabet = "abcXYZ09\t\xe1 ,.;'`\"()[]{}\n\r-";
  const char* seps[] = {ingestsep, kBlankComma, " ", ",.;()'", ""};
  constexpr int kGuard = 32;

  for (int iter = 0; iter < 20000; ++iter) {
    const size_t n = pick(60);
    std::string s;
    for (size_t j = 0; j < n; ++j) s += alphabet[pick(static_cast<uint32_t>(alphabet.size()))];
    const char* sep = seps[pick(5)];
    int mode = static_cast<int>(pick(8));
    // One case in three also gets random tracking bits, 8 to 128; the rest stay untracked, which
    // the stricter checks below require.
    if (pick(3) == 0) mode |= static_cast<int>(pick(32)) << 3;
    const int strsize =
        static_cast<int>(n) + 1 + static_cast<int>(pick(pick(2) ? 8 : 3 * static_cast<uint32_t>(n) + 4));
    // Half the arrays hold at most 6 entries, to bring about -2, the others up to 200. In the same
    // way strsize leaves either under 8 spare bytes, to bring about -3, or as many as 3n + 3.
    const int arsize = 1 + static_cast<int>(pick(pick(2) ? 6 : 200));
    SCOPED_TRACE("iter " + std::to_string(iter) + " mode " + std::to_string(mode) + " strsize " +
                 std::to_string(strsize) + " arsize " + std::to_string(arsize) + " input [" + s + "]");

    // Two buffers, different garbage after the terminator, a guard after strsize.
    std::vector<char> bufs[2];
    std::vector<std::string> toks[2];
    int codes[2];
    for (int b = 0; b < 2; ++b) {
      std::vector<char>& buf = bufs[b];
      buf.assign(static_cast<size_t>(strsize) + kGuard, '\x77');
      // The first buffer has zeros behind the string, the second random characters. Equal codes
      // and tokens for both show that the result does not depend on what follows the terminator.
      for (int j = 0; j < strsize; ++j)
        buf[static_cast<size_t>(j)] = b == 0 ? 0 : alphabet[pick(static_cast<uint32_t>(alphabet.size()))];
      std::memcpy(buf.data(), s.c_str(), n + 1);
      std::vector<char*> array(static_cast<size_t>(arsize), reinterpret_cast<char*>(1));
      codes[b] = rtoken(buf.data(), static_cast<int16_t>(strsize), sep, array.data(), static_cast<int16_t>(arsize),
                        static_cast<int16_t>(mode));
      for (int g = 0; g < kGuard; ++g) ASSERT_EQ(buf[static_cast<size_t>(strsize + g)], '\x77') << "guard " << g;
      // Without eatnulls, or in modes 2 and 3, the first token starts at the buffer even if it is
      // empty; with it, modes 0 and 1 may skip leading separators.
      if ((mode & 4) == 0 || (mode & 3) >= 2) {
        ASSERT_EQ(array[0], buf.data());
      }
      int count = 0;
      while (count < arsize && array[static_cast<size_t>(count)] != nullptr) {
        const char* t = array[static_cast<size_t>(count)];
        ASSERT_GE(t, buf.data());
        ASSERT_LT(t, buf.data() + strsize);
        // Looks for the token's zero within strsize before a string is built from it, which would
        // otherwise read on without limit.
        ASSERT_NE(std::memchr(t, 0, static_cast<size_t>(buf.data() + strsize - t)), nullptr);
        toks[b].emplace_back(t);
        ++count;
      }
      for (int j = count; j < arsize; ++j) ASSERT_EQ(array[static_cast<size_t>(j)], nullptr);
    }
    ASSERT_EQ(codes[0], codes[1]);
    ASSERT_EQ(toks[0], toks[1]);

    const int code = codes[0];
    const std::vector<std::string>& t = toks[0];
    if (n == 0) {
      ASSERT_EQ(code, 1);
      continue;
    }
    ASSERT_TRUE(code == 0 || code == -2 || code == -3 || code == -4 || code == -5 || code == -6 || code == -9);
    // Nesting errors can come only from tracking, so they need one of the bits in 0xF8.
    if (code == -4 || code == -5 || code == -6 || code == -9) {
      ASSERT_NE(mode & 0xF8, 0);
    }
    // Modes 0 and 3 insert nothing and so cannot run out of room.
    if (code == -3) {
      ASSERT_TRUE((mode & 3) == 1 || (mode & 3) == 2);
    }
    ASSERT_LE(static_cast<int>(t.size()), arsize);

    const int kind = mode & 3;
    std::string joined;
    for (const std::string& x : t) joined += x;
    if (kind != 0) {
      // Nothing is dropped: the tokens reproduce the string (a prefix of it when the array ran out).
      if (code == -2) {
        ASSERT_EQ(s.compare(0, joined.size(), joined), 0);
      } else {
        // Holds after the other failures too, because the unsplit rest is kept as the last token.
        ASSERT_EQ(joined, s);
      }
    } else if ((mode & 4) == 0 || (mode & 0xF8) == 0) {
      // Mode 0: the tokens with dropped separators between them: exactly one
      // between each two, or with eatnulls one or more (checked without
      // tracking, where only the string's last character can be a separator
      // inside a token).
      auto issep = [&](char c) { return c != 0 && std::strchr(sep, c) != nullptr; };
      const bool eat = (mode & 4) != 0;
      // The position in the original string that the tokens and separators so far account for.
      size_t pos = 0;
      for (size_t j = 0; j < t.size(); ++j) {
        const bool last = j + 1 == t.size();
        if (eat && last && code == 0) {
          ASSERT_LE(pos + t[j].size(), s.size());
          // The last token is placed by its length from the end, not by skipping separators, since
          // its own last character may be one: with " ," the string "a ," gives "a" and ",", and a
          // skip would swallow the comma.
          while (pos < s.size() - t[j].size()) {
            ASSERT_TRUE(issep(s[pos]));
            ++pos;
          }
        } else if (eat && !t[j].empty()) {
          while (pos < s.size() && issep(s[pos])) ++pos;
        }
        ASSERT_EQ(s.compare(pos, t[j].size(), t[j]), 0) << "token " << j;
        pos += t[j].size();
        // After -2 the last token is followed by a separator as well, the one zeroed just before
        // the array proved full.
        if (!last || code == -2) {
          ASSERT_LT(pos, s.size());
          ASSERT_TRUE(issep(s[pos]));
          ++pos;
        }
      }
      if (code != -2) {
        ASSERT_EQ(pos, s.size());
      }
    }
    if (kind == 3) {
      ASSERT_EQ(t.size(), 1u);
    }

    // Mode 2 without tracking: words and runs alternate; runs are maximal and
    // made of separators only; words hold none, except the string's last
    // character (never examined) and an empty word after a run at the end.
    if (kind == 2 && (mode & 0xF8) == 0 && code != -3) {
      auto issep = [&](char c) { return c != 0 && std::strchr(sep, c) != nullptr; };
      for (size_t j = 0; j < t.size(); ++j) {
        const bool last = j + 1 == t.size();
        if (j % 2 == 1) {
          ASSERT_FALSE(t[j].empty());
          for (char c : t[j]) ASSERT_TRUE(issep(c));
        } else {
          // Only the first and the last word may be empty: an empty one between two runs would
          // mean that they were really one run.
          if (j > 0 && !last) {
            ASSERT_FALSE(t[j].empty());
          }
          for (size_t q = 0; q < t[j].size(); ++q) {
            // A separator at the very end of the string stays in the last word, unexamined. After
            // -2 the last token is not the end of the string, so no exception is made.
            if (last && code == 0 && q + 1 == t[j].size()) continue;
            ASSERT_FALSE(issep(t[j][q])) << "token " << j;
          }
        }
      }
    }
    // eatnulls in modes 0 and 1: no empty token is left.
    if ((mode & 4) && kind <= 1 && code == 0) {
      for (const std::string& x : t) ASSERT_FALSE(x.empty());
    }
  }
}

// The same random inputs in a buffer of exactly strsize bytes, so that the
// sanitizer build catches any read or write past it.
TEST(rtoken, randomized_exact_buffer) {
  std::mt19937 rng(7u);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const std::string alphabet = "ab  ,.'()[]{}\n";
  for (int iter = 0; iter < 5000; ++iter) {
    const size_t n = pick(40);
    std::string s;
    for (size_t j = 0; j < n; ++j) s += alphabet[pick(static_cast<uint32_t>(alphabet.size()))];
    const int strsize = static_cast<int>(n) + 1 + static_cast<int>(pick(12));
    const int arsize = 1 + static_cast<int>(pick(40));
    // Takes the whole low byte, so that each kind of splitting meets each mix of tracking bits,
    // unlike the weighted choice above.
    const int mode = static_cast<int>(pick(256));
    // No guard region here: the allocation ends exactly at strsize.
    auto buf = std::make_unique<char[]>(static_cast<size_t>(strsize));
    std::memset(buf.get(), 'q', static_cast<size_t>(strsize));
    std::memcpy(buf.get(), s.c_str(), n + 1);
    auto array = std::make_unique<char*[]>(static_cast<size_t>(arsize));
    const int code = rtoken(buf.get(), static_cast<int16_t>(strsize), ingestsep, array.get(),
                            static_cast<int16_t>(arsize), static_cast<int16_t>(mode));
    // Code 1 is allowed because n may be 0; -1 is left out, as the string is never null.
    EXPECT_TRUE(code == 0 || code == 1 || code == -2 || code == -3 || code == -4 || code == -5 || code == -6 ||
                code == -9)
        << code;
  }
}

}  // namespace
