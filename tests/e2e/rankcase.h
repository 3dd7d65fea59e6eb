// Helpers shared by the tests of nerith-rank: fuzzybases learnt by nerith
// from real texts, runs of nerith-rank, and what `nerith G` gives on a copy.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"

namespace rankcase {

using testsupport::result;
using testsupport::scratch;

// The extensions of a fuzzybase's six files.
inline const std::vector<std::string>& extensions() {
  static const std::vector<std::string> v = {".msf", ".00", ".01", ".02", ".03", ".04"};
  return v;
}

// A real text nobody here wrote: a licence text the system carries, or,
// where there is none, one of the examples.
inline std::string realtext(const std::string& licence, const std::string& example) {
  const std::string p = "/usr/share/common-licenses/" + licence;
  return testsupport::exists(p) ? p : std::string(NERITH_EXAMPLES) + "/" + example;
}

// Runs nerith-rank with args in cwd.
inline result rank(const std::vector<std::string>& args, const std::string& cwd, const std::string& input = "") {
  testsupport::runas with(NERITH_RANK_BIN);
  return testsupport::run(args, cwd, input);
}

// Runs nerith, which must succeed.
inline void nerith(const std::vector<std::string>& args, const std::string& cwd, const std::string& input = "") {
  const result r = testsupport::run(args, cwd, input);
  ASSERT_EQ(r.code, 0) << args[0] << " " << args[1] << ": " << r.err;
}

// Four bases in one directory, learnt by nerith itself: two licences (one
// sorted, one with its new words still in the unsorted tails), two texts of
// prose together, and one base with words marked for deletion and not purged.
struct bases {
  scratch s;
  std::vector<std::string> names = {"gpl", "apache", "prose", "thin"};
  bases() {
    for (const auto& n : names) nerith({"N", n}, s.dir, n + "\nlearnt for the tests\n\n\n");
    nerith({"AS", "gpl", realtext("GPL-3", "harbour.txt")}, s.dir);
    nerith({"A", "apache", realtext("Apache-2.0", "ledger.txt")}, s.dir);
    nerith({"A", "prose", std::string(NERITH_EXAMPLES) + "/harbour.txt"}, s.dir);
    nerith({"AS", "prose", std::string(NERITH_EXAMPLES) + "/ledger.txt"}, s.dir);
    nerith({"A", "thin", std::string(NERITH_EXAMPLES) + "/orchard.txt"}, s.dir);
    nerith({"D", "thin", "1"}, s.dir, "n");
  }
  std::vector<std::string> args() const {
    std::vector<std::string> v;
    for (const auto& n : names) v.insert(v.end(), {"-b", n});
    return v;
  }
};

// Copies the six files of base from one directory to another.
inline void copybase(const std::string& from, const std::string& to, const std::string& base) {
  for (const auto& e : extensions())
    std::filesystem::copy_file(from + "/" + base + e, to + "/" + base + e,
                               std::filesystem::copy_options::overwrite_existing);
}

// The comparison file `nerith G base text` leaves, run on a fresh copy of
// the base under the same name.
inline std::string gblock(const std::string& dir, const std::string& base, const std::string& text) {
  scratch copy;
  copybase(dir, copy.dir, base);
  const result r = testsupport::run({"G", base, text, "cmp.txt"}, copy.dir);
  EXPECT_EQ(r.code, 0) << r.err;
  return testsupport::readfile(copy.path("cmp.txt"));
}

// A tsv output as rows of fields, the header included.
inline std::vector<std::vector<std::string>> tsv(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t start = 0, tab;
    while ((tab = line.find('\t', start)) != std::string::npos) {
      fields.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    fields.push_back(line.substr(start));
    rows.push_back(fields);
  }
  return rows;
}

// The figure as a block prints it.
inline std::string eight(const std::string& shortest) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%10.8f", std::stod(shortest));
  return buf;
}

// The number after label in a block ("Sfreq: ", "L1: ", ...), where label
// may follow other text on its line.
inline std::string blockfigure(const std::string& block, const std::string& label) {
  const size_t at = block.find(label);
  if (at == std::string::npos) return "<no " + label + ">";
  const size_t start = at + label.size();
  return block.substr(start, block.find_first_of(" \n", start) - start);
}

// The modification time of a file, to the nanosecond.
inline std::string mtime(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "<missing>";
  return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// Bytes and modification time of every file of the bases: not of the rank
// models a run keeps beside them (NAME.rank), which are no part of a base.
inline std::map<std::string, std::string> state(const std::string& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string p = e.path().string();
    if (e.path().extension() == ".rank") continue;
    m[e.path().filename().string()] = mtime(p) + " " + testsupport::readfile(p);
  }
  return m;
}

}  // namespace rankcase
