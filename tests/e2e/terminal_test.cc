// The tool at a real terminal: single keys without echo or Enter, the terminal
// restored afterwards, and glyphs drawn as their characters.
#include <gtest/gtest.h>

#include "support/pty.h"
#include "support/run.h"

using namespace testsupport;

namespace {

bool cooked(const termios& t) { return (t.c_lflag & ICANON) && (t.c_lflag & ECHO); }

}  // namespace

TEST(terminal, page_break_takes_one_key_without_enter_or_echo) {
  scratch dir;
  ptysession s;
  ptystart(s, {}, dir.dir);
  ASSERT_TRUE(ptyexpect(s, "[MORE]\r"));
  EXPECT_EQ(s.out.find("Command Syntax:"), std::string::npos);
  ptysend(s, "z");
  ASSERT_TRUE(ptyexpect(s, "OUTPUT:     nerith  O  fuzzybasenme sdfname"));
  EXPECT_EQ(ptyfinish(s), 1);
  // The key is not echoed: nothing but the prompt's blanking follows the prompt.
  size_t at = s.out.find("[MORE]\r");
  EXPECT_EQ(s.out.substr(at + 7, 7), "      \r");
  EXPECT_TRUE(cooked(ptymodes(s)));
}

TEST(terminal, banner_beta_is_drawn_as_its_character) {
  scratch dir;
  ptysession s;
  ptystart(s, {"Q", "x"}, dir.dir);
  EXPECT_EQ(ptyfinish(s), 0);
  EXPECT_NE(s.out.find("V \u03B2eta 1.0.0"), std::string::npos) << s.out;
}

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "support/fzbuild.h"

namespace {

// A base in dir with one live word and one word below any positive limit.
void smallbase(const scratch& dir) {
  fzb f;
  f.buckets[4] = sorted({{"lamb", 99}, {"mild", 1}});
  writefzb(dir.path("b"), f);
}

}  // namespace

TEST(terminal, delete_question_acts_on_one_key) {
  struct tcase {
    std::string key;
    bool purged;
  };
  for (const tcase& c : {tcase{"y", true}, tcase{"Y", true}, tcase{"n", false}, tcase{"\r", false}}) {
    SCOPED_TRACE(c.key);
    scratch dir;
    smallbase(dir);
    ptysession s;
    ptystart(s, {"D", "b", "50"}, dir.dir);
    ASSERT_TRUE(ptyexpect(s, "Purge deleted records? [y/n]"));
    EXPECT_FALSE(cooked(ptymodes(s)));
    ptysend(s, c.key);
    EXPECT_EQ(ptyfinish(s), 0);
    EXPECT_TRUE(cooked(ptymodes(s)));
    // No echo of the key, and the purge's lines follow the question on its line.
    std::string after = s.out.substr(s.out.find("[y/n]") + 5);
    if (c.purged) {
      EXPECT_EQ(after.rfind("        0 words deleted from b.00.", 0), 0u) << after;
      EXPECT_EQ(readbucket(dir.path("b.04")), sorted({{"lamb", 99}}));
    } else {
      EXPECT_EQ(after, "");
      EXPECT_EQ(readbucket(dir.path("b.04")).recs.size(), 2u);
    }
  }
}

namespace {

// An interrupt while the tool waits for a single key: the run ends by the
// signal, and the terminal is back in its line mode with echo.
struct interruptcase {
  const char* name;
  std::vector<std::string> args;
  bool withbase;
  std::string prompt;                           // what the tool shows before it waits
  void (*after)(const scratch& dir) = nullptr;  // what must still hold of the base
};

void PrintTo(const interruptcase& c, std::ostream* os) { *os << c.name; }

class interrupted : public ::testing::TestWithParam<interruptcase> {};

}  // namespace

TEST_P(interrupted, terminal_is_restored) {
  const interruptcase& c = GetParam();
  scratch dir;
  if (c.withbase) smallbase(dir);
  ptysession s;
  ptystart(s, c.args, dir.dir);
  ASSERT_TRUE(ptyexpect(s, c.prompt));
  EXPECT_FALSE(cooked(ptymodes(s)));
  ptysend(s, "\x03");
  EXPECT_EQ(ptyfinish(s), 128 + SIGINT);
  EXPECT_TRUE(cooked(ptymodes(s)));
  if (c.after) c.after(dir);
}

INSTANTIATE_TEST_SUITE_P(terminal, interrupted,
                         ::testing::Values(interruptcase{"at_the_page_break", {}, false, "[MORE]\r"},
                                           interruptcase{"at_the_delete_question",
                                                         {"D", "b", "50"},
                                                         true,
                                                         "Purge deleted records? [y/n]",
                                                         [](const scratch& dir) {
                                                           // The marks were written before the question: they stay.
                                                           EXPECT_EQ(readbucket(dir.path("b.04")).recs[1].flag, 1);
                                                         }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(terminal, progress_bar_draws_blocks_at_a_bounded_rate) {
  scratch dir;
  fzb f;
  writefzb(dir.path("b"), f);
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "word" + std::to_string(i % 500) + " and more\n";
  writefile(dir.path("t.txt"), text);
  auto start = std::chrono::steady_clock::now();
  ptysession s;
  ptystart(s, {"A", "b", "t.txt"}, dir.dir);
  EXPECT_EQ(ptyfinish(s), 0);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string full = "\u2588", shade = "\u2592";
  size_t draws = 0;
  for (size_t p = 0; (p = s.out.find("\r" + full, p)) != std::string::npos; ++p) ++draws;
  EXPECT_GE(draws, 2u);
  // One draw per line would be 200000; the bound is a draw per 50 ms, plus the
  // first and the last.
  EXPECT_LE(static_cast<double>(draws), secs / 0.05 + 3) << draws << " draws in " << secs << " s";
  EXPECT_NE(s.out.find(shade), std::string::npos);
  // The last draw is always shown: the full bar at 100 percent.
  std::string bar;
  for (int i = 0; i < 21; ++i) bar += full;
  EXPECT_NE(s.out.find("\r" + bar + " 100% "), std::string::npos);
  EXPECT_EQ(s.out.find('\xdb'), std::string::npos);
}
