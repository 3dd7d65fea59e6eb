// Console feedback of the nerith command: its console bound to standard
// output, the usage text with its page break.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <string_view>

#include "nerith/nerith.h"

namespace nerith {

// The terminal (or whatever standard output is) as the core's console: text
// goes out as written; the progress line is the thermometer and its spinner,
// redrawn on a terminal at most every 50 ms (its last drawing always shown),
// drawn in the terminal's characters there and as code page 437 bytes
// elsewhere; a question is answered by one key.
class terminal final : public console {
 public:
  ~terminal() override { flushprogress(); }
  void write(std::string_view bytes) override;
  void notice(std::string_view line) override;
  void progress(int64_t pos, int64_t size, bool last) override;
  bool confirm(std::string_view prompt) override;

  // Redraws the progress line for a read position pos in a text of fsize bytes.
  void thermometer(int64_t pos, int64_t fsize, bool last = false);
  // Advances and draws the spinner.
  void scanrot();
  // Hands the progress lines drawn for a file or a pipe, which are gathered
  // and go out a batch at a time, to standard output. Whatever else is
  // written there, by the console or not, must come after this.
  void flushprogress();

 private:
  bool duetodraw(bool last);
  int rotpos_ = 0;
  int64_t next_ = 0;  // when a terminal may see the next redraw, in ms
  // The line last drawn to a file or a pipe, for the percentage it shows.
  char drawn_[30] = {};
  // Progress lines not handed to standard output yet: up to a batch.
  static constexpr size_t batch = 16384;
  std::unique_ptr<char[]> pending_;
  size_t pended_ = 0;
  uint32_t drawnpercent_ = ~uint32_t{0};
  // The last line went to the batch, and drawn_ shows spanpercent_.
  bool gathering_ = false;
  // The positions [spanfrom_, spanto_) of a text of spanof_ bytes show
  // spanpercent_.
  int64_t spanof_ = 0, spanfrom_ = 0, spanto_ = 0;
  uint32_t spanpercent_ = 0;
};

// Prints the usage text and ends the run with exit code 1.
[[noreturn]] void helpscreen();

// Page break: a prompt, one key, the prompt blanked out.
void more();

}  // namespace nerith
