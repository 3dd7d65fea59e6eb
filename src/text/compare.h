// The comparison of a text with a fuzzybase: its figures and the block of
// them that G appends to its comparison file.
#pragma once

#include <cstdint>
#include <memory>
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

// What comparecounts needs of a base beyond the records of the text's words:
// the word pass of a text with no word, summed exactly, and the character
// tables' sums and terms. Made in one pass over the records, then read-only.
struct comparetotals;
[[nodiscard]] std::shared_ptr<const comparetotals> maketotals(const store::base& fz);
// Whether the totals were made of fz as it stands (its sums and record
// counts); a base that has changed needs them made again.
[[nodiscard]] bool totalsfit(const comparetotals& totals, const store::base& fz);

// The same comparison at the cost of the text's words, from the totals of
// fz: the word pass's sum is the true sum of G's terms rounded once, within
// a rounding per record of G's, which adds them in record order; figures and
// block print what G's print, byte for byte (a sum too near a last printed
// digit is made in G's order). With exact, the sum is made in G's
// order and the figures are G's very doubles.
[[nodiscard]] comparison comparecounts(const store::base& fz, const comparetotals& totals, const text_counts& text,
                                       const std::string& txt, bool exact);

}  // namespace nerith
