// The character and character-pair tables of a base: the one counter of
// store/charcount.h with its two sinks, the tables in memory and the master
// header file's copy of them. The file's tables never lag behind the
// records, so that a run stopped anywhere leaves them as far on as its
// words; a stored word has only the totals left to write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "store/base.h"
#include "store/charcount.h"

namespace nerith {

// The refusal of a cell that would pass 2147483647, of the kind f says (not
// charfit::fits).
[[noreturn]] void charoverflow(charfit f);

// Adds the line (zero-terminated, not empty) to the tables single (95 cells)
// and pair (95 x 95, row-major). A line that would take a cell past
// 2147483647 is refused and leaves the tables as they were.
void countcells(const uint8_t* line, int32_t* single, int32_t* pair);

// The same into the master tables of a writable base and its file.
void countmaster(store::base& fz, const uint8_t* line);

// The master tables of a writable base for the length of a pass. Where the
// master header file's cells are the host's own integers, the pass counts
// into them and nothing else, and the header in memory takes them when this
// ends, however the pass ends. Elsewhere the pass counts into the header in
// memory and this stores what changed in the file (inplace() false).
//
// count() counts the first batchchars characters of a pass into the tables
// line by line. A longer text's pairs are then counted on the side, by
// bytes, one cell a pair (what the cells cost then is paid once a batch),
// and added to the tables every batchchars characters, at flush() and at the
// end: the tables lag the words stored by less than a batch, as far as the
// block pass's tables lead them by. While no cell can pass the limit that
// costs no test; a line that might take one there is counted into the
// tables at once, exactly, and so is every line after it.
class mastertables {
 public:
  explicit mastertables(store::base& fz);
  mastertables(const mastertables&) = delete;
  mastertables& operator=(const mastertables&) = delete;
  ~mastertables();

  // The cells to count into.
  [[nodiscard]] int32_t* single() const { return single_; }
  [[nodiscard]] int32_t* pair() const { return pair_; }
  [[nodiscard]] bool inplace() const { return inplace_; }
  // Counts the line of len characters (not empty) as countcells does, a
  // refusal included; into the sinks by the next flush at the latest.
  void count(const uint8_t* line, size_t len);
  // What count() holds on the side, into both sinks.
  void flush();
  // Brings the file's tables up to the cells, after a caller counted into
  // them directly (and not through count()).
  void store();

  static constexpr int64_t batchchars = int64_t{1} << 20;

 private:
  store::base& fz_;
  int32_t* single_;
  int32_t* pair_;
  uint8_t* file_ = nullptr;  // the file's tables when they are not the cells themselves
  bool inplace_ = false;
  int64_t counted_ = 0;                 // characters count() took, up to batchchars
  std::unique_ptr<rawcounts> batch_;    // count()'s, once counted_ reaches batchchars
  std::unique_ptr<charcounts> folded_;  // the batch by slots, as it is added
  int64_t high_ = 0;                    // no cell of the tables and the batch together holds more
  bool exact_ = false;                  // near the limit: every line counted into the tables at once
};

}  // namespace nerith
