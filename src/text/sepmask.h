// Which bytes of a line are separators of the ingestion set, as a bit mask:
// bit i of mask[i / 64] is set when s[i] is one. The splitter finds its token
// boundaries in the mask with a few word operations instead of a test and a
// branch per character.
//
// The set is the blank, the 32 printable characters that are neither letters
// nor digits, carriage return and line feed; in byte values 0x0A, 0x0D,
// 0x20-0x2F, 0x3A-0x40, 0x5B-0x60 and 0x7B-0x7E, four ranges and two single
// bytes, which sixteen or thirty-two bytes at a time take a handful of vector
// operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/readrules.h"

namespace nerith {

constexpr int32_t sepmask_max = linecut;             // longest line a mask covers
constexpr int32_t sepmask_words = sepmask_max / 64;  // words of a mask

// Fills mask[0 .. (len + 63) / 64 - 1] for the len (0 to sepmask_max) bytes at
// s; bits at len and beyond are clear. Reads no byte past s + len. Uses the
// widest vector unit the processor has.
void sepmask(const char* s, int32_t len, uint64_t* mask);

// The same by each way of computing it, for the tests that hold them against
// one another. The vector ones exist on x86-64 only, and sepmask_avx2 only
// runs where sepmask_has_avx2() says so.
void sepmask_portable(const char* s, int32_t len, uint64_t* mask);
#if defined(__x86_64__)
void sepmask_sse2(const char* s, int32_t len, uint64_t* mask);
void sepmask_avx2(const char* s, int32_t len, uint64_t* mask);
[[nodiscard]] bool sepmask_has_avx2();
#endif

// The masks of a window of a text of many lines, for the pass that finds
// both its line ends and its token boundaries in them: bit i of sep[i / 64]
// is set when s[i] is a separator, of lf[i / 64] when it is a line feed, for
// the len bytes at s; bits at len and beyond, up to the end of their word,
// are clear. Reads up to 63 bytes past s + len, which must be readable.
void sepmasks(const char* s, size_t len, uint64_t* sep, uint64_t* lf);

// The same by each way of computing it, as for sepmask.
void sepmasks_portable(const char* s, size_t len, uint64_t* sep, uint64_t* lf);
#if defined(__x86_64__)
void sepmasks_sse2(const char* s, size_t len, uint64_t* sep, uint64_t* lf);
void sepmasks_avx2(const char* s, size_t len, uint64_t* sep, uint64_t* lf);
#endif

}  // namespace nerith
