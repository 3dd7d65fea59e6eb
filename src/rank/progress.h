// The progress line of a long ranking on the terminal: texts done of the
// total, the rate and the time left, redrawn in place at most ten times a
// second; the last drawing ends with a line end.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace nerith::rankcli {

// The line itself (without the carriage return), for done of total texts
// after seconds; a total of progress_line::unknown shows the texts done and
// the rate only.
[[nodiscard]] std::string progress_text(size_t done, size_t total, double seconds);

class progress_line {
 public:
  using clock = std::function<double()>;  // seconds, from any fixed point
  // The total of a stream, whose end is not known.
  static constexpr size_t unknown = static_cast<size_t>(-1);
  // Draws on to only when enabled (a terminal and not --quiet).
  progress_line(std::FILE* to, bool enabled, clock now = steady_seconds);
  ~progress_line();
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;

  // The first call draws at once; later calls draw when a tenth of a second
  // has passed since the last drawing, or when done reaches total.
  void update(size_t done, size_t total);
  // Writes beside the line: it is cleared, write runs, and the line comes
  // back at its next drawing. For what goes to the same terminal, such as
  // rows on standard output when that is the terminal too.
  void aside(const std::function<void()>& write);
  // A message line on the line's stream, written aside.
  void message(const std::string& line);
  // The last drawing, ended with a line end; nothing when nothing was drawn.
  void finish();

  [[nodiscard]] static double steady_seconds();

 private:
  void draw();
  std::FILE* to_;
  bool enabled_;
  clock now_;
  double start_ = 0, last_ = 0;
  size_t done_ = 0, total_ = 0, shown_ = 0;  // shown_: done at the last drawing
  bool drawn_ = false, finished_ = false;
  bool cleared_ = false;  // drawn once, but cleared by aside() since
};

}  // namespace nerith::rankcli
