/*
 * Builds the whole text in memory, then hands it to the console in one write.
 */
#include "store/say.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace nerith {

void say(console& c, const char* fmt, ...) {
  char small[256];
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  // Formatting uses up ap, so a second pass needs this copy.
  va_copy(again, ap);
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) {
    va_end(again);
    return;
  }
  // n excludes the terminator: 255 characters fit in small, 256 take the second pass.
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    c.write(std::string_view(small, static_cast<size_t>(n)));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), fmt, again);
  va_end(again);
  big.resize(static_cast<size_t>(n));
  c.write(big);
}

void sayline(console& c, std::string_view text) {
  std::string s;
  s.reserve(text.size() + 1);
  s.append(text);
  s.push_back('\n');
  c.write(s);
}

}  // namespace nerith
