// What the operations on a fuzzybase give back: the figures of a comparison,
// a text counted into memory, what an opening finds, a stored record, and
// the way a fuzzybase is opened. Plain values, known to every floor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nerith {

enum class mode { readwrite, readonly };

// The four figures of a comparison, at full precision. sfreq is the undivided
// sum the block's "Sfreq:" line shows; l2 is sfreq divided by the records met.
struct figures {
  double sfreq = 0;
  double l1 = 0;
  double l2 = 0;
  double l3 = 0;
  double l4 = 0;
};

// How a comparison adds the word terms of the base's records. totals: from
// the base's totals, made once, adjusted for the text's words, so a
// comparison costs the text, not the base; the sum is the true sum of the
// terms rounded once, within 1e-9 (relative) of G's, and equal to it as G
// prints it. record_order: every record's term in G's order, the sum G
// makes, its very double; a comparison then costs every record of the base.
enum class summing { totals, record_order };

// A comparison's figures and the block `G` appends to its comparison file.
struct comparison {
  figures fig;
  std::string block;
};

// A text counted the way learning and comparing count it, held in memory:
// its tokens (words and separator runs, as stored: at most 56 bytes) with
// their counts in the order of their first occurrence, and its character and
// character-pair tables. Counting it once serves comparisons with any number
// of fuzzybases.
struct text_counts {
  std::vector<std::pair<std::string, int32_t>> tokens;         // first-occurrence order
  int64_t total = 0;                                           // tokens counted (csum)
  std::array<int32_t, 95> chars{};                             // by character slot
  std::vector<int32_t> pairs = std::vector<int32_t>(95 * 95);  // row-major
  int64_t lines_cut = 0;                                       // lines whose tail past the cut was not counted
  int64_t chars_dropped = 0;                                   // characters not counted: the tails past the cut
  // A zero byte ends a line as it is read: the lines that held one, and
  // their characters from the zero byte on, which were not counted (a text
  // in UTF-16 loses nearly all of its characters so).
  int64_t lines_zero = 0;
  int64_t chars_after_zero = 0;
  // Where each token first occurs: the number of tokens before it.
  std::vector<int64_t> first;
  // A text that learning or `G` would refuse whatever the fuzzybase (a count
  // past 2147483647): the tokens counted before the refusal (counting stops
  // there) and the refusal's message; -1 when none. A comparison with it is
  // refused the same way, unless the fuzzybase refuses a word before that.
  int64_t refused_at = -1;
  std::string refusal;
};

// What an opening finds.
struct statistics {
  int32_t totalwords = 0;  // records, marked ones included
  int32_t sorted = 0;
  int32_t unsorted = 0;
  int32_t marked = 0;
  int32_t mastersum = 0;
  int32_t highestfreq = 0;
  double avefreq = 0;
  std::array<std::string, 4> description;
};

// One stored record, as the opening scan sees it.
struct record {
  std::string_view word;  // up to its terminator, at most 56 bytes
  int32_t masterfreq = 0;
  int32_t currentfreq = 0;
  uint8_t flag = 0;   // bit 0: marked for deletion
  int32_t token = 0;  // bucket << 24 | slot
};

}  // namespace nerith
