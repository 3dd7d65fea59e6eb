// The progress line drawn to a file: the bytes of every redraw, checked against
// the line as the formatted print lays it out.
#include "driver/feedback.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

// How a position is drawn: through thermometer itself, or through progress,
// the call a pass makes for every line it reads.
// A pass draws a block's lines in one call (progresslines).
enum class drawing { thermometer, progress, lines };

const char* name(drawing d) {
  return d == drawing::thermometer ? "thermometer" : d == drawing::progress ? "progress" : "lines";
}

void PrintTo(drawing d, std::ostream* os) { *os << name(d); }

// Runs the draws with standard output sent to a scratch file; returns the bytes.
std::string drawn(const std::vector<std::pair<int64_t, int64_t>>& calls, drawing how) {
  std::fflush(stdout);
  FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  int fd = fileno(f);
  int saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  static nerith::terminal term;  // one spinner over the whole run, as the tool has
  if (how == drawing::lines) {
    // Runs of rising positions of one text, of every length up to a few
    // hundred lines: some cross a change of percentage or a batch's end.
    size_t run = 1;
    for (size_t i = 0; i < calls.size();) {
      std::vector<int64_t> ends{calls[i].first};
      const int64_t size = calls[i].second;
      size_t j = i + 1;
      while (j < calls.size() && ends.size() < run && calls[j].second == size && calls[j].first > ends.back())
        ends.push_back(calls[j++].first);
      term.progresslines(ends.data(), ends.size(), size);
      i = j;
      run = run % 300 + 7;
    }
  }
  for (auto [pos, size] : calls) {
    if (how == drawing::thermometer)
      term.thermometer(pos, size);
    else if (how == drawing::progress)
      term.progress(pos, size, false);
  }
  term.flushprogress();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string out;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<char>(c));
  std::fclose(f);
  return out;
}

// One redraw as the formatted print makes it, the spinner showing spin.
std::string reference(int64_t pos, int64_t size, char spin) {
  if (size <= 0) return "";
  auto percent = static_cast<uint32_t>(pos * 100 / size);
  std::string s = "\r";
  for (uint32_t i = 0; i <= 20; ++i) s.push_back(static_cast<char>(i <= percent / 5 ? 0xDB : 0xB1));
  char tail[32];
  std::snprintf(tail, sizeof tail, " %3u%% ", percent);
  s += tail;
  s.push_back(spin);
  s.push_back('\b');
  return s;
}

class thermometer : public testing::TestWithParam<drawing> {};

// Draws to a file are gathered a batch at a time, and most of them differ
// from the one before in their spinner alone: these run past several
// batches, through every change of percentage.
TEST_P(thermometer, every_redraw_to_a_file_is_the_formatted_line) {
  std::vector<std::pair<int64_t, int64_t>> calls;
  for (int64_t size : {1, 3, 7, 100, 1000, 4242, 2147483647}) {
    for (int64_t k = 0; k <= 200; ++k) calls.emplace_back(size * k / 200, size);
  }
  // Every position of a text whose percentages do not fall on whole bytes,
  // forwards, then a few going back.
  for (int64_t pos = 0; pos <= 333; ++pos) calls.emplace_back(pos, 333);
  // Long runs of lines that show one percentage, past a batch.
  for (int64_t pos = 0; pos < 3000; ++pos) calls.emplace_back(pos, 3000000);
  for (int64_t pos : {332, 4, 3, 0, 333, 100}) calls.emplace_back(pos, 333);
  // A file that grew while it was read, and sizes that draw nothing.
  for (int64_t pos : {101, 999, 1000, 1234, 99999, 10000000}) calls.emplace_back(pos, 100);
  calls.emplace_back(5, 0);
  calls.emplace_back(5, -3);
  std::string out = drawn(calls, GetParam());
  ASSERT_GE(out.size(), 30u);
  // The spinner goes on from wherever earlier tests left it.
  const std::string scan = "/-\\|";
  size_t at = out.find('\b');
  ASSERT_NE(at, std::string::npos);
  size_t rot = scan.find(out[at - 1]);
  ASSERT_NE(rot, std::string::npos);
  std::string want;
  for (auto [pos, size] : calls) {
    if (size <= 0) continue;
    want += reference(pos, size, scan[rot]);
    rot = (rot + 1) % 4;
  }
  EXPECT_EQ(out, want);
}

INSTANTIATE_TEST_SUITE_P(draws, thermometer, testing::Values(drawing::thermometer, drawing::progress, drawing::lines),
                         [](const testing::TestParamInfo<drawing>& i) { return std::string(name(i.param)); });

}  // namespace
