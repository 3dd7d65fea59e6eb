// The tokenizer module: in-place splitting of a zero-terminated
// string into tokens, the null-or-empty test that ends a token list, and a
// small string hash.
//
// The tool itself runs none of these. Learning and comparing split their
// lines with text/linesplit, which gives exactly the tokens rtoken gives in
// run-token mode with the ingestion separators, but as spans over the line
// as it was read: rtoken writes terminators into the line and clears all 400
// entries of its array for every line, which on a large text costs more than
// the rest of the pass. rtoken, isnill and rhash stay as the module's
// contract, tested whole; linesplit's tests hold it to rtoken.
//
// rtoken result codes:
//    0  the string was scanned to its end
//    1  the string is empty; array holds the one (empty) token
//   -1  string is null
//   -2  the token array is full
//   -3  the buffer has no room for an insertion
//   -4  ")" met while the top of the stack is not "(" (or the stack is empty)
//   -5  "]" met while the top of the stack is not "[" (or the stack is empty)
//   -6  "}" met while the top of the stack is not "{" (or the stack is empty)
//   -9  the quote/bracket stack depth reached 100
//
// Mode bits: 0-1 select split (0), separator token (1), run token (2) or no
// splitting (3); bit 2 (4) eatnulls, modes 0 and 1 only; bit 3 (8) backquote
// and apostrophe quotes; bit 4 (16) double quotes; bit 5 (32) "()"; bit 6 (64)
// "[]"; bit 7 (128) "{}".
//
// rtoken never reads or writes beyond strsize bytes of the buffer and never
// examines bytes beyond the string's terminator: a separator run (mode 2) that
// reaches the end of the string ends the scan there.
#pragma once

#include <cstdint>

#include "text/readrules.h"

namespace nerith {

// rtoken: splits a line into tokens.
// Splits string in place (a buffer of strsize bytes) at the characters of
// separator, storing token references in array[0 .. arsize-1] (unused entries
// null). Keeps no state and allocates nothing; safe to run concurrently on
// distinct buffers and arrays.
[[nodiscard]] int16_t rtoken(char* string, int16_t strsize, const char* separator, char** array, int16_t arsize,
                             int16_t mode);

// 1 if s is null or empty, else 0.
int16_t isnill(const char* s);

// A number from 0 to div - 1 (0 when div < 3 or s is empty).
uint32_t rhash(const char* s, int32_t div);

// The ingestion separator set, ingestsep, is one of the reading rules
// (text/readrules.h).

}  // namespace nerith
