// The progress line of nerith-learn, on a clock the test turns by hand:
// what it says, how often it is drawn, that a message comes on a line of
// its own, and that nothing is drawn when it is off.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "learn/progress.h"

namespace {

using nerith::learncli::progress_line;
using nerith::learncli::progress_text;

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

TEST(learn_progress, says_texts_and_bases_done) {
  EXPECT_EQ(progress_text(0, 12, 0, 3), "Learning: 0/12 texts, 0/3 bases done");
  EXPECT_EQ(progress_text(5, 5, 1, 1), "Learning: 5/5 texts, 1/1 base done");
}

TEST(learn_progress, drawn_at_most_ten_times_a_second_and_always_at_the_end) {
  capture c;
  double now = 0;
  progress_line p(c.f, true, 4, 2, [&] { return now; });
  p.text_done();  // the first drawing
  now = 0.05;
  p.text_done();  // too soon
  now = 0.2;
  p.text_done();  // drawn
  p.base_done();  // too soon, not the last base
  p.message("a line of its own");
  p.text_done();
  p.base_done();  // the last base: drawn whatever the time
  p.finish();
  const std::string clear = "\r\x1b[K";
  EXPECT_EQ(c.text(), clear + "Learning: 1/4 texts, 0/2 bases done" + clear + "Learning: 3/4 texts, 0/2 bases done" +
                          clear + "a line of its own\n" + clear + "Learning: 3/4 texts, 1/2 bases done" + clear +
                          "Learning: 4/4 texts, 2/2 bases done" + clear + "Learning: 4/4 texts, 2/2 bases done\n");
}

TEST(learn_progress, off_it_draws_nothing_but_messages) {
  capture c;
  progress_line p(c.f, false, 1, 1, [] { return 0.0; });
  p.text_done();
  p.message("said");
  p.base_done();
  p.finish();
  EXPECT_EQ(c.text(), "said\n");
}

}  // namespace
