// The rows of --decide (one per text) and of --explain (one per feature), in
// every format nerith-rank writes.
#pragma once

#include <string>
#include <vector>

#include "nerith/rank.h"
#include "rank/formats.h"

namespace nerith::rankcli {

// The lines before the first text (nothing for json).
[[nodiscard]] std::string decision_header(format f);
[[nodiscard]] std::string decision_row(format f, const rank_decision& d);

[[nodiscard]] std::string explanation_header(format f);
[[nodiscard]] std::string explanation_rows(format f, const std::vector<rank_explanation>& e);

}  // namespace nerith::rankcli
