// Running the built nerith binary and killing it with SIGKILL at a point of
// its progress: when it has written so much output, or when one of its files
// shows a change. The moment is chosen by what the run has done, never by the
// clock, so a test stays the same on a fast machine and a slow one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct killresult {
  std::string out;      // standard output as far as it came
  std::string err;      // standard error
  int code = -1;        // exit code, or 128 + signal number
  bool killed = false;  // the run ended by the kill, not by itself
  pid_t pid = -1;
};

// A run of nerith going on beside the test, its output gathered as it comes.
struct child {
  killresult r;
  child() = default;
  child(const child&) = delete;
  child& operator=(const child&) = delete;
  ~child();  // kills and reaps a run still going

  // Starts nerith with args in cwd, input on standard input (a few bytes at most).
  void start(const std::vector<std::string>& args, const std::string& cwd, const std::string& input);
  // Waits up to ms milliseconds (-1: until something comes) for output and
  // takes what there is; false once the run has closed both streams.
  bool step(int ms);
  // Sends SIGKILL.
  void kill();
  // Reads the rest of the output and reaps the run.
  const killresult& finish();
  bool running() const { return outfd >= 0 || errfd >= 0; }
  // Reads the output of all of them as it comes, so that none is held up on
  // a full pipe while another is read, and reaps each.
  static void finishall(const std::vector<child*>& runs);

 private:
  int outfd = -1, errfd = -1;
  bool sent = false, reaped = false;
};

// Asked after every piece of output that arrives, and, when watching is set,
// over and over in between (the run's files are then polled at full speed);
// true sends SIGKILL at once.
using killwhen = std::function<bool(const killresult& sofar)>;

// Runs nerith with args in cwd, input on standard input (a few bytes at most),
// and kills it when due says so. A run that ends before that simply ends.
killresult runkill(const std::vector<std::string>& args, const std::string& cwd, const std::string& input,
                   const killwhen& due, bool watching);

// A file mapped for reading, so the test sees the bytes the run writes into
// its own mapping of the same file the moment they are written. The mapping
// holds the file it was made of even after a rename replaces it.
struct filewatch {
  const uint8_t* p = nullptr;
  size_t n = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  filewatch() = default;
  filewatch(const filewatch&) = delete;
  filewatch& operator=(const filewatch&) = delete;
  ~filewatch();
  void reset();
  bool mapped() const { return p != nullptr; }
};

// Maps the first n bytes of path when it exists, holds at least n bytes and is
// not the file (dev, ino) given; false otherwise.
bool watchfile(filewatch& w, const std::string& path, size_t n, dev_t notdev = 0, ino_t notino = 0);

// The identity of the file the name leads to now; false when there is none.
bool fileid(const std::string& path, dev_t& dev, ino_t& ino);

// A small pseudo-random generator with a fixed seed, the same on every
// platform (the standard distributions are not).
struct seeded {
  uint64_t s;
  explicit seeded(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15u + 1) {}
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // Uniform enough in [0, n).
  uint64_t below(uint64_t n) { return n ? next() % n : 0; }
};

}  // namespace testsupport

namespace testsupport {

// A copy of bytes another process is writing into a watched file; read byte by
// byte through a volatile view so every look is a fresh one.
std::string peek(const filewatch& w, size_t off, size_t len);

}  // namespace testsupport
