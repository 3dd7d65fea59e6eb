#include "text/linesplit.h"

#include "text/rtoken.h"

namespace nerith {

namespace {

// Built from the set at start-up; the set itself is constant data.
const auto septab = [] {
  struct table {
    bool in[256];
  } t{};
  for (const char* p = ingestsep; *p; ++p) t.in[static_cast<unsigned char>(*p)] = true;
  return t;
}();

inline bool issep(char c) { return septab.in[static_cast<unsigned char>(c)]; }

}  // namespace

int16_t splitline(const char* s, int32_t len, tokspan* tok, int32_t& ntok, int32_t& first) {
  ntok = 0;
  first = 0;
  if (len <= 0) return 1;
  int32_t n = 0;
  int32_t start = 0;
  int16_t rc = 0;
  // The scan never looks at the last character, and a run may take it in.
  for (int32_t i = 0; i + 1 < len;) {
    if (!issep(s[i])) {
      ++i;
      continue;
    }
    int32_t k = 1;
    while (i + k < len && issep(s[i + k])) ++k;
    tok[n++] = tokspan{static_cast<uint16_t>(start), static_cast<uint16_t>(i - start)};
    tok[n++] = tokspan{static_cast<uint16_t>(i), static_cast<uint16_t>(k)};
    start = i + k;
    if (n >= splitmax) {
      rc = -2;
      break;
    }
    // A run that reaches the end leaves an empty token after it: the list
    // ends at the run.
    if (start == len) break;
    // The first character after a run is not examined.
    i = start + 1;
  }
  if (rc == 0 && start < len) tok[n++] = tokspan{static_cast<uint16_t>(start), static_cast<uint16_t>(len - start)};
  first = tok[0].len;
  // Only token 0 can be empty among those stored: a line that starts with a
  // separator yields no word.
  ntok = first == 0 ? 0 : n;
  return rc;
}

}  // namespace nerith
