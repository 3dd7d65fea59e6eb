#include "platform/console.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace nerith {

namespace {

struct termios saved;
volatile sig_atomic_t restoring = 0;

void restore() {
  if (restoring) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
}

// An interrupt while the terminal is raw would leave the user's shell without
// echo; put the terminal back, then let the signal do what it would have done.
void onsignal(int sig) {
  restore();
  restoring = 0;
  signal(sig, SIG_DFL);
  raise(sig);
}

const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

}  // namespace

bool outtty() {
  static const bool tty = isatty(STDOUT_FILENO) == 1;
  return tty;
}

int readkey() {
  unsigned char c = 0;
  if (isatty(STDIN_FILENO) != 1) {
    std::fflush(stdout);
    ssize_t n;
    do n = read(STDIN_FILENO, &c, 1);
    while (n < 0 && errno == EINTR);
    return n == 1 ? c : -1;
  }
  if (tcgetattr(STDIN_FILENO, &saved) != 0) {
    std::fflush(stdout);
    return -1;
  }
  struct sigaction old[sizeof signals / sizeof signals[0]];
  struct sigaction sa = {};
  sa.sa_handler = onsignal;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i) sigaction(signals[i], &sa, &old[i]);
  struct termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  restoring = 1;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
  // The prompt shows only once the terminal is ready for the key it asks for.
  std::fflush(stdout);
  ssize_t n;
  do n = read(STDIN_FILENO, &c, 1);
  while (n < 0 && errno == EINTR);
  restore();
  restoring = 0;
  for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i) sigaction(signals[i], &old[i], nullptr);
  return n == 1 ? c : -1;
}

void putglyph(uint8_t cp437) {
  if (!outtty()) {
    std::fputc(cp437, stdout);
    return;
  }
  const char* s = "?";
  switch (cp437) {
    case 0xE1: s = "\u03B2"; break;
    case 0xDB: s = "\u2588"; break;
    case 0xB1: s = "\u2592"; break;
  }
  std::fputs(s, stdout);
}

namespace {

struct noticesonly final : console {
  void write(std::string_view) override {}
  void progress(int64_t, int64_t, bool) override {}
  bool confirm(std::string_view) override { return false; }
};

}  // namespace

console& errnotices() {
  static noticesonly s;
  return s;
}

// The console's defaults, and the console that shows nothing.
namespace {

struct silent final : console {
  void write(std::string_view) override {}
  void progress(int64_t, int64_t, bool) override {}
  void progresslines(const int64_t*, size_t, int64_t) override {}
  bool confirm(std::string_view) override { return false; }
  void notice(std::string_view) override {}
};

}  // namespace

void console::notice(std::string_view line) {
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void console::progresslines(const int64_t* ends, size_t n, int64_t size) {
  for (size_t i = 0; i < n; ++i) progress(ends[i], size, false);
}

console& quiet() {
  static silent s;
  return s;
}

}  // namespace nerith
