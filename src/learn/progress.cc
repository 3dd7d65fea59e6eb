/*
 * Counts finished texts and bases and shows them on one terminal line. Worker threads share the
 * counts, the stream and the drawing state, so each public call that touches them holds mu_
 * throughout, and draw relies on its caller for that.
 */
#include "learn/progress.h"

#include <chrono>

namespace nerith::learncli {

namespace {
constexpr double redraw_interval = 0.1;
}

std::string progress_text(size_t texts_done, size_t texts, size_t bases_done, size_t bases) {
  return "Learning: " + std::to_string(texts_done) + "/" + std::to_string(texts) + " texts, " +
         std::to_string(bases_done) + "/" + std::to_string(bases) + (bases == 1 ? " base" : " bases") + " done";
}

double progress_line::steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

progress_line::progress_line(std::FILE* to, bool enabled, size_t texts, size_t bases, clock now)
    : to_(to), enabled_(enabled), texts_(texts), bases_(bases), now_(std::move(now)) {}

void progress_line::draw(bool force) {
  if (!enabled_) return;
  const double t = now_();
  // Drawn at 5.00, a call at 5.06 is skipped and one at 5.12 draws; the counts go up either way.
  if (!force && drawn_ && t - last_ < redraw_interval) return;
  last_ = t;
  drawn_ = true;
  std::fprintf(to_, "\r\x1b[K%s", progress_text(texts_done_, texts_, bases_done_, bases_).c_str());
  std::fflush(to_);
}

void progress_line::text_done() {
  std::lock_guard lock(mu_);
  ++texts_done_;
  draw(false);
}

void progress_line::base_done() {
  std::lock_guard lock(mu_);
  ++bases_done_;
  // The last base is drawn whatever the interval, so the full count shows.
  draw(bases_done_ == bases_);
}

void progress_line::message(const std::string& line) {
  std::lock_guard lock(mu_);
  std::fflush(stdout);
  if (enabled_ && drawn_) std::fputs("\r\x1b[K", to_);
  std::fprintf(to_, "%s\n", line.c_str());
  if (drawn_) draw(true);
  std::fflush(to_);
}

void progress_line::finish() {
  std::lock_guard lock(mu_);
  if (!enabled_) return;
  draw(true);
  std::fputc('\n', to_);
  std::fflush(to_);
  // Later messages are still printed, but no line is drawn after them.
  enabled_ = false;
}

}  // namespace nerith::learncli
