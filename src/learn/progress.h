// The progress line of nerith-learn on a terminal: texts learnt of the
// total and bases done, redrawn in place at most ten times a second from
// any thread; the last drawing ends with a line end.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace nerith::learncli {

// The line itself, without the carriage return.
[[nodiscard]] std::string progress_text(size_t texts_done, size_t texts, size_t bases_done, size_t bases);

class progress_line {
 public:
  using clock = std::function<double()>;  // seconds, from any fixed point
  progress_line(std::FILE* to, bool enabled, size_t texts, size_t bases, clock now = steady_seconds);
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;

  void text_done();
  void base_done();
  // A line of its own on the same stream; the progress line comes back after it.
  void message(const std::string& line);
  // The last drawing, ended with a line end; nothing when disabled.
  void finish();

  [[nodiscard]] static double steady_seconds();

 private:
  void draw(bool force);  // with mu_ held
  std::FILE* to_;
  bool enabled_;
  size_t texts_, bases_, texts_done_ = 0, bases_done_ = 0;
  clock now_;
  double last_ = -1;
  bool drawn_ = false;
  std::mutex mu_;
};

}  // namespace nerith::learncli
