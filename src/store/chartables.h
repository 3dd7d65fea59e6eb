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

}  // namespace nerith
