// Console feedback: the usage text with its page break, and the progress line.
#pragma once

#include <cstdint>

namespace nerith {

// Prints the usage text and ends the run with exit code 1.
[[noreturn]] void helpscreen();

// Page break: a prompt, one key, the prompt blanked out.
void more();

// Redraws the progress line for a read position pos in a text of fsize bytes.
// On a terminal the line is redrawn at a bounded rate; last forces the draw.
void thermometer(int64_t pos, int64_t fsize, bool last = false);

// Advances and draws the spinner.
void scanrot();

}  // namespace nerith
