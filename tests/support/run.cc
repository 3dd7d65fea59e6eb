/*
 * Runs a program to its end with its three streams on pipes, and provides the scratch directories
 * and file helpers that tests work with. run fills in the options and passes them to runwith,
 * which forks, sets up the child, then feeds input and gathers both outputs in one poll loop. The
 * child ends in execprogram, which takes the program from the options or from the choice that a
 * runas keeps in current().
 */
#include "support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

void setnonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// What a runas chose; nerith itself otherwise.
struct chosen {
  std::string prog = NERITH_BIN;
  std::function<void()> inchild;
};
chosen& current() {
  static chosen c;
  return c;
}

}  // namespace

runas::runas(std::string prog, std::function<void()> inchild) {
  current() = chosen{std::move(prog), std::move(inchild)};
}

runas::~runas() { current() = chosen{}; }

namespace {

// The program given, or the one a runas chose, after its hook for the child.
[[noreturn]] void execprogram(const std::string& program, const std::vector<std::string>& args) {
  // A program named in the options bypasses both the runas program and its hook.
  if (program.empty() && current().inchild) current().inchild();
  std::string prog = program.empty() ? current().prog : program;
  // execv takes pointers to writable characters; they point into prog and copy, which must stay
  // alive and unresized until the call.
  std::vector<std::string> copy = args;
  std::vector<char*> argv{prog.data()};
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(prog.c_str(), argv.data());
  // _exit rather than exit, so the child does not flush its copy of the test's buffers or run its
  // exit handlers.
  _exit(127);
}

}  // namespace

void execnerith(const std::vector<std::string>& args) { execprogram("", args); }

std::string faultbin() { return NERITH_FAULT_BIN; }

result run(const std::vector<std::string>& args, const std::string& cwd, const std::string& input, bool stdin_closed) {
  runoptions how;
  how.closein = stdin_closed;
  return runwith(args, cwd, input, how);
}

result runwith(const std::vector<std::string>& args, const std::string& cwd, const std::string& input,
               const runoptions& how) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (how.fsizelimit) {
      const rlimit lim{how.fsizelimit, how.fsizelimit};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    }
    if (how.memlimit) {
      const rlimit lim{how.memlimit, how.memlimit};
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
    }
    // putenv keeps the pointer itself, so the strings in how.env must stay in place until the
    // exec.
    for (const auto& e : how.env) putenv(const_cast<char*>(e.c_str()));
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    // Closed only after the pipes are in place, so the run starts with the descriptor missing
    // altogether.
    if (how.closein) close(0);
    if (how.closeout) close(1);
    if (how.closeerr) close(2);
    if (!how.outpath.empty()) {
      // A relative outpath counts from cwd, as the chdir came first.
      const int fd = open(how.outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
      close(fd);
    }
    execprogram(how.program, args);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A run that ends without reading all its input then makes write fail with EPIPE instead of
  // ending the test by a signal.
  signal(SIGPIPE, SIG_IGN);
  // Non-blocking, so a large input cannot hold the test in write while the run itself is stuck on
  // a full output pipe.
  setnonblock(in[1]);
  setnonblock(out[0]);
  setnonblock(err[0]);
  result r;
  size_t sent = 0;
  bool inopen = true, outopen = true, erropen = true;
  if (input.empty()) {
    close(in[1]);
    inopen = false;
  }
  // The outputs alone decide the end; input still unsent when both have closed is dropped.
  while (outopen || erropen) {
    pollfd fds[3];
    int n = 0;
    int iout = -1, ierr = -1, iin = -1;
    if (outopen) {
      fds[n] = {out[0], POLLIN, 0};
      iout = n++;
    }
    if (erropen) {
      fds[n] = {err[0], POLLIN, 0};
      ierr = n++;
    }
    if (inopen) {
      fds[n] = {in[1], POLLOUT, 0};
      iin = n++;
    }
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buf[65536];
    auto drain = [&](int idx, int fd, std::string& to, bool& open) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t k = read(fd, buf, sizeof buf);
      if (k > 0)
        to.append(buf, static_cast<size_t>(k));
      else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(fd);
        open = false;
      }
    };
    drain(iout, out[0], r.out, outopen);
    drain(ierr, err[0], r.err, erropen);
    if (iin >= 0 && (fds[iin].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t k = write(in[1], input.data() + sent, input.size() - sent);
      if (k > 0) sent += static_cast<size_t>(k);
      // A hard failure such as EPIPE counts everything as sent, so the pipe is closed and no
      // longer polled.
      if (k < 0 && errno != EAGAIN && errno != EINTR) sent = input.size();
      if (sent >= input.size()) {
        close(in[1]);
        inopen = false;
      }
    }
  }
  if (inopen) close(in[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status))
    r.code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    r.code = 128 + WTERMSIG(status);
  return r;
}

scratch::scratch() {
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/nerith-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  dir = tmpl;
}

scratch::~scratch() {
  std::error_code ec;
  // With ec given, a failed removal is ignored rather than thrown from the destructor.
  std::filesystem::remove_all(dir, ec);
}

// A file that cannot be opened reads as empty, so golden has to check that its file exists before
// calling this.
std::string readfile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void writefile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string golden(const std::string& name) {
  std::string p = std::string(NERITH_GOLDEN) + "/" + name;
  if (!exists(p)) throw std::runtime_error("missing golden file " + p);
  return readfile(p);
}

}  // namespace testsupport
