// Taking hold of a fuzzybase's name before any of its files is touched: the
// one way in for the command, the library and every program on it.
#pragma once

#include <string>

#include "nerith/console.h"
#include "nerith/fileio.h"
#include "platform/lock.h"

namespace nerith {

enum class openfor {
  reading,   // shared lock; what an unfinished N left is refused
  writing,   // exclusive lock; what an unfinished N left is completed or cleared
  creating,  // as writing, and a name that holds no base yet is taken too
};

// Takes the lock of fuzzybase s as how needs it and, holding it, deals with
// what an earlier N on the name left undone, before anything else touches
// its files. The lock is the master header file's; a name that has none yet
// (N of a new base, or an N that stopped before its master header took its
// name) is locked through its directory. A completed N is said as a notice
// of out. False with errno set when no lock can be had; throws for an empty
// name, for a base this process holds already in a way the opening cannot
// share, for what an unfinished N left when reading, and when finishing it
// fails. Every call on the files goes through io, the calls the base opened
// next will use.
[[nodiscard]] bool holdname(filelock& lock, const std::string& s, openfor how, console& out, fileio& io);

// What a run says when it has completed an earlier N.
[[nodiscard]] std::string finishednote(const std::string& s);

}  // namespace nerith
