// The keys the measures count, as both the measures and the bases' rank
// models make them: a stored token as the measures see it, the words, their
// byte n-grams and their folding for Cosine Delta. A change to any of these
// changes what a model file holds: raise model_version with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/readrules.h"

namespace nerith::rank {

inline constexpr int gram_max = 4;  // n-grams of 1 .. gram_max bytes

// The bytes that split a line into words and separator runs when a text is
// learnt or compared are the reading rules' separators.
struct separator_table {
  bool is[256] = {};
  constexpr separator_table() {
    for (char c : separators) is[static_cast<unsigned char>(c)] = true;
  }
};
inline constexpr separator_table sep_table;

[[nodiscard]] inline bool is_separator(char c) { return sep_table.is[static_cast<unsigned char>(c)]; }
[[nodiscard]] inline bool is_word(std::string_view t) { return !t.empty() && !is_separator(t[0]); }

// Puts t as the measures see it into s, without allocating once s has grown
// to the longest token: a word at the end of a line is stored with its line
// feed, a separator run there ends in one; here "end\n" is "end" and ".\n"
// is ". ", so that a word counts the same wherever it stands.
inline void norm_into(std::string_view t, std::string& s) {
  s.assign(t);
  if (t.empty()) return;
  if (is_separator(t[0])) {
    for (char& c : s)
      if (c == '\r' || c == '\n') c = ' ';
    return;
  }
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == '\r' || s[n - 1] == '\n')) --n;
  if (n > 0) s.resize(n);
}

[[nodiscard]] inline std::string norm(std::string_view t) {
  std::string s;
  norm_into(t, s);
  return s;
}

// ASCII letters folded to lower case: Cosine Delta's words.
inline void ascii_lower_into(std::string_view t, std::string& s) {
  s.assign(t);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

[[nodiscard]] inline std::string ascii_lower(std::string_view t) {
  std::string s;
  ascii_lower_into(t, s);
  return s;
}

// Calls f(order, packed) for every n-gram of a word padded with one blank on
// each side, orders 1 .. gram_max, the gram's bytes packed into an integer
// (first byte highest); the padding alone is not a gram.
template <class F>
void for_each_gram(std::string_view word, F&& f) {
  const size_t len = word.size() + 2;
  for (int n = 1; n <= gram_max; ++n) {
    if (static_cast<size_t>(n) > len) break;
    const uint32_t mask = n == 4 ? ~uint32_t{0} : (uint32_t{1} << (8 * n)) - 1;
    uint32_t packed = 0;
    for (size_t i = 0; i < len; ++i) {
      const uint32_t byte = (i == 0 || i == len - 1) ? uint32_t{' '} : static_cast<unsigned char>(word[i - 1]);
      packed = (packed << 8 | byte) & mask;
      if (i + 1 < static_cast<size_t>(n)) continue;
      if (n == 1 && byte == ' ') continue;
      f(n, packed);
    }
  }
}

}  // namespace nerith::rank
