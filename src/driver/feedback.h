// Console feedback of the nerith command: its console bound to standard
// output, the usage text with its page break.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "nerith/nerith.h"

namespace nerith {

// The terminal (or whatever standard output is) as the core's console: text
// goes out as written; the progress line is the thermometer and its spinner,
// redrawn on a terminal at most every 50 ms (its last drawing always shown),
// drawn in the terminal's characters there and as code page 437 bytes
// elsewhere; a question is answered by one key.
class terminal final : public console {
 public:
  ~terminal() override;
  void write(std::string_view bytes) override;
  void notice(std::string_view line) override;
  void progress(int64_t pos, int64_t size, bool last) override;
  void progresslines(const int64_t* ends, size_t n, int64_t size) override;
  bool confirm(std::string_view prompt) override;

  // Redraws the progress line for a read position pos in a text of fsize bytes.
  void thermometer(int64_t pos, int64_t fsize, bool last = false);
  // Advances and draws the spinner.
  void scanrot();
  // Hands the progress lines drawn for a file or a pipe, which are gathered
  // and go out a batch at a time, to standard output, and waits until they
  // are there. Whatever else is written there, by the console or not, must
  // come after this.
  void flushprogress();

 private:
  bool duetodraw(bool last);
  // Sends the gathered lines on without waiting for them: a pass draws a
  // line per text line, tens of megabytes into a file for a long text, and
  // on a machine of several processors a thread of its own writes them
  // while the pass goes on. Nothing else writes to standard output while
  // that thread has lines to write (flushprogress waits for it).
  void sendprogress();
  void writelines();
  using batchbytes = std::pair<std::unique_ptr<char[]>, size_t>;
  std::thread writer_;
  std::mutex wm_;  // over what follows
  std::condition_variable wcv_;
  std::deque<batchbytes> sent_;                 // batches for the writer, in order
  std::vector<std::unique_ptr<char[]>> spare_;  // written batches, to be filled again
  bool writing_ = false;                        // the writer holds a batch
  bool endwriter_ = false;
  int async_ = 0;  // 1: the writer runs; -1: batches are written here; 0: not known yet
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
