// The console the module gives the library: silent, or a progress bar on
// Python's sys.stderr.
#pragma once

#include <nerith/nerith.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace nerith_py {

// The library's console for one fuzzybase. Everything meant for standard
// output (the opening report, the dots of a comparison) is dropped: a module
// prints nothing of its own accord. With a bar, each pass over a text draws
// one on sys.stderr (so that notebooks show it where they show stderr),
// redrawn at most ten times a second; its last drawing ends the line, and
// a notice (that the call waits for another run's lock) is a line there too;
// without a bar a notice is dropped like the rest. Either way, a wait that
// lasts more than a second is told once by a nerith.WaitWarning, issued
// while it still waits. Questions are answered no. Calls may come from several threads at once,
// with or without the GIL held.
class bar_console final : public nerith::console {
 public:
  bar_console(bool bar, std::string label) : bar_(bar), label_(std::move(label)) {}

  void write(std::string_view bytes) override;
  void progress(int64_t pos, int64_t size, bool last) override;
  bool confirm(std::string_view prompt) override;
  void notice(std::string_view line) override;
  // The opening is over: no warning comes after this. Called after every
  // opening, with the GIL released (the warning takes it).
  void settle();
  ~bar_console() override;

 private:
  std::mutex wmu_;
  std::condition_variable wcv_;
  bool waiting_ = false;
  std::thread warner_;

  bool bar_;
  std::string label_;
  std::atomic<int64_t> last_draw_ns_{0};
};

// One drawing of the bar: a carriage return, the label, the bar and the share
// done (or the bytes read when the size is not known); a line end when last.
std::string bar_line(std::string_view label, int64_t pos, int64_t size, bool last);

}  // namespace nerith_py
