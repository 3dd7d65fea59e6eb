// Formatted text for a console, as the printf family lays it out.
#pragma once

#include <string_view>

#include "nerith/console.h"

namespace nerith {

void say(console& c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The text and a line end, as puts writes them.
void sayline(console& c, std::string_view text);

}  // namespace nerith
