#include "text/sepmask.h"

#include <cstring>

#include "text/rtoken.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace nerith {

namespace {

// Built from the set itself, so that the two can never disagree.
const auto septab = [] {
  struct table {
    bool in[256];
  } t{};
  for (const char* p = ingestsep; *p; ++p) t.in[static_cast<unsigned char>(*p)] = true;
  return t;
}();

void clearmask(int32_t len, uint64_t* mask) {
  for (int32_t w = 0; w < (len + 63) / 64; ++w) mask[w] = 0;
}

// Clears the bits at len and beyond of the last word of a window's masks.
[[maybe_unused]] void cleartail(size_t len, uint64_t* sep, uint64_t* lf) {
  if (len % 64 == 0) return;
  const uint64_t keep = ~uint64_t{0} >> (64 - len % 64);
  sep[len / 64] &= keep;
  lf[len / 64] &= keep;
}

#if defined(__x86_64__)

// The vector routines handle whole blocks; the bytes after the last whole
// block are copied into a block of zeros (zero is no separator), so nothing
// past the line is read. Each has its loop written out, so that its block
// routine is inlined under its own instruction set.
// Bytes of v in lo .. lo + n - 1: after the subtraction the range starts at
// zero, and a saturating subtraction of n - 1 leaves zero only inside it.
inline __m128i inrange16(__m128i v, char lo, char n) {
  __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(lo));
  return _mm_cmpeq_epi8(_mm_subs_epu8(t, _mm_set1_epi8(static_cast<char>(n - 1))), _mm_setzero_si128());
}

inline uint16_t sepbits16(__m128i v) {
  __m128i m = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xF0))), _mm_set1_epi8(0x20));
  m = _mm_or_si128(m, inrange16(v, 0x3A, 7));
  m = _mm_or_si128(m, inrange16(v, 0x5B, 6));
  m = _mm_or_si128(m, inrange16(v, 0x7B, 4));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
  return static_cast<uint16_t>(_mm_movemask_epi8(m));
}

inline uint16_t bits16(const char* p) { return sepbits16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }

inline uint16_t lfbits16(__m128i v) {
  return static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
}

__attribute__((target("avx2"))) inline __m256i inrange32(__m256i v, char lo, char n) {
  __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8(lo));
  return _mm256_cmpeq_epi8(_mm256_subs_epu8(t, _mm256_set1_epi8(static_cast<char>(n - 1))), _mm256_setzero_si256());
}

__attribute__((target("avx2"))) inline uint32_t sepbits32(__m256i v) {
  __m256i m = _mm256_cmpeq_epi8(_mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0xF0))), _mm256_set1_epi8(0x20));
  m = _mm256_or_si256(m, inrange32(v, 0x3A, 7));
  m = _mm256_or_si256(m, inrange32(v, 0x5B, 6));
  m = _mm256_or_si256(m, inrange32(v, 0x7B, 4));
  m = _mm256_or_si256(m, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')));
  m = _mm256_or_si256(m, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')));
  return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}

__attribute__((target("avx2"))) inline uint32_t bits32(const char* p) {
  return sepbits32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

__attribute__((target("avx2"))) inline uint32_t lfbits32(__m256i v) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))));
}

// Chosen once: the processor does not change under a running program.
const bool avx2 = __builtin_cpu_supports("avx2");

#endif

}  // namespace

void sepmask_portable(const char* s, int32_t len, uint64_t* mask) {
  clearmask(len, mask);
  for (int32_t i = 0; i < len; ++i)
    mask[i / 64] |= static_cast<uint64_t>(septab.in[static_cast<unsigned char>(s[i])]) << (i % 64);
}

void sepmasks_portable(const char* s, size_t len, uint64_t* sep, uint64_t* lf) {
  for (size_t w = 0; w < (len + 63) / 64; ++w) sep[w] = lf[w] = 0;
  for (size_t i = 0; i < len; ++i) {
    sep[i / 64] |= static_cast<uint64_t>(septab.in[static_cast<unsigned char>(s[i])]) << (i % 64);
    lf[i / 64] |= static_cast<uint64_t>(s[i] == '\n') << (i % 64);
  }
}

#if defined(__x86_64__)

void sepmask_sse2(const char* s, int32_t len, uint64_t* mask) {
  clearmask(len, mask);
  int32_t i = 0;
  for (; i + 16 <= len; i += 16) mask[i / 64] |= static_cast<uint64_t>(bits16(s + i)) << (i % 64);
  if (i < len) {
    alignas(16) char last[16] = {};
    std::memcpy(last, s + i, static_cast<size_t>(len - i));
    mask[i / 64] |= static_cast<uint64_t>(bits16(last)) << (i % 64);
  }
}

__attribute__((target("avx2"))) void sepmask_avx2(const char* s, int32_t len, uint64_t* mask) {
  clearmask(len, mask);
  int32_t i = 0;
  for (; i + 32 <= len; i += 32) mask[i / 64] |= static_cast<uint64_t>(bits32(s + i)) << (i % 64);
  if (i < len) {
    alignas(32) char last[32] = {};
    std::memcpy(last, s + i, static_cast<size_t>(len - i));
    mask[i / 64] |= static_cast<uint64_t>(bits32(last)) << (i % 64);
  }
}

bool sepmask_has_avx2() { return avx2; }

// A window is read 64 bytes at a time, its last word whole: the bytes after
// it are readable, and their bits are cleared after.
void sepmasks_sse2(const char* s, size_t len, uint64_t* sep, uint64_t* lf) {
  for (size_t w = 0; w < (len + 63) / 64; ++w) {
    uint64_t a = 0, b = 0;
    for (int k = 0; k < 4; ++k) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 64 * w + 16 * k));
      a |= static_cast<uint64_t>(sepbits16(v)) << (16 * k);
      b |= static_cast<uint64_t>(lfbits16(v)) << (16 * k);
    }
    sep[w] = a;
    lf[w] = b;
  }
  cleartail(len, sep, lf);
}

__attribute__((target("avx2"))) void sepmasks_avx2(const char* s, size_t len, uint64_t* sep, uint64_t* lf) {
  for (size_t w = 0; w < (len + 63) / 64; ++w) {
    __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 64 * w));
    __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 64 * w + 32));
    sep[w] = sepbits32(lo) | static_cast<uint64_t>(sepbits32(hi)) << 32;
    lf[w] = lfbits32(lo) | static_cast<uint64_t>(lfbits32(hi)) << 32;
  }
  cleartail(len, sep, lf);
}

void sepmasks(const char* s, size_t len, uint64_t* sep, uint64_t* lf) {
  if (avx2)
    sepmasks_avx2(s, len, sep, lf);
  else
    sepmasks_sse2(s, len, sep, lf);
}

void sepmask(const char* s, int32_t len, uint64_t* mask) {
  if (avx2)
    sepmask_avx2(s, len, mask);
  else
    sepmask_sse2(s, len, mask);
}

#else

void sepmask(const char* s, int32_t len, uint64_t* mask) { sepmask_portable(s, len, mask); }

void sepmasks(const char* s, size_t len, uint64_t* sep, uint64_t* lf) { sepmasks_portable(s, len, sep, lf); }

#endif

}  // namespace nerith
