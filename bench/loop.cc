// Runs one command many times, one run after the other, without a shell:
//   loop LIST PROGRAM [ARG...]
// PROGRAM runs once for every line of LIST, in the order of the lines. A line
// is split at its tabs into fields; an argument {1}, {2}, ... is replaced by
// that field of the line and an argument {} by the whole line. Every run
// inherits standard input, output and error.
//
// Stops at the first run that does not exit with 0: a message on standard
// error names the line, and the exit code is 1. Exit code 0 means every run
// succeeded; 2 is a usage or system error.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string::npos) {
      out.push_back(line.substr(start));
      return out;
    }
    out.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

// The argument as it is, or the field it names.
bool expand(const std::string& arg, const std::string& line, const std::vector<std::string>& fields, std::string& out) {
  if (arg == "{}") {
    out = line;
    return true;
  }
  if (arg.size() >= 3 && arg.front() == '{' && arg.back() == '}') {
    const std::string digits = arg.substr(1, arg.size() - 2);
    if (digits.find_first_not_of("0123456789") == std::string::npos) {
      const std::size_t n = std::stoul(digits);
      if (n < 1 || n > fields.size()) return false;
      out = fields[n - 1];
      return true;
    }
  }
  out = arg;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: loop LIST PROGRAM [ARG...]\n");
    return 2;
  }
  std::ifstream list(argv[1]);
  if (!list) {
    std::fprintf(stderr, "loop: cannot read %s\n", argv[1]);
    return 2;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(list, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  std::size_t lineno = 0;
  for (const std::string& line : lines) {
    ++lineno;
    const std::vector<std::string> fields = split_tabs(line);
    std::vector<std::string> args;
    for (int i = 2; i < argc; ++i) {
      std::string a;
      if (!expand(argv[i], line, fields, a)) {
        std::fprintf(stderr, "loop: line %zu has no field for %s\n", lineno, argv[i]);
        return 2;
      }
      args.push_back(a);
    }
    std::vector<char*> cargs;
    for (std::string& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("loop: fork");
      return 2;
    }
    if (pid == 0) {
      execvp(cargs[0], cargs.data());
      std::fprintf(stderr, "loop: cannot run %s: %s\n", cargs[0], std::strerror(errno));
      _exit(127);
    }
    int status = 0;
    pid_t got;
    do {
      got = waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      std::perror("loop: waitpid");
      return 2;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "loop: run %zu of %zu failed (%s %d): %s\n", lineno, lines.size(),
                   WIFEXITED(status) ? "exit" : "signal", WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status),
                   line.c_str());
      return 1;
    }
  }
  return 0;
}
