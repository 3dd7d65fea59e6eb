// The delimited export of the live words of an open fuzzybase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "store/base.h"
#include "store/layout.h"

namespace nerith {

// outputdelim: exports the live records to a delimited text file.
// Writes one line per live record of the open fz to sdfname; with thenclose,
// closes the fuzzybase once the lines are written and before the file is.
void outputdelim(store::base& fz, const std::string& sdfname, bool thenclose);

// The longest line sdfline makes: a word of 56 bytes in caret form, a count
// and a token, their quotes and commas and the line feed.
constexpr size_t sdflinemax = 2 * wordmax + 11 + 8 + 9;

// Lays out the export line of record e under token in line (sdflinemax
// bytes): each field quoted, a double quote or line feed in it made a blank,
// commas between and a line feed after; returns its length.
size_t sdfline(char* line, const entry& e, int32_t token);

}  // namespace nerith
