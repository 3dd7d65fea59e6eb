// Running nerith with a fault armed in its file calls (the nerith_fault test
// program) and reading back what it did: the calls in order and whether the
// fault was met.
#pragma once

#include <string>
#include <vector>

#include "support/run.h"

namespace testsupport {

struct faultcall {
  std::string kind;  // "open", "write", "fsync", ...
  int fd = -1;       // the descriptor it worked on; for open, the one it gave
  int err = 0;       // the error number it failed with, 0 when it did not
  std::string path;  // for open, rename, unlink: the names it took
  std::string path2;
  std::string file;  // the name the descriptor was opened under, where one was
};

struct faultresult {
  result r;
  bool fired = false;  // the armed call was reached
  std::vector<faultcall> calls;
};

struct fault {
  long long at = 0;  // the call to fail, from 1; 0: none
  std::string kind;  // only calls of this kind count; empty: all
  std::string err = "EIO";
};

// Runs nerith with args in cwd, input on standard input, the fault armed.
faultresult runfault(const std::vector<std::string>& args, const std::string& cwd, const std::string& input,
                     const fault& f, runoptions how = {});

// The same for nerith-rank.
faultresult runrankfault(const std::vector<std::string>& args, const std::string& cwd, const std::string& input,
                         const fault& f, runoptions how = {});

// The calls of a kind made on the file named name (by descriptor or by name).
std::vector<faultcall> callson(const std::vector<faultcall>& calls, const std::string& kind, const std::string& name);

}  // namespace testsupport
