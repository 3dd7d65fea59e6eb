// The command line of nerith-rank, read into one record.
#pragma once

#include <string>
#include <vector>

namespace nerith::rankcli {

struct cli_options {
  std::vector<std::string> bases;    // -b, in the order given, without an extension .msf
  std::vector<std::string> labels;   // -b LABEL=BASE, one per base; empty: the default label
  std::vector<std::string> texts;    // the operands
  std::vector<std::string> lists;    // -T, in the order given ("-": standard input)
  std::string jsonl;                 // --jsonl ("-": standard input); empty: none
  std::string format;                // -f; empty: table on a terminal, tsv otherwise
  std::vector<std::string> columns;  // -c, in the order given; empty: the format's default
  std::string by;                    // --by; empty: the default
  unsigned jobs = 0;                 // -j; 0: the number of cores
  std::string blocks;                // --blocks
  double wait = -1;                  // --wait, in seconds; negative: as long as it takes
  bool decide = false;               // --decide: one row per text
  double threshold = 0;              // --threshold: p below it is unsure
  bool threshold_given = false;
  bool unsure_only = false;  // --unsure: only the texts below the threshold
  unsigned explain = 0;      // --explain N; 0: no explanation
  bool quiet = false;
  bool strict = false;
  bool exact = false;  // --exact: G's record-order sums
  bool model_files = true;  // false: --no-model-file
  bool help = false;
  bool version = false;
};

// Reads the command line; a usage error throws nerith::error with code 2.
// --help and --version end the reading: nothing else is checked then.
[[nodiscard]] cli_options parse_options(int argc, char** argv);

// The text --help prints.
[[nodiscard]] std::string usage_text();

}  // namespace nerith::rankcli
