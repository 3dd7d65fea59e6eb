// A text file read line by line the way a text-mode stream reads it: a
// carriage return followed by a line feed arrives as one line feed, a lone
// carriage return stays. The file is read in large blocks, so a line costs no
// system call; positions count the bytes of the file, a CR LF as two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "nerith/fileio.h"

namespace nerith {

struct textfile {
  fileio* io = &os_fileio();  // the calls fd is read through
  int fd = -1;
  std::unique_ptr<char[]> buf;
  size_t cap = 0;
  size_t head = 0;   // next byte to deliver
  size_t tail = 0;   // end of the bytes read
  int64_t pos = 0;   // bytes of the file delivered so far
  bool eof = false;  // a read found the end of the file
  int err = 0;       // errno of a failed read, 0 while none failed
  size_t got = 0;    // characters the last tgets put into its line, zero bytes included

  textfile() = default;
  textfile(const textfile&) = delete;
  textfile& operator=(const textfile&) = delete;
  ~textfile();
};

// topen: opens a text to read.
// Opens path for reading, to be read through io. False with errno set when it
// cannot be opened or its read buffer cannot be had.
[[nodiscard]] bool topen(textfile& t, const std::string& path, fileio& io);

// Opens bytes held in memory, read as a file of those bytes would be.
[[nodiscard]] bool topenbytes(textfile& t, std::string_view bytes);

// tsize: the size of a text.
// The size of the open file: its length for a regular file, else where a seek
// to its end lands (-1 when it cannot seek).
[[nodiscard]] int64_t tsize(const textfile& t);

// Reads one line into s the way fgets does with the limit n: at most n - 1
// characters, the line feed included when it fits, then a zero byte. False
// when nothing was read because the file is at its end, or when a read failed
// (t.err is then set and what s holds is not a line).
[[nodiscard]] bool tgets(char* s, int n, textfile& t);

void tclose(textfile& t);

}  // namespace nerith
