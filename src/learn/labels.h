// The texts of a labelled corpus: a directory holding one subdirectory per
// label, or a list of "label<TAB>path" lines.
#pragma once

#include <string>
#include <vector>

namespace nerith::learncli {

struct labelled {
  std::string label;
  std::vector<std::string> texts;  // in the order they are learnt
};

// Appends the paths listed in list, one per line, empty lines skipped ("-":
// standard input). Throws nerith::error when it cannot be read.
void read_paths(const std::string& list, std::vector<std::string>& paths);

// A label names a base inside the output directory: one path component,
// not hidden, with no control character. Throws nerith::error (code 1)
// saying why when it is not one.
void check_label(const std::string& label, const std::string& where);

// The labels of source in byte order, each with its texts. A directory:
// every subdirectory whose name does not start with '.' is a label, and
// the files under it (hidden ones left out), in byte order of their paths,
// are its texts. Anything else is read as a list: one "label<TAB>path" per
// line, empty lines skipped, the texts of a label in the order listed.
// "-" reads the list from standard input. A label without a text, a line
// without a tab, or a source that cannot be read throws nerith::error.
[[nodiscard]] std::vector<labelled> read_labels(const std::string& source);

}  // namespace nerith::learncli
