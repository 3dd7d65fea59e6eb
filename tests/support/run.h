// Running the built nerith binary from a test, and scratch directories.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct result {
  std::string out;  // standard output, bytes as written
  std::string err;  // standard error
  int code = -1;    // exit code, or 128 + signal number
};

// Runs nerith with the arguments (not counting the program name) in the
// directory cwd, with the given bytes on standard input (then end of input).
// When stdin_closed is true, standard input is closed instead.
result run(const std::vector<std::string>& args, const std::string& cwd, const std::string& input = "",
           bool stdin_closed = false);

// How a run is set up, beyond its arguments and input.
struct runoptions {
  std::string program;           // the binary to run; empty: nerith
  std::vector<std::string> env;  // NAME=value, added to the environment
  bool closein = false;          // standard input closed instead of fed
  bool closeout = false;         // standard output closed (nothing to read)
  bool closeerr = false;         // standard error closed
  std::string outpath;           // standard output opened on this file for writing instead (e.g. /dev/full)
  uint64_t fsizelimit = 0;       // the largest file it may write (RLIMIT_FSIZE), 0: none
  uint64_t memlimit = 0;         // the address space it may take (RLIMIT_AS), 0: none
};

result runwith(const std::vector<std::string>& args, const std::string& cwd, const std::string& input,
               const runoptions& how);

// The test program that runs nerith with a fault armed from its environment.
std::string faultbin();

// In a forked child: replaces it with nerith (or the program a runas chose)
// and the arguments; 127 if that fails.
[[noreturn]] void execnerith(const std::vector<std::string>& args);

// While one lives, every run the helpers start (run, the children of
// killrun.h, the terminal of pty.h) executes prog instead of nerith, after
// calling inchild, when given, in the forked child (to drop privileges, say).
struct runas {
  explicit runas(std::string prog, std::function<void()> inchild = {});
  ~runas();
  runas(const runas&) = delete;
  runas& operator=(const runas&) = delete;
};

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes.
struct scratch {
  std::string dir;
  scratch();
  ~scratch();
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
  std::string path(const std::string& name) const { return dir + "/" + name; }
};

std::string readfile(const std::string& path);
void writefile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

// The file under tests/e2e/golden.
std::string golden(const std::string& name);

}  // namespace testsupport
