/*
 * Reads the command line into a cli_options record in two steps. The getopt_long loop stores the
 * options as they come; then the operands are shared out, as SOURCE and OUTDIR with --labels, or
 * else as a base and its texts. Rules that join several options are checked only after the loop,
 * so the order of the options does not matter to them.
 */
#include "learn/options.h"

#include <getopt.h>

#include <string>
#include <string_view>

#include "cli/getopts.h"

namespace nerith::learncli {

namespace {

// Starts at 256, above any character, so that no long-only option can be taken for a short
// option's letter.
enum long_only { opt_labels = 256, opt_replace, opt_help, opt_version };

const option long_options[] = {
    {"texts-from", required_argument, nullptr, 'T'},
    {"description", required_argument, nullptr, 'd'},
    {"jobs", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"labels", no_argument, nullptr, opt_labels},
    {"replace", no_argument, nullptr, opt_replace},
    {"help", no_argument, nullptr, opt_help},
    {"version", no_argument, nullptr, opt_version},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

using cli::usage;

// A line of 78 bytes gets its line end and makes 79; one of 79 or more is cut to 79 bytes and has
// no line end.
std::string typed_line(const std::string& line) {
  constexpr size_t room = 79;  // N reads a line into 80 bytes, its terminator included
  return line.size() < room ? line + '\n' : line.substr(0, room);
}

cli_options parse_options(int argc, char** argv) {
  cli_options o;
  // Keeps getopt_long from printing messages of its own; errors go through usage instead.
  opterr = 0;
  // Zero rather than 1 makes glibc start its scan afresh, so the function can be called again in
  // one process with other arguments.
  optind = 0;
  for (;;) {
    // The leading ':' makes a missing argument come back as ':' instead of '?'; both end in the
    // default case.
    const int c = getopt_long(argc, argv, ":T:d:j:q", long_options, nullptr);
    if (c == -1) break;
    const std::string arg = optarg ? optarg : "";
    switch (c) {
      case 'T': o.lists.push_back(arg); break;
      case 'd':
        // described is also the index of the next free line, so this must come before the store: a
        // fifth -d would write past the array.
        if (o.described == 4) usage("a fuzzybase has four description lines at most");
        if (arg.find_first_of(std::string_view("\n\r", 2)) != std::string::npos)
          usage("a description line holds no line end");
        o.description[static_cast<size_t>(o.described++)] = typed_line(arg);
        break;
      case 'j': o.jobs = cli::parse_jobs(optarg); break;
      case 'q': o.quiet = true; break;
      case opt_labels: o.labels = true; break;
      case opt_replace: o.replace = true; break;
      // Returns at once, so later arguments are not looked at, while a bad option before --help is
      // still an error.
      case opt_help: o.help = true; return o;
      case opt_version: o.version = true; return o;
      default: usage(cli::getopt_error(c, argc, argv, long_options));
    }
  }
  // getopt_long has moved the operands behind the options by now, so they run from optind to the
  // end.
  std::vector<std::string> operands(argv + optind, argv + argc);
  if (o.labels) {
    if (operands.size() != 2) usage("--labels takes a SOURCE and an OUTDIR");
    if (!o.lists.empty()) usage("--labels reads its texts from SOURCE, not from -T");
    o.source = operands[0];
    o.outdir = operands[1];
    return o;
  }
  if (o.replace) usage("--replace goes with --labels");
  if (operands.empty()) usage("no fuzzybase given");
  // The emptiness test below is on the name base_name gives back, not on the operand as typed.
  o.base = cli::base_name(operands[0]);
  if (o.base.empty()) usage("the fuzzybase's name is empty");
  o.texts.assign(operands.begin() + 1, operands.end());
  // Standard input has one reader at most. "BASE - -" counts two texts and is refused, and so is
  // "-T - BASE -", where the list would use up the input before the text is read.
  size_t text_stdin = 0, list_stdin = 0;
  for (const auto& t : o.texts) text_stdin += t == "-";
  for (const auto& l : o.lists) list_stdin += l == "-";
  if (text_stdin && list_stdin) usage("standard input cannot be both a text and a list of texts");
  if (text_stdin > 1 || list_stdin > 1) usage("standard input ('-') can be read once");
  return o;
}

std::string usage_text() {
  return "Usage: nerith-learn [OPTION]... BASE [TEXT]...\n"
         "  or:  nerith-learn [OPTION]... --labels SOURCE OUTDIR\n"
         "Learn each TEXT into the fuzzybase BASE, creating it when it does not exist:\n"
         "the files are those 'nerith N BASE', then 'nerith A BASE TEXT' for each TEXT\n"
         "in turn, would leave.\n"
         "With --labels, build one fuzzybase per label of SOURCE, OUTDIR/LABEL, several\n"
         "at once.\n"
         "\n"
         "  -T, --texts-from FILE   read text paths from FILE, one per line ('-':\n"
         "                          standard input)\n"
         "  -d, --description LINE  a description line of a new base, as typed after a\n"
         "                          prompt of N; up to four, in order (default: empty)\n"
         "      --labels            SOURCE is a directory holding a subdirectory of texts\n"
         "                          per label, or a list of 'label<TAB>path' lines ('-':\n"
         "                          standard input)\n"
         "      --replace           make anew a label's base that exists (otherwise\n"
         "                          refused before anything is learnt)\n"
         "  -j, --jobs N            bases learnt at once with --labels (default: the\n"
         "                          number of cores)\n"
         "  -q, --quiet             no progress line\n"
         "      --help              show this help and exit\n"
         "      --version           show the version and exit\n"
         "\n"
         "A TEXT of '-' is read from standard input. BASE may be named with its\n"
         "extension .msf.\n"
         "\n"
         "Exit status: 0 when every text was learnt, 1 when a text or a base failed,\n"
         "2 for a usage error.\n";
}

}  // namespace nerith::learncli
