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
  if (len == 1) {
    // A single character is never examined.
    tok[0] = tokspan{0, 1};
    ntok = first = 1;
    return 0;
  }
  // Every separator run that starts before the last character is found (the
  // character after a run, left unexamined, is never a separator), and a run
  // takes in the last character; a separator in last place after a word
  // character stays in the word. So the tokens change where the kind of
  // character changes, but for that last place. The boundaries are noted
  // without a branch on each character, which a text of short words would
  // mostly guess wrong.
  uint16_t bound[splitline_max + 1];
  int32_t nb = 0;
  bool prev = issep(s[0]);
  const bool lead = prev;
  for (int32_t i = 1; i + 1 < len; ++i) {
    bool here = issep(s[i]);
    bound[nb] = static_cast<uint16_t>(i);
    nb += here != prev;
    prev = here;
  }
  if (prev && !issep(s[len - 1])) bound[nb++] = static_cast<uint16_t>(len - 1);
  bound[nb] = static_cast<uint16_t>(len);
  // Segments 0 .. nb, alternately words and runs; a line that starts with a
  // run has an empty token 0 before it.
  int32_t segs = nb + 1;
  int32_t runs = lead ? (segs + 1) / 2 : segs / 2;
  int16_t rc = 0;
  if (lead) {
    // Token 0 is empty: the pass takes no word from the line.
    return runs >= splitmax / 2 ? -2 : 0;
  }
  int32_t keep = segs;
  if (runs >= splitmax / 2) {
    keep = splitmax;  // the 200th run is the last token stored
    rc = -2;
  }
  int32_t start = 0;
  for (int32_t k = 0; k < keep; ++k) {
    int32_t end = bound[k];
    tok[k] = tokspan{static_cast<uint16_t>(start), static_cast<uint16_t>(end - start)};
    start = end;
  }
  ntok = keep;
  first = tok[0].len;
  return rc;
}

}  // namespace nerith
