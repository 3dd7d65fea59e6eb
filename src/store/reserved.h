// The names a file written beside a fuzzybase must not take.
#pragma once

#include <string>
#include <vector>

#include "store/base.h"

namespace nerith {

// The names a fuzzybase s holds only for a while: the new files and the
// commit record of a replacement, the temporary bucket of a sort or purge.
// A file the user asks for under one of them would be taken for the base's
// own by the next run (a commit record is completed, a new file renamed).
[[nodiscard]] std::vector<std::string> transientnames(const std::string& s);

// True when path leads to one of the transient names of fuzzybase s,
// whether it exists or not.
[[nodiscard]] bool istransientname(const std::string& s, const std::string& path);

// True when path names one of the six files of the open fz (by any name) or
// one of its transient names.
[[nodiscard]] bool isreservedname(const store::base& fz, const std::string& path);

}  // namespace nerith
