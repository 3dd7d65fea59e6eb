// The one way a run ends early. A module that meets a fatal condition prints
// its message (usually through errreport) and throws fatal_exit; main catches
// it, releases the master header record and leaves with the code. Tests catch
// it the same way, so no module ever ends the test process.
#pragma once

#include <string>

namespace nerith {

struct fatal_exit {
  int code;
};

// The error report: the message, ": ", the system's text for the current error
// number and a line end, on the error stream. Standard output is flushed first
// so the two streams interleave as they were written.
void errreport(const std::string& msg);

// A plain message line on the error stream, for failures without an errno.
void errline(const std::string& msg);

[[noreturn]] inline void die(int code) { throw fatal_exit{code}; }

}  // namespace nerith
