// The delimited export of the live words of an open fuzzybase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "store/nerith.h"

namespace nerith {

// Writes one line per live record to sdfname and closes the fuzzybase.
void outputdelim(const std::string& sdfname);

// The longest line sdfline makes: a word of 56 bytes in caret form, a count
// and a token, their quotes and commas and the line feed.
constexpr size_t sdflinemax = 2 * wordmax + 11 + 8 + 9;

// Lays out the export line of record e under token in line (sdflinemax
// bytes), the bytes putdelim would give its three fields; returns its length.
size_t sdfline(char* line, const entry& e, int32_t token);

// Appends one quoted field to line: double quotes and line feeds in text become
// blanks; a comma follows unless rec marks the last field, which a line feed ends.
void putdelim(std::string& line, char* text, int16_t rec);

}  // namespace nerith
