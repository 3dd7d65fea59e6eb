// The export line laid out by hand against the line its three quoted fields
// make when formatted one by one.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "maint/export.h"
#include "support/oracles.h"

using namespace nerith;
using testsupport::putdelim;

namespace {

// Builds the expected line field by field: the word in caret form, then the count in decimal, then
// the token in hex.
std::string reference(const entry& e, int32_t token) {
  // Twice the word's size because each byte may turn into two; the zero fill also ends the word,
  // as the loop writes no terminator.
  char temp[2 * wordmax + 8] = {};
  size_t n = 0;
  for (const char* w = e.word; *w; ++w) {
    signed char c = static_cast<signed char>(*w);
    // Bytes from 0x80 up are negative as signed char, so they take the caret form too: 0xCA gives
    // '^' and 0x0A, 0xE2 gives '^' and a quote.
    if (c < 0x20) {
      temp[n++] = '^';
      temp[n++] = static_cast<char>((static_cast<unsigned char>(c) + 0x40) & 0xFF);
    } else {
      temp[n++] = *w;
    }
  }
  std::string line;
  putdelim(line, temp, 0);
  std::snprintf(temp, sizeof temp, "%d", e.masterfreq);
  putdelim(line, temp, 0);
  // Padded with spaces to eight columns: 0x1000003 becomes " 1000003".
  std::snprintf(temp, sizeof temp, "%8x", static_cast<unsigned>(token));
  putdelim(line, temp, 1);
  return line;
}

TEST(sdfline, every_line_is_the_three_formatted_fields) {
  std::mt19937 rng(1234u);
  const int32_t counts[] = {0, 1, -1, 9, 10, 99, 100, 123456789, INT_MAX, INT_MIN, INT_MIN + 1};
  for (int t = 0; t < 50000; ++t) {
    entry e{};
    // At most 56 nonzero bytes, so the zeroed 57-byte word keeps its terminator.
    size_t len = rng() % 57;
    for (size_t k = 0; k < len; ++k) {
      // Mostly the bytes that matter: controls, high bytes, quotes, line feeds.
      unsigned b = rng() % 4 ? 1 + rng() % 255 : "\x01\t\n\"\x80\xc0\xca\xe2\x7f "[rng() % 10];
      e.word[k] = static_cast<char>(b);
    }
    e.masterfreq = rng() % 3 ? static_cast<int32_t>(rng()) : counts[rng() % (sizeof counts / sizeof *counts)];
    int32_t token = static_cast<int32_t>((rng() % 5) << 24 | (rng() % 2 ? rng() % 16 : rng() & 0xFFFFFF));
    char line[sdflinemax];
    size_t n = sdfline(line, e, token);
    ASSERT_LE(n, sdflinemax);
    ASSERT_EQ(std::string(line, n), reference(e, token)) << "case " << t;
  }
}

}  // namespace
