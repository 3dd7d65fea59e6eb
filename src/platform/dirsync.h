// Making a rename durable. A rename changes the directory, not the file: until
// the directory itself is flushed, a power cut can bring back the old name,
// or leave some of the files renamed together new and the others old.
#pragma once

#include <string>

#include "nerith/fileio.h"

namespace nerith {

// Flushes the directory that holds the file path names ("." for a bare
// name) through io. False with errno set when it cannot be opened or flushed.
[[nodiscard]] bool syncdirof(fileio& io, const std::string& path);

}  // namespace nerith
