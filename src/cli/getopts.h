// The pieces of reading a program's command line with getopt_long that
// nerith-learn and nerith-rank share: a usage error and the line after it, the number of jobs,
// what getopt_long refused and a base named with its header's extension.
#pragma once

#include <getopt.h>

#include <string>

namespace nerith::cli {

// A usage error: nerith::error with code 2.
[[noreturn]] void usage(const std::string& msg);

// The line that follows a usage error: where to read how the program is used.
[[nodiscard]] std::string try_help(const char* prog);

// -j N: 0 for the number of cores, or up to 1024 threads (more than any
// machine has cores would only cost memory).
[[nodiscard]] unsigned parse_jobs(const char* s);

// What went wrong with the option getopt_long just refused (c is ':' for a
// missing argument, when the option string starts with ':'), named as the
// user typed it; long_options is the table getopt_long was given.
[[nodiscard]] std::string getopt_error(int c, int argc, char** argv, const option* long_options);

// A base named with its master header's extension .msf stands for the base.
[[nodiscard]] std::string base_name(std::string name);

}  // namespace nerith::cli
