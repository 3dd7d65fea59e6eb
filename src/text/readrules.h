// The rules every pass reads a text by, learning, comparing and counting
// alike: how much of a line one read takes, how much of that is counted, how
// many tokens a line gives, and which bytes part its words. The readers,
// splitters and masks of text/ take their limits from here, and the
// measures of nerith-rank the separators.
#pragma once

#include <cstdint>
#include <string_view>

namespace nerith {

// A read takes at most 767 characters and a terminator, as fgets does with
// a buffer of 768; a longer line is read in pieces.
constexpr int readlimit = 768;
// Of a piece, the first 512 characters are counted and split; the rest is cut.
constexpr int linecut = 512;
// A piece gives at most 400 tokens; the tokens past them are not counted.
constexpr int32_t linetokens = 400;

// The separators, 37 bytes and a terminator, with the line feed and the
// carriage return twice as the stored set has them. rtoken uses a prebuilt
// lookup table when given this pointer.
inline constexpr char ingestsep[] = " !@#$%^&*()-_+=[]{}\\|:;\"'<>,./?~`\r\n\n\r";
static_assert(sizeof(ingestsep) == 38, "the ingestion separator set holds 37 bytes");
constexpr std::string_view separators(ingestsep, sizeof(ingestsep) - 1);

}  // namespace nerith
