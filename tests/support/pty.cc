/*
 * Drives the program through a pseudo-terminal: ptystart forks it onto the slave end, ptysend
 * writes to the master, and output read from the master collects in out. ptyexpect may reap the
 * program while looking for text, so pid doubles as the store for its wait status until ptyfinish
 * decodes it.
 */
#include "support/pty.h"
#include "support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport {

ptysession::~ptysession() {
  // Only a positive pid is a process still to be reaped; the negative values ptyexpect leaves
  // would make kill address a process group.
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (master >= 0) close(master);
  if (slave >= 0) close(slave);
}

void ptystart(ptysession& s, const std::vector<std::string>& args, const std::string& cwd) {
  if (openpty(&s.master, &s.slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
  s.pid = fork();
  if (s.pid < 0) throw std::runtime_error("fork");
  if (s.pid == 0) {
    // TIOCSCTTY needs a session leader that has no controlling terminal yet, which setsid makes of
    // the child.
    setsid();
    ioctl(s.slave, TIOCSCTTY, 0);
    dup2(s.slave, 0);
    dup2(s.slave, 1);
    dup2(s.slave, 2);
    close(s.master);
    if (s.slave > 2) close(s.slave);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execnerith(args);
  }
}

namespace {

// One read from the terminal; false once the program has gone and nothing is left.
bool readsome(ptysession& s) {
  pollfd p{s.master, POLLIN, 0};
  int rc = poll(&p, 1, -1);
  if (rc < 0) return errno == EINTR;
  char buf[4096];
  ssize_t n = read(s.master, buf, sizeof buf);
  if (n > 0) {
    s.out.append(buf, static_cast<size_t>(n));
    return true;
  }
  return n < 0 && errno == EINTR;
}

}  // namespace

bool ptyexpect(ptysession& s, const std::string& text) {
  while (s.out.find(text) == std::string::npos) {
    // The test keeps the slave end open, so the end of the program does not
    // show as end of file; look for it between reads.
    pollfd p{s.master, POLLIN, 0};
    int rc = poll(&p, 1, 100);
    if (rc > 0) {
      if (!readsome(s)) return false;
      continue;
    }
    int status;
    if (waitpid(s.pid, &status, WNOHANG) == s.pid) {
      // Always negative, so it cannot pass for a pid: exit code 3 gives status 768 and pid -769,
      // from which ptyfinish gets -(-769 + 1) = 768.
      s.pid = -status - 1;  // remembered for ptyfinish
      // Drain what is left.
      while (poll(&p, 1, 0) > 0 && readsome(s)) {
      }
      return s.out.find(text) != std::string::npos;
    }
  }
  return true;
}

void ptysend(ptysession& s, const std::string& keys) {
  if (write(s.master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    throw std::runtime_error("write to terminal");
}

int ptyfinish(ptysession& s) {
  int status = 0;
  if (s.pid > 0) {
    pollfd p{s.master, POLLIN, 0};
    for (;;) {
      // Output is read before the wait is tried, because a program blocked on a full terminal
      // buffer would never exit.
      if (poll(&p, 1, 100) > 0) {
        readsome(s);
        continue;
      }
      if (waitpid(s.pid, &status, WNOHANG) == s.pid) break;
    }
    while (poll(&p, 1, 0) > 0 && readsome(s)) {
    }
  } else {
    status = -(s.pid + 1);
  }
  s.pid = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

termios ptymodes(const ptysession& s) {
  termios t{};
  tcgetattr(s.slave, &t);
  return t;
}

}  // namespace testsupport
