// The progress line of nerith-rank, on a clock the test turns by hand: what
// it says, how often it is drawn, and that its last drawing ends the line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "rank/progress.h"

namespace {

using nerith::rankcli::progress_line;
using nerith::rankcli::progress_text;

TEST(rank_progress, says_done_of_total_rate_and_time_left) {
  EXPECT_EQ(progress_text(0, 1000, 0), "0/1000 texts");
  EXPECT_EQ(progress_text(250, 1000, 2.0), "250/1000 texts, 125.0 texts/s, 0:06 left");
  EXPECT_EQ(progress_text(10, 4000, 5.0), "10/4000 texts, 2.0 texts/s, 33:15 left");
  EXPECT_EQ(progress_text(1, 10000, 1.0), "1/10000 texts, 1.0 texts/s, 2:46:39 left");
  EXPECT_EQ(progress_text(1000, 1000, 8.0), "1000/1000 texts, 125.0 texts/s, 0:08 in all");
  // A stream has no end to count down to.
  EXPECT_EQ(progress_text(0, progress_line::unknown, 0), "0 texts");
  EXPECT_EQ(progress_text(250, progress_line::unknown, 2.0), "250 texts, 125.0 texts/s");
}

// What a progress line wrote into a memory stream.
struct capture {
  char* buf = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&buf, &size);
  ~capture() {
    std::fclose(f);
    std::free(buf);
  }
  std::string text() {
    std::fflush(f);
    return std::string(buf, size);
  }
};

size_t drawings(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += c == '\r';
  return n;
}

TEST(rank_progress, draws_at_most_ten_times_a_second_and_ends_the_line) {
  capture out;
  double now = 100.0;
  {
    progress_line p(out.f, true, [&] { return now; });
    p.update(0, 50);
    for (size_t done = 1; done < 50; ++done) {
      now += 0.01;  // a text every hundredth of a second: 49 texts in 0.49 s
      p.update(done, 50);
    }
    EXPECT_EQ(drawings(out.text()), 5u);  // at the start, then after 0.1, 0.2, 0.3 and 0.4 s
    now += 0.01;
    p.update(50, 50);  // the end is drawn at once
    EXPECT_EQ(drawings(out.text()), 6u);
    p.finish();
  }
  const std::string s = out.text();
  EXPECT_EQ(drawings(s), 6u);
  EXPECT_EQ(s.substr(s.rfind('\r')), "\r50/50 texts, 100.0 texts/s, 0:01 in all\033[K\n");
}

TEST(rank_progress, messages_clear_the_line_and_it_comes_back) {
  capture out;
  double now = 0;
  progress_line p(out.f, true, [&] { return now; });
  p.update(0, 3);
  p.message("nerith-rank: gone.txt: No such file or directory");
  p.finish();
  EXPECT_EQ(out.text(),
            "\r0/3 texts\033[K\r\033[Knerith-rank: gone.txt: No such file or directory\n"
            "\r0/3 texts\033[K\n");
}

TEST(rank_progress, rows_written_aside_leave_the_redraw_to_the_clock) {
  capture out;
  double now = 0;
  progress_line p(out.f, true, [&] { return now; });
  p.update(0, 3);
  p.aside([&] { std::fputs("row 1\n", out.f); });
  p.update(1, 3);  // too soon: the line stays away
  p.aside([&] { std::fputs("row 2\n", out.f); });
  now = 0.5;
  p.update(2, 3);
  p.finish();
  EXPECT_EQ(out.text(), "\r0/3 texts\033[K\r\033[Krow 1\nrow 2\n\r2/3 texts, 4.0 texts/s, 0:00 left\033[K\n");
}

TEST(rank_progress, disabled_draws_nothing_but_messages) {
  capture out;
  {
    progress_line p(out.f, false, [] { return 0.0; });
    p.update(0, 3);
    p.update(3, 3);
    p.message("a message");
  }
  EXPECT_EQ(out.text(), "a message\n");
}

TEST(rank_progress, a_cut_short_run_is_drawn_where_it_stopped) {
  capture out;
  double now = 0;
  {
    progress_line p(out.f, true, [&] { return now; });
    p.update(0, 10);
    now = 0.05;
    p.update(4, 10);  // too soon to draw
  }                   // going out of scope is the finish
  EXPECT_EQ(out.text(), "\r0/10 texts\033[K\r4/10 texts, 80.0 texts/s, 0:00 left\033[K\n");
}

}  // namespace
