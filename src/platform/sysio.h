// The real system's file calls (os_fileio(), declared with the interface in
// nerith/fileio.h), and what the core builds on any fileio: the flush of
// several files in turn and a stdio stream whose writes go through it.
#pragma once

#include <cstddef>
#include <cstdio>

#include "nerith/fileio.h"

namespace nerith {

// Puts the contents of each of n files on stable storage (io.datasync), in
// the order of fds. errs[i] is then 0 or the error number the flush of fds[i]
// failed with; a flush that fails does not stop the ones after it.
void datasyncall(fileio& io, const int* fds, size_t n, int* errs);

// A stdio stream whose open, writes and close go through io, for the files
// the tool writes with stdio (the export, the comparison file, nerith-rank's
// blocks). mode is "w", "wb", "a" or "ab". Null with errno set when it
// cannot be opened. When durable, closing it first flushes the file to
// stable storage (an fsync; a file that cannot be flushed, such as a pipe or
// /dev/null, is simply closed), and fclose fails when the flush does.
[[nodiscard]] std::FILE* openstream(fileio& io, const char* path, const char* mode, bool durable = false);

}  // namespace nerith
