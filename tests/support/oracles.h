// Conveniences and oracles that only tests use: shapes of the core's calls
// the tool itself never makes.
#pragma once

#include <cstdint>
#include <string>

#include "store/base.h"
#include "store/layout.h"

namespace testsupport {

// addword for a record whose word is given by its terminator: the length and
// the key are worked out here, as the learning pass has them at hand.
int32_t addword(nerith::store::base& fz, nerith::entry& e);

// Appends one quoted field to line: double quotes and line feeds in text
// become blanks; a comma follows unless rec marks the last field, which a
// line feed ends. The export's line is held against it.
void putdelim(std::string& line, char* text, int16_t rec);

}  // namespace testsupport
