// The comparison of a text with a fuzzybase: its figures and the block of
// them that G appends to its comparison file.
#pragma once

#include <cstdint>
#include <string>

#include "nerith/results.h"
#include "store/base.h"

namespace nerith {

// Refuses a comparison file that is one of the open fz's own files: the
// block would be cut away when the base is closed. G asks before its pass
// changes anything.
void refuseownset(const store::base& fz, const std::string& cmpf);

// extractset: compares a text with the base and appends its block of figures.
// Appends the block of figures for the text txt, counted into the open
// fuzzybase fz by the comparison pass, to the comparison file cmpf.
void extractset(store::base& fz, const std::string& txt, const std::string& cmpf);

// The comparison of the counted text with the read-only fz, computed with the
// text's counts beside the base: the figures and the block extractset gives
// on a copy of the base after the comparison pass over the same text. Changes
// nothing and may run in several threads at once. A text G would refuse is
// refused with the same error.
[[nodiscard]] comparison comparecounts(const store::base& fz, const text_counts& text, const std::string& txt);

}  // namespace nerith
