// Running the built nerith binary at a pseudo-terminal, as a user at a real
// terminal would: standard input, output and error are the terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

namespace testsupport {

struct ptysession {
  int master = -1;
  int slave = -1;  // kept open by the test, so the terminal's modes can be read after the run
  pid_t pid = -1;
  std::string out;  // everything the program wrote so far
  ptysession() = default;
  ptysession(const ptysession&) = delete;
  ptysession& operator=(const ptysession&) = delete;
  ~ptysession();
};

// Starts nerith with args in cwd at a new pseudo-terminal.
void ptystart(ptysession& s, const std::vector<std::string>& args, const std::string& cwd);

// Reads output until it contains text (true) or the program ends (false).
bool ptyexpect(ptysession& s, const std::string& text);

// Sends bytes as typed keys.
void ptysend(ptysession& s, const std::string& keys);

// Reads the rest of the output and waits for the program; returns the exit
// code, or 128 + signal number.
int ptyfinish(ptysession& s);

// The terminal's current modes.
termios ptymodes(const ptysession& s);

}  // namespace testsupport
