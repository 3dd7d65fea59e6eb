// Delete by frequency: marks the rare words; the purge removes them later.
#include <cstdlib>
#include <string>

#include "maint/maint.h"
#include "store/errors.h"
#include "store/fuzzybase.h"

namespace nerith {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// The percentage as a decimal number: white space, a sign, digits with a
// decimal point, an exponent. The library's conversion also takes names of
// values and hexadecimal; "inf" would mark every word. Here those read as
// the text that is no number, 0, while an exponent too large still gives
// infinity as the conversion does.
double decimalvalue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  const size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && digit(text[j])) {
      while (j < text.size() && digit(text[j])) ++j;
      i = j;
    }
  }
  return std::strtod(text.substr(start, i - start).c_str(), nullptr);
}

}  // namespace

void deleterecs(store::base& fz, const std::string& pct) {
  // Limit and shares in extended precision: a share that equals the limit
  // then compares equal and stays unmarked.
  const long double limit = static_cast<long double>(decimalvalue(pct)) / 100.0f;
  if (limit < 0) negativepercentage();
  if (fz.readonly) readonlyrefused(fz.name, "marking records");
  const masterheader& mh = fz.master();
  for (int b = 0; b < nbuckets; ++b) {
    const mapfile& f = fz.bucketfile(b);
    int32_t rs, ru;
    readheader(f, rs, ru);
    const int32_t numrecinfile = rs + ru;
    for (int32_t j = 0; j < numrecinfile; ++j) {
      entry e;
      eread(f, j, e);
      if (e.flag & deletemark) continue;
      const long double freq = mh.mastersum != 0 ? static_cast<long double>(e.masterfreq) / mh.mastersum : 0.0L;
      if (freq < limit) {
        e.flag = deletemark;
        ewrite(fz, b, j, e);
      }
    }
  }
}

}  // namespace nerith
