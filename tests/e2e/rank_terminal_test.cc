// nerith-rank at a terminal: the table for a person, and a progress line on
// stderr whose last drawing ends the line; nothing of it with --quiet or when
// stderr is not a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/rankcase.h"
#include "support/pty.h"
#include "support/run.h"

namespace {

using namespace rankcase;

const bases& shared() {
  static const bases b;
  return b;
}

// The whole run at a terminal (stdout and stderr alike), as the terminal got it.
std::string atterminal(const std::vector<std::string>& extra, int& code) {
  std::vector<std::string> args = {"-b", "gpl", "-b", "prose"};
  args.insert(args.end(), extra.begin(), extra.end());
  const std::string dir = shared().s.dir;  // learnt by nerith, so before the run is nerith-rank's
  testsupport::ptysession s;
  {
    testsupport::runas with(NERITH_RANK_BIN);
    testsupport::ptystart(s, args, dir);
  }
  code = testsupport::ptyfinish(s);
  return s.out;
}

const std::string orchard = std::string(NERITH_EXAMPLES) + "/orchard.txt";
const std::string harbour = std::string(NERITH_EXAMPLES) + "/harbour.txt";

TEST(rank_terminal, draws_progress_and_ends_its_line) {
  int code = -1;
  const std::string out = atterminal({orchard, harbour}, code);
  EXPECT_EQ(code, 0) << out;
  // The first drawing comes before any text, the last says all are done.
  EXPECT_NE(out.find("\r0/2 texts\033[K"), std::string::npos) << out;
  // The terminal turns each line end into carriage return and line feed; the
  // last drawing is the last carriage return not of a line end.
  const size_t last = out.rfind("\r2/2 texts, ");
  ASSERT_NE(last, std::string::npos) << out;
  const std::string tail = out.substr(last + 1);
  EXPECT_EQ(tail.find('\r'), tail.size() - 2) << tail;
  EXPECT_EQ(tail.substr(tail.size() - 5), "\033[K\r\n") << tail;
  // The rows of both texts came at the start of a line: right after the
  // progress line was cleared, or after the rows before them.
  for (const std::string& text : {orchard, harbour}) {
    const size_t at = out.find(text + "\r\n  * ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string before = out.substr(0, at);
    EXPECT_TRUE(before.ends_with("\r\033[K") || before.ends_with("\r\n")) << out;
  }
}

TEST(rank_terminal, shows_a_table_by_default_and_tsv_when_asked) {
  int code = -1;
  const std::string table = atterminal({"-q", orchard}, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(table.rfind("text / base  rank", 0), 0u) << table;
  EXPECT_NE(table.find(orchard + "\r\n  * "), std::string::npos) << table;
  EXPECT_EQ(table.find("texts"), std::string::npos) << "a progress line despite --quiet";
  const std::string tsvout = atterminal({"-q", "-f", "tsv", orchard}, code);
  EXPECT_EQ(tsvout.rfind("text\tbase\trank", 0), 0u) << tsvout;
}

TEST(rank_terminal, no_progress_when_stderr_is_not_a_terminal) {
  const result r = rank({"-b", "gpl", orchard}, shared().s.dir);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
