// Runs one command and reports what the kernel accounted for it:
//   measure RESULTFILE PROGRAM [ARG...]
// The command inherits standard input, output and error. When it ends, one line
// goes to RESULTFILE:
//   <exit code> <signal> <wall seconds> <user seconds> <system seconds> <peak RSS in KiB>
// Exit code 127 with signal 0 means the program could not be started.
//
// The peak resident set size comes from wait4(), that is from the child's own
// accounting. It is measured from this small launcher rather than from the
// benchmark driver because Linux carries the parent's peak over into a forked
// child, so a child of a large process would inherit that process's size.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: measure RESULTFILE PROGRAM [ARG...]\n");
    return 2;
  }
  const double start = now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("measure: fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "measure: cannot run %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  pid_t got;
  do {
    got = wait4(pid, &status, 0, &ru);
  } while (got < 0 && errno == EINTR);
  const double wall = now() - start;
  if (got < 0) {
    std::perror("measure: wait4");
    return 2;
  }
  int code = 0;
  int sig = 0;
  if (WIFEXITED(status)) code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) sig = WTERMSIG(status);
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror("measure: result file");
    return 2;
  }
  std::fprintf(out, "%d %d %.6f %.6f %.6f %ld\n", code, sig, wall, seconds(ru.ru_utime), seconds(ru.ru_stime),
               static_cast<long>(ru.ru_maxrss));
  std::fclose(out);
  return 0;
}
