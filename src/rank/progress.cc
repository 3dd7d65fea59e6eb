/*
 * Keeps a line of progress up to date on a stream. update stores the counts and redraws at most
 * about every redraw_interval seconds, except for the first drawing and a finished count. aside
 * wipes the line so that other output can be written, and finish, which the destructor also calls,
 * leaves the last state standing.
 */
#include "rank/progress.h"

#include <chrono>
#include <cmath>

namespace nerith::rankcli {

namespace {

constexpr double redraw_interval = 0.1;

std::string clock_text(double seconds) {
  // Rounded before it is split, so 59.6 gives 1:00 and not 0:60.
  const auto s = static_cast<long long>(std::llround(seconds));
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

}  // namespace

std::string progress_text(size_t done, size_t total, double seconds) {
  char buf[128];
  std::string line;
  if (total == progress_line::unknown) {
    std::snprintf(buf, sizeof buf, "%zu texts", done);
    line = buf;
    if (done > 0 && seconds > 0) {
      std::snprintf(buf, sizeof buf, ", %.1f texts/s", static_cast<double>(done) / seconds);
      line += buf;
    }
    return line;
  }
  std::snprintf(buf, sizeof buf, "%zu/%zu texts", done, total);
  line = buf;
  // Without a text done or time passed there is no rate to divide by. 30 of 120 in 10 seconds is
  // 3.0 texts/s, and the 90 left take 0:30.
  if (done > 0 && seconds > 0) {
    const double rate = static_cast<double>(done) / seconds;
    std::snprintf(buf, sizeof buf, ", %.1f texts/s", rate);
    line += buf;
    line += done >= total ? ", " + clock_text(seconds) + " in all"
                          : ", " + clock_text(static_cast<double>(total - done) / rate) + " left";
  }
  return line;
}

double progress_line::steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

progress_line::progress_line(std::FILE* to, bool enabled, clock now)
    : to_(to), enabled_(enabled), now_(std::move(now)) {
  if (enabled_) start_ = now_();
}

progress_line::~progress_line() { finish(); }

void progress_line::draw() {
  last_ = now_();
  // The line is cleared to its end, so a shorter drawing leaves nothing behind.
  std::fprintf(to_, "\r%s\033[K", progress_text(done_, total_, last_ - start_).c_str());
  std::fflush(to_);
  drawn_ = true;
  cleared_ = false;
  shown_ = done_;
}

void progress_line::update(size_t done, size_t total) {
  if (!enabled_ || finished_) return;
  // Stored even when nothing is drawn, so that finish can show the last counts.
  done_ = done;
  total_ = total;
  if (!drawn_ || done >= total || now_() - last_ >= redraw_interval) draw();
}

void progress_line::aside(const std::function<void()>& write) {
  if (enabled_ && drawn_ && !finished_ && !cleared_) {
    std::fputs("\r\033[K", to_);
    std::fflush(to_);
    // Stays set until the next draw, which spares a second wipe and makes finish draw the line
    // again.
    cleared_ = true;
  }
  write();
}

void progress_line::message(const std::string& line) {
  aside([&] {
    std::fputs(line.c_str(), to_);
    std::fputc('\n', to_);
    std::fflush(to_);
  });
}

void progress_line::finish() {
  if (!enabled_ || finished_) return;
  finished_ = true;
  // With nothing drawn, no empty line is left behind.
  if (!drawn_) return;
  if (shown_ != done_ || cleared_) draw();
  std::fputc('\n', to_);
  std::fflush(to_);
}

}  // namespace nerith::rankcli
