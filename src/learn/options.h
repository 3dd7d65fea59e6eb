// The command line of nerith-learn, read into one record.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace nerith::learncli {

struct cli_options {
  // Learning into one base: the base and its texts ("-": standard input).
  std::string base;
  std::vector<std::string> texts;
  std::vector<std::string> lists;  // -T, in the order given ("-": standard input)
  // One base per label: the labelled directory or list, and where the bases go.
  bool labels = false;
  std::string source;
  std::string outdir;
  bool replace = false;  // --replace: a label's base that exists is made anew
  // The four description lines of a new base, as typed after N's prompts;
  // described counts the -d options given.
  std::array<std::string, 4> description;
  int described = 0;
  unsigned jobs = 0;  // -j; 0: the number of cores
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// Reads the command line; a usage error throws nerith::error with code 2.
// --help and --version end the reading: nothing else is checked then.
[[nodiscard]] cli_options parse_options(int argc, char** argv);

// The bytes N stores for a line typed after its prompt: the line with its
// line end, or its first 79 bytes when it is that long.
[[nodiscard]] std::string typed_line(const std::string& line);

// The text --help prints.
[[nodiscard]] std::string usage_text();

}  // namespace nerith::learncli
