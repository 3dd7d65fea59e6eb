// The real system's file calls (os_fileio(), declared with the interface in
// nerith/fileio.h), and what the core builds on any fileio: a stdio stream
// whose writes go through it.
#pragma once

#include <cstdio>

#include "nerith/fileio.h"

namespace nerith {

// A stdio stream whose open, writes and close go through io, for the files
// the tool writes with stdio (the export, the comparison file, nerith-rank's
// blocks). mode is "w", "wb", "a" or "ab". Null with errno set when it
// cannot be opened. When durable, closing it first flushes the file to
// stable storage (an fsync; a file that cannot be flushed, such as a pipe or
// /dev/null, is simply closed), and fclose fails when the flush does.
[[nodiscard]] std::FILE* openstream(fileio& io, const char* path, const char* mode, bool durable = false);

}  // namespace nerith
