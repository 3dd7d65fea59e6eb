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

TEST(terminal, interrupt_at_the_page_break_restores_the_terminal) {
  scratch dir;
  ptysession s;
  ptystart(s, {}, dir.dir);
  ASSERT_TRUE(ptyexpect(s, "[MORE]\r"));
  EXPECT_FALSE(cooked(ptymodes(s)));
  ptysend(s, "\x03");
  EXPECT_EQ(ptyfinish(s), 128 + SIGINT);
  EXPECT_TRUE(cooked(ptymodes(s)));
}
