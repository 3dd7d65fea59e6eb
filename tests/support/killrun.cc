/*
 * Runs the program beside the test with its output coming through two non-blocking pipes, and maps
 * files so a test can watch them change. start forks, step gathers whatever has arrived into r,
 * and finish steps until both pipes have closed before it reaps. outfd, errfd, sent and reaped
 * carry the state between these calls, -1 marking a closed pipe. runkill drives the cycle, asking
 * its condition before each step until it has sent the kill.
 */
#include "support/killrun.h"

#include "support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport {

void child::start(const std::vector<std::string>& args, const std::string& cwd, const std::string& input) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
  // The input fits the pipe, so it is all there before the run starts.
  if (input.size() > 512) throw std::runtime_error("a run beside the test takes a few bytes of input only");
  if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    throw std::runtime_error("write");
  // Closed before the fork, so the child inherits no write end and reads end of input right after
  // these bytes.
  close(in[1]);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(in[0]);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    execnerith(args);
  }
  close(in[0]);
  // With the parent's write ends gone, the pipes reach end of file once the run and whatever
  // inherited them have closed theirs; finish waits for exactly that.
  close(out[1]);
  close(err[1]);
  // Kept from the runs started after this one, whose ends of it they are not.
  for (int fd : {out[0], err[0]}) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  outfd = out[0];
  errfd = err[0];
  r.pid = pid;
}

bool child::step(int ms) {
  if (!running()) return false;
  pollfd fds[2];
  int n = 0, iout = -1, ierr = -1;
  if (outfd >= 0) {
    fds[n] = {outfd, POLLIN, 0};
    iout = n++;
  }
  if (errfd >= 0) {
    fds[n] = {errfd, POLLIN, 0};
    ierr = n++;
  }
  if (poll(fds, static_cast<nfds_t>(n), ms) < 0) return running();
  char buf[65536];
  auto drain = [&](int idx, int& fd, std::string& to) {
    // idx is -1 for a stream already closed. A hangup is read too, since that read returns the 0
    // that closes the stream.
    if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
    ssize_t k = read(fd, buf, sizeof buf);
    if (k > 0) {
      to.append(buf, static_cast<size_t>(k));
    } else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
      close(fd);
      fd = -1;
    }
  };
  drain(iout, outfd, r.out);
  drain(ierr, errfd, r.err);
  return running();
}

void child::finishall(const std::vector<child*>& runs) {
  for (;;) {
    std::vector<pollfd> fds;
    for (child* c : runs)
      for (int fd : {c->outfd, c->errfd})
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    if (fds.empty()) break;
    if (poll(fds.data(), static_cast<nfds_t>(fds.size()), -1) < 0 && errno != EINTR) break;
    // A step that finds nothing waiting returns at once.
    for (child* c : runs) c->step(0);
  }
  for (child* c : runs) c->finish();
}

void child::kill() {
  // Once reaped, the process number may be given to another process, so a reaped run is never
  // signalled.
  if (r.pid > 0 && !reaped && !sent) {
    ::kill(r.pid, SIGKILL);
    sent = true;
  }
}

const killresult& child::finish() {
  // Reads to the end before waiting; a run blocked on a full pipe would otherwise never exit and
  // waitpid would not return.
  while (step(-1)) {
  }
  if (r.pid > 0 && !reaped) {
    int status = 0;
    while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
    if (WIFEXITED(status))
      r.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      r.code = 128 + WTERMSIG(status);
    // A SIGKILL from elsewhere, or a run that exited before the signal reached it, does not count.
    // An end by SIGKILL gives code 128 + 9 = 137.
    r.killed = sent && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  return r;
}

child::~child() {
  if (r.pid > 0 && !reaped) {
    kill();
    finish();
  }
  if (outfd >= 0) close(outfd);
  if (errfd >= 0) close(errfd);
}

killresult runkill(const std::vector<std::string>& args, const std::string& cwd, const std::string& input,
                   const killwhen& due, bool watching) {
  child c;
  c.start(args, cwd, input);
  bool sent = false;
  do {
    if (!sent && due(c.r)) {
      c.kill();
      sent = true;
    }
    // Spinning only while there is something to watch; otherwise the output
    // itself wakes the loop.
  } while (c.step(watching && !sent ? 0 : -1));
  return c.finish();
}

filewatch::~filewatch() { reset(); }

void filewatch::reset() {
  if (p) munmap(const_cast<uint8_t*>(p), n);
  p = nullptr;
  n = 0;
}

bool watchfile(filewatch& w, const std::string& path, size_t n, dev_t notdev, ino_t notino) {
  w.reset();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Reading a mapped page that lies wholly past the end of the file raises SIGBUS, so a file still
  // shorter than n is refused.
  bool ok = fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= n && n > 0 &&
            !(st.st_dev == notdev && st.st_ino == notino);
  if (ok) {
    void* m = mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, 0);
    ok = m != MAP_FAILED;
    if (ok) {
      w.p = static_cast<const uint8_t*>(m);
      w.n = n;
      w.dev = st.st_dev;
      w.ino = st.st_ino;
    }
  }
  close(fd);
  return ok;
}

bool fileid(const std::string& path, dev_t& dev, ino_t& ino) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}

}  // namespace testsupport

namespace testsupport {

std::string peek(const filewatch& w, size_t off, size_t len) {
  std::string s(len, '\0');
  // Without a mapping, or for a range past its end, the result is len zero bytes: with n = 64, off
  // 60 and len 8 reach 68 and give eight zeros.
  if (!w.p || off + len > w.n) return s;
  const volatile uint8_t* p = w.p + off;
  for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>(p[i]);
  return s;
}

}  // namespace testsupport
