/*
 * Turns a corpus source into labels with their text paths, or a list file into plain paths.
 * read_labels picks the way: a directory is walked by from_directory, anything else is parsed by
 * from_list. Both pass each label through check_label and give the labels in byte order, none
 * without a text. The texts themselves are not opened here, and failures leave as nerith::error
 * with code 1.
 */
#include "learn/labels.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "nerith/nerith.h"

namespace nerith::learncli {

namespace fs = std::filesystem;

namespace {

bool hidden(const fs::path& p) { return p.filename().string().rfind('.', 0) == 0; }

// The files under dir, hidden ones and those under hidden directories left
// out, in byte order of their paths.
std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::follow_directory_symlink, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (hidden(it->path())) {
      // Only the last component of a path is tested by hidden, so the walk must not enter a hidden
      // directory: .git/config would otherwise be taken as a text.
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(ec)) out.push_back(it->path().string());
  }
  // An error ends the loop as the end of the walk does; only ec tells a cut-short list from a full
  // one.
  if (ec) throw error(1, "cannot read the directory " + dir.string(), ec.value());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<labelled> from_directory(const std::string& source) {
  std::vector<labelled> out;
  std::error_code ec;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    if (hidden(it->path()) || !it->is_directory(ec)) continue;
    check_label(it->path().filename().string(), source);
    out.push_back({it->path().filename().string(), files_under(it->path())});
  }
  if (ec) throw error(1, "cannot read the directory " + source, ec.value());
  if (out.empty()) throw error(1, "the directory " + source + " holds no labelled subdirectory");
  std::sort(out.begin(), out.end(), [](const labelled& a, const labelled& b) { return a.label < b.label; });
  // Checked after the sort, so that the label named is the first in byte order, whatever order the
  // file system gave.
  for (const auto& l : out)
    if (l.texts.empty()) throw error(1, "the label " + l.label + " of " + source + " has no text");
  return out;
}

// The first bad line is kept in problem and thrown only once the file is closed; the lines after
// it are read but not stored. A read error takes precedence over it.
std::vector<labelled> from_list(const std::string& source) {
  const bool stdin_list = source == "-";
  std::FILE* f = stdin_list ? stdin : std::fopen(source.c_str(), "rb");
  if (!f) throw error(1, "cannot open the list of labelled texts " + source, errno);
  std::map<std::string, std::vector<std::string>> texts;
  std::string line, problem;
  size_t number = 0;
  const auto take = [&] {
    // Empty lines count too, so the number in a message is that of the line in the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || !problem.empty()) return;
    const size_t tab = line.find('\t');
    const std::string where = source + ", line " + std::to_string(number);
    // The first tab divides the line, so a path may hold tabs itself: "a<TAB>b<TAB>c" gives the
    // label a and the path "b<TAB>c".
    if (tab == std::string::npos || tab + 1 == line.size()) {
      problem = where + ": not 'label<TAB>path'";
      return;
    }
    const std::string label = line.substr(0, tab);
    try {
      check_label(label, where);
    } catch (const error& e) {
      problem = e.what();
      return;
    }
    // A label may come back later in the list: a with x, b with y, then a with z gives a the texts
    // x and z.
    texts[label].push_back(line.substr(tab + 1));
  };
  int c;
  while ((c = std::getc(f)) != EOF) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    take();
    line.clear();
  }
  if (!line.empty()) take();
  const bool failed = std::ferror(f);
  // Saved before fclose, which may change errno.
  const int err = errno;
  if (!stdin_list) std::fclose(f);
  if (failed) throw error(1, "cannot read the list of labelled texts " + source, err);
  if (!problem.empty()) throw error(1, problem);
  if (texts.empty()) throw error(1, "the list " + source + " names no labelled text");
  std::vector<labelled> out;
  for (auto& [label, t] : texts) out.push_back({label, std::move(t)});
  return out;
}

}  // namespace

void read_paths(const std::string& list, std::vector<std::string>& paths) {
  const bool stdin_list = list == "-";
  std::FILE* f = stdin_list ? stdin : std::fopen(list.c_str(), "rb");
  if (!f) throw error(1, "cannot open the list of texts " + list, errno);
  std::string line;
  int c;
  while ((c = std::getc(f)) != EOF) {
    if (c != '\n') {
      line += static_cast<char>(c);
    } else if (!line.empty()) {
      paths.push_back(std::move(line));
      // A moved-from string has unspecified contents; clear makes it empty for the next line.
      line.clear();
    }
  }
  if (!line.empty()) paths.push_back(std::move(line));
  const bool failed = std::ferror(f);
  const int err = errno;
  if (!stdin_list) std::fclose(f);
  if (failed) throw error(1, "cannot read the list of texts " + list, err);
}

// The first test that matches gives the reason, so ".." is called no file name rather than hidden.
// The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative and so below
// 0x20.
void check_label(const std::string& label, const std::string& where) {
  std::string why;
  if (label.empty())
    why = "is empty";
  else if (label == "." || label == ".." || label.find('/') != std::string::npos)
    why = "is not a file name";
  else if (label[0] == '.')
    why = "starts with '.'";
  else if (std::any_of(label.begin(), label.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    why = "holds a control character";
  if (!why.empty()) throw error(1, where + ": the label '" + label + "' " + why + ", so it cannot name a base");
}

std::vector<labelled> read_labels(const std::string& source) {
  struct stat st;
  // A source that stat cannot find also goes to from_list, whose fopen then reports why.
  if (source != "-" && stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return from_directory(source);
  return from_list(source);
}

}  // namespace nerith::learncli
