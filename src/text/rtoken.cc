// The tokenizer module. See rtoken.h for the contract, and for why the
// learning pass splits its lines with text/linesplit instead.
#include "text/rtoken.h"

#include <cstring>

namespace nerith {

namespace {

// Membership of every byte value in a separator set. The zero byte is never a
// member: it is the set's terminator, not one of its characters.
struct septable {
  bool in[256];
};

constexpr septable makeseptable(const char* s) {
  septable t{};
  for (; *s != 0; ++s) t.in[static_cast<unsigned char>(*s)] = true;
  return t;
}

constexpr septable ingesttable = makeseptable(ingestsep);

constexpr int kMaxDepth = 100;

}  // namespace

int16_t isnill(const char* s) { return (s == nullptr || s[0] == 0) ? 1 : 0; }

int16_t rtoken(char* string, int16_t strsize, const char* separator, char** array, int16_t arsize, int16_t mode) {
  // Step 1: entry 0 and the nulls, before any test.
  array[0] = string;
  for (int32_t j = 1; j < arsize; ++j) array[j] = nullptr;

  // Step 2.
  if (string == nullptr) return -1;
  // A buffer of no bytes cannot even hold a terminator (the caller broke the
  // contract); nothing of it is read and the scan, which runs only below
  // strsize, ends at once.
  if (strsize < 1) return 0;
  if (string[0] == 0) return 1;

  // Step 3. The length is taken within the buffer only; a string with no
  // terminator inside strsize bytes is treated as ending at the buffer's end
  // (it then has no room for any insertion).
  const int32_t size = strsize;
  const void* term = std::memchr(string, 0, static_cast<size_t>(size));
  int32_t len = term != nullptr ? static_cast<int32_t>(static_cast<const char*>(term) - string) : size;
  int32_t sizeleft = size - len;

  const int kind = mode & 3;
  const bool eatnulls = (mode & 4) != 0 && kind <= 1;
  const bool tracking = (mode & 0xF8) != 0;
  // Mode 3 without quote or bracket tracking does nothing at any position.
  if (kind == 3 && !tracking) return 0;

  septable local;
  const bool* sep;
  if (separator == ingestsep) {
    sep = ingesttable.in;
  } else {
    std::memset(local.in, 0, sizeof local.in);
    if (separator != nullptr)
      for (const char* p = separator; *p != 0; ++p) local.in[static_cast<unsigned char>(*p)] = true;
    sep = local.in;
  }

  char stack[kMaxDepth];
  int32_t stop = 0;
  int32_t aridx = 1;

  // Stores a token reference with the eatnulls rule; false when the array is full.
  auto store = [&](int32_t pos) -> bool {
    if (aridx >= arsize) return false;
    if (eatnulls && isnill(array[aridx - 1])) --aridx;
    array[aridx++] = string + pos;
    return true;
  };

  // Step 4. Positions i + 1 .. len - 1 are always original, non-zero characters
  // of the string, so "i + 1 < len" is the rule "character at i + 1 is not the
  // terminator" (and i < strsize, since len < strsize or len == strsize), made
  // safe against positions past the terminator.
  int32_t i = 0;
  while (i + 1 < len) {
    const char c = string[i];

    if (tracking) {
      switch (c) {
        case '`':
          if (mode & 8) stack[stop++] = c;
          break;
        case '\'':
          if (mode & 8) {
            if (stop != 0 && (stack[stop - 1] == '\'' || stack[stop - 1] == '`'))
              --stop;
            else
              stack[stop++] = c;
          }
          break;
        case '"':
          if (mode & 16) {
            if (stop != 0 && stack[stop - 1] == '"')
              --stop;
            else
              stack[stop++] = c;
          }
          break;
        case '(':
          if (mode & 32) stack[stop++] = c;
          break;
        case ')':
          if (mode & 32) {
            if (stop != 0 && stack[stop - 1] == '(')
              --stop;
            else
              return -4;
          }
          break;
        case '[':
          if (mode & 64) stack[stop++] = c;
          break;
        case ']':
          if (mode & 64) {
            if (stop != 0 && stack[stop - 1] == '[')
              --stop;
            else
              return -5;
          }
          break;
        case '{':
          if (mode & 128) stack[stop++] = c;
          break;
        case '}':
          if (mode & 128) {
            if (stop != 0 && stack[stop - 1] == '{')
              --stop;
            else
              return -6;
          }
          break;
        default: break;
      }
      if (stop == kMaxDepth) return -9;
    }

    if (stop != 0 || !sep[static_cast<unsigned char>(c)]) {
      ++i;
      continue;
    }

    switch (kind) {
      case 0:  // split
        string[i] = 0;
        if (!store(i + 1)) return -2;
        ++i;
        break;

      case 1:  // separator token
        if (i == 0) {
          if (sizeleft - 1 <= 0) return -3;
          std::memmove(string + 1, string, static_cast<size_t>(len) + 1);
          string[1] = 0;
          len += 1;
          sizeleft -= 1;
          if (!store(2)) return -2;
          i = 1;  // the inserted zero byte; position 2 comes next
        } else {
          if (sizeleft - 2 <= 0) return -3;
          std::memmove(string + i + 2, string + i, static_cast<size_t>(len - i) + 1);
          string[i] = 0;
          string[i + 1] = c;
          string[i + 2] = 0;
          len += 2;
          sizeleft -= 2;
          if (!store(i + 1)) return -2;
          if (!store(i + 3)) return -2;
          i += 3;
        }
        break;

      case 2: {  // run token
        int32_t k = 1;
        while (i + k < len && sep[static_cast<unsigned char>(string[i + k])]) ++k;
        if (sizeleft - 2 <= 0) return -3;
        // Everything after the run two bytes on, the run itself one byte on.
        std::memmove(string + i + k + 2, string + i + k, static_cast<size_t>(len - i - k) + 1);
        std::memmove(string + i + 1, string + i, static_cast<size_t>(k));
        string[i] = 0;
        string[i + k + 1] = 0;
        len += 2;
        sizeleft -= 2;
        if (aridx >= arsize) return -2;
        array[aridx++] = string + i + 1;
        if (aridx >= arsize) return -2;
        array[aridx++] = string + i + k + 2;
        // The run reached the end of the string: the token after it is empty
        // and the scan ends here, never looking past the terminator.
        if (i + k + 2 == len) return 0;
        i += k + 3;  // the first character after the run is not examined
        break;
      }

      default:  // mode 3: nothing happens at a separator
        ++i;
        break;
    }
  }

  // Step 5.
  return 0;
}

uint32_t rhash(const char* s, int32_t div) {
  if (div < 3 || s[0] == 0) return 0;
  uint32_t h = 0;
  const char* p = s;
  for (;;) {
    const int8_t c = static_cast<int8_t>(*p);
    h <<= 1;
    h += static_cast<uint32_t>(static_cast<int32_t>(c));
    const uint16_t x16 = static_cast<uint16_t>(static_cast<uint16_t>(static_cast<uint8_t>(c)) << 13);
    h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(x16)));
    h ^= h >> 11;
    if (c == 0) break;
    ++p;
  }
  return h % static_cast<uint32_t>(div);
}

}  // namespace nerith
