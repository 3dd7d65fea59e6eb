// The comparison block of a text counted beside the open fuzzybase.
#pragma once

#include <string>

namespace nerith {

// Appends the block of figures for the text txt against the fuzzybase s to the
// comparison file cmpf.
void extractset(const std::string& s, const std::string& txt, const std::string& cmpf);

}  // namespace nerith
