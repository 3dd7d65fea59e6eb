// Fuzz target: the tokenizer over any string, buffer size, token array size,
// separator set and mode. The buffer is allocated at exactly its size, so the
// sanitizer catches any access beyond it.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "text/rtoken.h"

using namespace nerith;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  int16_t mode = static_cast<int16_t>(data[0] | (data[1] << 8));
  int16_t arsize = static_cast<int16_t>(1 + data[2] % 64);
  uint8_t nsep = data[3] % 8;
  uint8_t slack = data[4];
  data += 5;
  size -= 5;
  std::string sep;
  if (size == 0) return 0;
  uint8_t pick = data[0];
  if (pick & 1) {
    sep = ingestsep;
  } else {
    size_t n = std::min<size_t>(nsep, size);
    for (size_t i = 0; i < n; ++i)
      if (data[i]) sep += static_cast<char>(data[i]);
    data += n;
    size -= n;
  }
  size_t len = std::min<size_t>(size, 2000);
  size_t strsize = len + 1 + slack % 64;
  if (strsize > 32767) return 0;
  std::unique_ptr<char[]> buf(new char[strsize]);
  std::memcpy(buf.get(), data, len);
  std::memset(buf.get() + len, 0, strsize - len);
  std::vector<char*> array(static_cast<size_t>(arsize));
  int16_t rc = rtoken(buf.get(), static_cast<int16_t>(strsize), sep.c_str(), array.data(), arsize, mode);
  for (char* t : array) {
    if (!t) continue;
    if (t < buf.get() || t >= buf.get() + strsize) __builtin_trap();
    (void)isnill(t);
  }
  (void)rc;
  (void)rhash(buf.get(), static_cast<int32_t>(1 + pick));
  return 0;
}
