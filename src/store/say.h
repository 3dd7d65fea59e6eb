// Formatted text for a console, as the printf family lays it out.
#pragma once

#include <string_view>

#include "nerith/nerith.h"

namespace nerith {

void say(console& c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The text and a line end, as puts writes them.
void sayline(console& c, std::string_view text);

// A console that drops everything but its notices, which go to standard
// error: where the nerith command, which writes its own output, tells that
// it waits for a lock.
console& errnotices();

}  // namespace nerith
