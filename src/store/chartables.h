// The character and character-pair tables: counting a line into them. The
// master tables are written through to the master header file as each cell
// is raised, so the file never lags behind the record and a stored word has
// only the totals left to write.
#pragma once

#include <cstdint>

#include "store/base.h"

namespace nerith {

// Adds the line (zero-terminated, not empty) to the tables single (95 cells)
// and pair (95 x 95, row-major). A line that would take a cell past
// 2147483647 is refused and leaves the tables as they were.
void countcells(const uint8_t* line, int32_t* single, int32_t* pair);

// The same into the master tables of a writable base and its file.
void countmaster(store::base& fz, const uint8_t* line);

// The master tables of a writable base for the length of a pass, counted in
// place: where the master header file's cells are the host's own integers,
// the pass raises them and nothing else, each character stored once, and
// the header in memory takes them when this ends, however the pass ends.
// Elsewhere the cells are the header's in memory, and the pass writes them
// through to the file itself (inplace() false).
class mastertables {
 public:
  explicit mastertables(store::base& fz);
  mastertables(const mastertables&) = delete;
  mastertables& operator=(const mastertables&) = delete;
  ~mastertables();

  [[nodiscard]] int32_t* single() const { return single_; }
  [[nodiscard]] int32_t* pair() const { return pair_; }
  [[nodiscard]] bool inplace() const { return inplace_; }
  // countmaster through these tables.
  void count(const uint8_t* line);

 private:
  store::base& fz_;
  int32_t* single_;
  int32_t* pair_;
  bool inplace_ = false;
};

}  // namespace nerith
