// The delimited export of the live words of an open fuzzybase.
#pragma once

#include <string>

namespace nerith {

// Writes one line per live record to sdfname and closes the fuzzybase.
void outputdelim(const std::string& sdfname);

// Appends one quoted field to line: double quotes and line feeds in text become
// blanks; a comma follows unless rec marks the last field, which a line feed ends.
void putdelim(std::string& line, char* text, int16_t rec);

}  // namespace nerith
