// A text counted into memory the way learning and comparing count it.
#pragma once

#include <string>
#include <string_view>

#include "nerith/console.h"
#include "nerith/fileio.h"
#include "nerith/results.h"

namespace nerith {

// The text file at path, its pass's progress shown on out.
[[nodiscard]] text_counts counttextfile(const std::string& path, console& out, fileio& io);
// Text given as bytes, read as a file of those bytes would be.
[[nodiscard]] text_counts counttextbytes(std::string_view bytes);

}  // namespace nerith
