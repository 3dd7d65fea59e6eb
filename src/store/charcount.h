// Character and character-pair counting of the lines of a text.
//
// A line of n characters adds n single counts and n - 1 pair counts: every
// character but the last is the first of a pair. So only the pairs are
// counted character by character, into a table of the counter's own, with
// each line's last character beside them; the single counts follow from a
// row sum of the pair table when the counts are added to a fuzzybase's (or
// a compared text's) tables. That halves the work per character, and the
// cells of the target tables are touched once per batch of lines instead of
// twice per character.
//
// A count never passes 2^31 - 1: an addition that would take any cell past
// it is refused before any cell changes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nerith {

constexpr int charslots = 95;  // character slots 0 .. 94

// What an addition to the tables found.
enum class charfit : uint8_t {
  fits,       // added
  character,  // refused: a single-character count would pass the limit
  pair,       // refused: a pair count would pass the limit (and no single one would)
};

// The counts of a batch of lines, ready to be added to a pair of tables.
struct charcounts {
  uint32_t pair[charslots * charslots];  // [slot of first][slot of second], row by row
  uint32_t last[charslots];              // last characters of the lines, by slot
  uint64_t chars;                        // characters counted

  // Cells hold 32 bits: a batch holds at most this many characters.
  static constexpr uint64_t capacity = 0xFFFFFFFFu;
};

// The counts of a long batch of lines by byte values instead of slots: a
// pair is counted with one load and one increment, and the bytes are mapped
// to their slots once per batch when the counts are folded into a
// charcounts. A batch of a few hundred kilobytes or more repays the fold.
struct rawcounts {
  uint32_t pair[256 * 256];  // [first byte | second byte << 8]
  uint32_t last[256];        // last bytes of the lines
  uint64_t chars;            // characters counted
};

// Sets every count of r to zero.
void clearraw(rawcounts& r);

// Counts the len characters at line into r, as countline counts them.
// r.chars + len must stay within charcounts::capacity.
void countraw(rawcounts& r, const uint8_t* line, size_t len);

// Adds r to c by slots and clears r. c.chars + r.chars must stay within
// charcounts::capacity.
void foldraw(rawcounts& r, charcounts& c);

// Sets every count of c to zero.
void clearcounts(charcounts& c);

// Counts the len characters at line (zero bytes included, as any other
// byte below the blank) into c. c.chars + len must stay within
// charcounts::capacity.
void countline(charcounts& c, const uint8_t* line, size_t len);

// The single-character count of slot s in c.
[[nodiscard]] uint64_t singlecount(const charcounts& c, int s);

// Adds c to the tables single[charslots] and pair[charslots * charslots],
// or, when a cell would pass 2^31 - 1, changes nothing and says which kind
// of cell it was (the single counts are looked at first).
[[nodiscard]] charfit addcounts(const charcounts& c, int32_t* single, int32_t* pair);

// addcounts for a caller that knows no cell can pass the limit: no cell
// holds more than 2^31 - 1 - c.chars.
void addcountsfit(const charcounts& c, int32_t* single, int32_t* pair);

// Takes back what addcounts added of c: for a pass that ends on a line
// before the end of the lines counted, whose tables must hold only the lines
// up to it.
void takecounts(const charcounts& c, int32_t* single, int32_t* pair);

// The same for one line counted straight into the tables, for a caller that
// must know which line of a batch a refusal falls on. The common case costs
// a table update per character and per pair and one test per line.
[[nodiscard]] charfit addline(const uint8_t* line, size_t len, int32_t* single, int32_t* pair);

}  // namespace nerith
