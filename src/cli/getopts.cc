/*
 * Checks command-line values and words the errors: a bad job count throws through usage, while the
 * other helpers only return strings.
 */
#include "cli/getopts.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "nerith/error.h"

namespace nerith::cli {

void usage(const std::string& msg) { throw error(2, msg); }

unsigned parse_jobs(const char* s) {
  constexpr unsigned max_jobs = 1024;
  unsigned v = 0;
  const char* end = s + std::strlen(s);
  auto [p, ec] = std::from_chars(s, end, v);
  // For an unsigned, from_chars takes no sign or leading space and stops at the first non-digit,
  // so "-1", "" and "4x" all fail here.
  if (ec != std::errc() || p != end || v > max_jobs)
    usage("invalid number of jobs '" + std::string(s) + "' (0 for the number of cores, or up to " +
          std::to_string(max_jobs) + ")");
  return v;
}

std::string getopt_error(int c, int argc, char** argv, const option* long_options) {
  // getopt_long has already stepped optind past a refused long option, hence the element before
  // it.
  const std::string elem = optind >= 1 && optind <= argc ? argv[optind - 1] : "";
  if (elem.rfind("--", 0) == 0) {
    const std::string name = elem.substr(0, elem.find('='));
    if (c == ':') return "option '" + name + "' needs an argument";
    // A name found in the table was refused for its value, as in "--name=x".
    for (const option* o = long_options; o->name; ++o)
      if (name == std::string("--") + o->name) return "option '" + name + "' takes no argument";
    return "unknown option '" + name + "'";
  }
  // Short options can be clustered, so the letter comes from optopt, not elem.
  const std::string name = std::string("-") + static_cast<char>(optopt);
  return c == ':' ? "option '" + name + "' needs an argument" : "unknown option '" + name + "'";
}

std::string base_name(std::string name) {
  constexpr std::string_view ext = ".msf";
  // The strict > leaves a bare ".msf" whole.
  if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
    name.resize(name.size() - ext.size());
  return name;
}

std::string try_help(const char* prog) { return std::string("Try '") + prog + " --help' for more information."; }

}  // namespace nerith::cli
