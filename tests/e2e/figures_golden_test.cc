// The figures of a few comparisons at full precision, against a golden file:
// G's very doubles, as the library's record-order sums and nerith-rank's
// --exact json rows give them. The other tests compare figures at the eight decimals of a
// block, or one way of computing them with another; a sum taken in another
// order changes the last digits of both alike, and only a pinned value
// shows it. A change of the figures on purpose rewrites the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/rankcase.h"
#include "nerith/nerith.h"
#include "support/run.h"

namespace {

using namespace rankcase;

std::string exact(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string line(const std::string& who, const std::string& text, const std::string& base, const nerith::figures& f) {
  return who + " " + text + " " + base + " " + exact(f.sfreq) + " " + exact(f.l1) + " " + exact(f.l2) + " " +
         exact(f.l3) + " " + exact(f.l4) + "\n";
}

// The number after "key": in a json row.
double field(const std::string& row, const std::string& key) {
  const size_t at = row.find("\"" + key + "\":");
  EXPECT_NE(at, std::string::npos) << key << " in " << row;
  if (at == std::string::npos) return -1;
  return std::stod(row.substr(at + key.size() + 3));
}

TEST(figures, at_full_precision_are_the_golden_ones) {
  // Bases learnt only from the examples, so that the figures are the same on
  // every machine.
  scratch s;
  const std::vector<std::string> names = {"harbour", "ledger", "both"};
  for (const auto& n : names) rankcase::nerith({"N", n}, s.dir, n + "\n\n\n\n");
  const std::string ex = std::string(NERITH_EXAMPLES) + "/";
  rankcase::nerith({"A", "harbour", ex + "harbour.txt"}, s.dir);
  rankcase::nerith({"AS", "ledger", ex + "ledger.txt"}, s.dir);
  rankcase::nerith({"A", "both", ex + "harbour.txt"}, s.dir);
  rankcase::nerith({"A", "both", ex + "ledger.txt"}, s.dir);
  testsupport::writefile(s.path("made.txt"),
                         "The harbour ledger, kept in the orchard; new words: zyxqv wqpfh.\r\nAnd again the harbour\n");
  const std::vector<std::string> texts = {"orchard.txt", "ledger.txt", "made.txt"};
  auto pathof = [&](const std::string& t) { return t == "made.txt" ? s.path(t) : ex + t; };

  std::string got;
  for (const auto& t : texts)
    for (const auto& n : names) {
      nerith::fuzzybase fb = nerith::fuzzybase::open(s.path(n));
      got += line("library", t, n, fb.compare(pathof(t), nerith::summing::record_order).fig);
    }
  std::vector<std::string> args;
  for (const auto& n : names) args.insert(args.end(), {"-b", n});
  args.insert(args.end(), {"--exact", "-f", "json"});
  for (const auto& t : texts) args.push_back(pathof(t));
  const result r = rank(args, s.dir);
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream rows(r.out);
  std::string row;
  size_t k = 0;
  while (std::getline(rows, row)) {
    const std::string t = texts[k / names.size()], n = names[k % names.size()];
    ++k;
    EXPECT_NE(row.find("\"base\":\"" + n + "\""), std::string::npos) << row;
    nerith::figures f;
    f.sfreq = field(row, "sfreq");
    f.l1 = field(row, "l1");
    f.l2 = field(row, "l2");
    f.l3 = field(row, "l3");
    f.l4 = field(row, "l4");
    got += line("rank", t, n, f);
  }
  EXPECT_EQ(k, texts.size() * names.size());
  EXPECT_EQ(got, testsupport::golden("figures_exact.txt"));
}

}  // namespace
