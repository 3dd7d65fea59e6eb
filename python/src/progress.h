// The console the module gives the library: silent, or a progress bar on
// Python's sys.stderr.
#pragma once

#include <nerith/nerith.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace nerith_py {

// The library's console for one fuzzybase. Everything meant for standard
// output (the opening report, the dots of a comparison) is dropped: a module
// prints nothing of its own accord. With a bar, each pass over a text draws
// one on sys.stderr (so that notebooks show it where they show stderr),
// redrawn at most ten times a second; its last drawing ends the line, and
// a notice (that the call waits for another run's lock) is a line there too;
// without a bar a notice is dropped like the rest. Questions are answered no. Calls may come from several threads at once,
// with or without the GIL held.
class bar_console final : public nerith::console {
 public:
  bar_console(bool bar, std::string label) : bar_(bar), label_(std::move(label)) {}

  void write(std::string_view bytes) override;
  void progress(int64_t pos, int64_t size, bool last) override;
  bool confirm(std::string_view prompt) override;
  void notice(std::string_view line) override;

 private:
  bool bar_;
  std::string label_;
  std::atomic<int64_t> last_draw_ns_{0};
};

// One drawing of the bar: a carriage return, the label, the bar and the share
// done (or the bytes read when the size is not known); a line end when last.
std::string bar_line(std::string_view label, int64_t pos, int64_t size, bool last);

}  // namespace nerith_py
