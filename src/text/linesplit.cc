#include "text/linesplit.h"

#include <bit>

#include "text/sepmask.h"

namespace nerith {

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
  // character changes, but for that last place. The changes are taken from
  // the line's separator mask a word at a time: a text of short words would
  // make a branch on each character mostly a wrong guess.
  static_assert(splitline_max <= sepmask_max);
  uint64_t sep[sepmask_words];
  uint64_t change[sepmask_words];
  sepmask(s, len, sep);
  const int32_t words = (len + 63) / 64;
  uint64_t carry = sep[0] & 1;  // position 0 compared with itself: no change
  for (int32_t w = 0; w < words; ++w) {
    change[w] = sep[w] ^ ((sep[w] << 1) | carry);
    carry = sep[w] >> 63;
  }
  auto bit = [](const uint64_t* m, int32_t i) { return (m[i / 64] >> (i % 64)) & 1; };
  const int32_t lastpos = len - 1;
  change[words - 1] &= (uint64_t{1} << (lastpos % 64)) - 1;  // changes at 1 .. len - 2
  if (bit(sep, lastpos - 1) && !bit(sep, lastpos)) change[words - 1] |= uint64_t{1} << (lastpos % 64);
  // Token k ends at the k-th change, the last one at the end of the line.
  // The tokens are noted while the changes are counted (a population count
  // instruction is not on every processor this runs on); only the first
  // splitmax of them can be kept.
  const bool lead = sep[0] & 1;
  int32_t nb = 0;
  int32_t start = 0;
  for (int32_t w = 0; w < words; ++w) {
    for (uint64_t m = change[w]; m; m &= m - 1) {
      int32_t end = w * 64 + std::countr_zero(m);
      if (nb < splitmax) tok[nb] = tokspan{static_cast<uint16_t>(start), static_cast<uint16_t>(end - start)};
      ++nb;
      start = end;
    }
  }
  // Segments 0 .. nb, alternately words and runs. A line that starts with a
  // run has an empty entry before it, which takes one of the entries: the
  // pass takes the run as the line's first token and the tokens after it.
  int32_t segs = nb + 1;
  int32_t runs = lead ? (segs + 1) / 2 : segs / 2;
  int16_t rc = 0;
  int32_t keep = segs;
  if (runs >= splitmax / 2) {
    keep = lead ? splitmax - 1 : splitmax;  // the 200th run is the last token stored
    rc = -2;
  }
  if (nb < keep) tok[nb] = tokspan{static_cast<uint16_t>(start), static_cast<uint16_t>(len - start)};
  ntok = keep;
  // The split buffer starts with the empty entry of a leading run.
  first = lead ? 0 : tok[0].len;
  return rc;
}

}  // namespace nerith
