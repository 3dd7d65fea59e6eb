// The console: single keys without echo, and the three code page 437 glyphs
// the tool draws.
#pragma once

#include <cstdint>

#include "nerith/console.h"

namespace nerith {

// True when standard output is a terminal.
[[nodiscard]] bool outtty();

// One key: from a terminal, without echo and without Enter, the terminal
// restored on every path (an interrupt included); otherwise one byte of
// standard input. -1 at end of input or on an error, so nothing waits on a
// closed standard input.
[[nodiscard]] int readkey();

// Writes a code page 437 byte (0xE1 beta, 0xDB full block, 0xB1 medium shade)
// to standard output: as its character in UTF-8 on a terminal, as the byte
// itself otherwise.
void putglyph(uint8_t cp437);

// A console that drops everything but its notices, which go to standard
// error: where the nerith command, which writes its own output, tells that
// it waits for a lock.
console& errnotices();

}  // namespace nerith
