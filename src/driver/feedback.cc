#include "driver/feedback.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <system_error>

#include "platform/console.h"
#include "platform/cpus.h"

namespace nerith {

namespace {

const char scan[] = "/-\\|";

}  // namespace

void terminal::write(std::string_view bytes) {
  flushprogress();
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void terminal::notice(std::string_view line) {
  flushprogress();
  console::notice(line);
}

terminal::~terminal() {
  flushprogress();
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> l(wm_);
      endwriter_ = true;
    }
    wcv_.notify_all();
    writer_.join();
  }
}

void terminal::flushprogress() {
  if (async_ <= 0) {
    if (pended_ == 0) return;
    std::fwrite(pending_.get(), 1, pended_, stdout);
    pended_ = 0;
    return;
  }
  if (pended_ > 0) sendprogress();
  std::unique_lock<std::mutex> l(wm_);
  wcv_.wait(l, [this] { return sent_.empty() && !writing_; });
}

void terminal::sendprogress() {
  if (async_ == 0) {
    // A thread of its own only pays where another processor runs it.
    async_ = -1;
    if (!outtty() && usablecpus() > 1) {
      try {
        writer_ = std::thread([this] { writelines(); });
        async_ = 1;
      } catch (const std::system_error&) {
        // No thread to be had: the lines are written here, as they would be
        // on one processor.
      }
    }
  }
  if (async_ < 0) {
    flushprogress();
    return;
  }
  std::unique_ptr<char[]> next;
  {
    std::unique_lock<std::mutex> l(wm_);
    // A writer far behind (a slow pipe) holds the pass back rather than
    // letting the batches pile up.
    constexpr size_t mostsent = 64;
    wcv_.wait(l, [this] { return sent_.size() < mostsent; });
    sent_.emplace_back(std::move(pending_), pended_);
    if (!spare_.empty()) {
      next = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  wcv_.notify_all();
  pending_ = next ? std::move(next) : std::make_unique<char[]>(batch);
  pended_ = 0;
}

void terminal::writelines() {
  std::unique_lock<std::mutex> l(wm_);
  for (;;) {
    wcv_.wait(l, [this] { return endwriter_ || !sent_.empty(); });
    if (sent_.empty()) return;
    batchbytes b = std::move(sent_.front());
    sent_.pop_front();
    writing_ = true;
    l.unlock();
    std::fwrite(b.first.get(), 1, b.second, stdout);
    l.lock();
    writing_ = false;
    spare_.push_back(std::move(b.first));
    wcv_.notify_all();
  }
}

void terminal::progress(int64_t pos, int64_t size, bool last) {
  // A pass draws a line per text line read; to a file or a pipe the line
  // mostly differs from the one before in its spinner alone, and is made
  // here at once, as thermometer would make it.
  if (gathering_ && !last && size == spanof_ && pos >= spanfrom_ && pos < spanto_) {
    rotpos_ = (rotpos_ + 1) & 3;
    drawn_[28] = scan[rotpos_];
    std::memcpy(pending_.get() + pended_, drawn_, sizeof drawn_);
    pended_ += sizeof drawn_;
    if (pended_ + sizeof drawn_ > batch) sendprogress();
    return;
  }
  thermometer(pos, size, last);
}

void terminal::progresslines(const int64_t* ends, size_t n, int64_t size) {
  size_t i = 0;
  while (i < n) {
    if (gathering_ && size == spanof_) {
      // The lines whose percentage is the one drawn last differ in their
      // spinner alone: the four lines of its turn are laid out once, and
      // copied a line at a time.
      size_t j = i;
      while (j < n && ends[j] >= spanfrom_ && ends[j] < spanto_) ++j;
      if (j > i) {
        // The next four lines, one turn of the spinner; every four lines
        // after them are the same bytes again.
        constexpr size_t line = sizeof drawn_;
        char turn[4 * line];
        for (int r = 0; r < 4; ++r) {
          std::memcpy(turn + r * line, drawn_, line);
          turn[r * line + 28] = scan[(rotpos_ + 1 + r) & 3];
        }
        const size_t lines = j - i;
        size_t done = 0;
        while (done < lines) {
          // Whole turns while the batch has room for them, then line by line
          // up to the batch's end, as a line at a time would fill it.
          const size_t k = std::min(lines - done, (batch - pended_) / line);
          char* to = pending_.get() + pended_;
          size_t t = 0;
          for (; t + 4 <= k; t += 4) std::memcpy(to + t * line, turn, 4 * line);
          for (; t < k; ++t) std::memcpy(to + t * line, turn + (t & 3) * line, line);
          // The turn starts where the lines done leave it.
          if (k % 4 != 0) {
            char again[4 * line];
            std::memcpy(again, turn + (k % 4) * line, (4 - k % 4) * line);
            std::memcpy(again + (4 - k % 4) * line, turn, (k % 4) * line);
            std::memcpy(turn, again, sizeof turn);
          }
          pended_ += k * line;
          done += k;
          if (pended_ + line > batch) sendprogress();
        }
        rotpos_ = static_cast<int>((static_cast<size_t>(rotpos_) + lines) & 3);
        drawn_[28] = scan[rotpos_];
        i = j;
        continue;
      }
    }
    thermometer(ends[i], size, false);
    ++i;
  }
}

bool terminal::confirm(std::string_view prompt) {
  write(prompt);
  const int key = readkey();
  return key == 'Y' || key == 'y';
}

// On a terminal a redraw per line would be more than anyone can read and would
// cost more than the work it shows.
bool terminal::duetodraw(bool last) {
  if (!outtty() || last) return true;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  int64_t now = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  if (now < next_) return false;
  next_ = now + 50;
  return true;
}

void more() {
  std::fputs("[MORE]\r", stdout);
  (void)readkey();
  std::fputs("      \r", stdout);
}

[[noreturn]] void helpscreen() {
  static const char* const first[] = {
      "Usage:",
      "",
      "NERITH cmd {cmd_options}",
      "",
      "where cmd:  N  - New FuzzyBase",
      "            S  - Sort Fuzzybase",
      "            P  - Purge Deleted Words from FuzzyBase",
      "            G  - Generate Fuzzy Set comparison of a text file",
      "            A  - Append words to Fuzzy Base",
      "            Q  - Querry sets comparison results",
      "            D  - Delete unused words less than a certain freq.",
      "            O  - Output the fuzzybase as sdf file",
      "",
  };
  static const char* const second[] = {
      "Command Syntax:",
      "",
      "NEW FZB     nerith  N  fuzzybasename",
      "SORT:       nerith  S  fuzzybasename",
      "PURGE:      nerith  P  fuzzybasename",
      "SORT&PURGE: nerith  SP fuzzybasename",
      "GENERATE:   nerith  G  fuzzybasename texttocompare comparison_out",
      "and PURGE:  nerith  GP fuzzybasename texttocompare comparison_out",
      "APPEND:     nerith  A  fuzzybasename textfile",
      "and SORT:   nerith  AS fuzzybasename textfile",
      "DELETE:     nerith  D  fuzzybasename percentage",
      "and PURGE:  nerith  DP fuzzybasename percentage",
      "OUTPUT:     nerith  O  fuzzybasenme sdfname",
      "",
  };
  for (const char* line : first) std::puts(line);
  more();
  for (const char* line : second) std::puts(line);
  // Nothing more to say: the code alone ends the run.
  throw error(1, "", 0, error::stream::out);
}

void terminal::scanrot() {
  flushprogress();
  rotpos_ = (rotpos_ + 1) % 4;
  std::fputc(scan[rotpos_], stdout);
  std::fputc('\b', stdout);
}

// Kept apart from progress, whose line made at once then costs no more than
// its own few instructions.
[[gnu::noinline]] void terminal::thermometer(int64_t pos, int64_t fsize, bool last) {
  if (fsize <= 0) return;
  if (!duetodraw(last)) return;
  // The percentage changes a hundred times in a pass of a million lines: the
  // positions where it stays the same are worked out when it changes, and a
  // division per line is spared.
  if (fsize != spanof_ || pos < spanfrom_ || pos >= spanto_) {
    spanof_ = fsize;
    spanpercent_ = static_cast<uint32_t>(pos * 100 / fsize);
    // The first positions with this percentage and with the next: the
    // smallest pos with pos * 100 >= p * fsize.
    auto first = [fsize](int64_t p) { return (p * fsize + 99) / 100; };
    spanfrom_ = pos < 0 ? pos : first(spanpercent_);
    spanto_ = pos < 0 ? pos + 1 : first(int64_t{spanpercent_} + 1);
  }
  uint32_t percent = spanpercent_;
  uint32_t a = percent / 5;
  if (outtty() || percent > 999) {
    gathering_ = false;
    flushprogress();
    std::fputc('\r', stdout);
    for (uint32_t i = 0; i <= 20; ++i) putglyph(i <= a ? 0xDB : 0xB1);
    std::printf(" %3u%% ", percent);
    scanrot();
    return;
  }
  // A file or a pipe gets a line per text line read: the bytes are laid out
  // by hand and go to the buffer in one write, a formatted print per line
  // being a good part of the pass. From one line to the next mostly the
  // spinner alone changes, so the rest is laid out when the percentage does.
  char* line = drawn_;
  if (percent != drawnpercent_) {
    drawnpercent_ = percent;
    line[0] = '\r';
    for (uint32_t i = 0; i <= 20; ++i) line[1 + i] = static_cast<char>(i <= a ? 0xDB : 0xB1);
    line[22] = ' ';
    line[23] = percent >= 100 ? static_cast<char>('0' + percent / 100) : ' ';
    line[24] = percent >= 10 ? static_cast<char>('0' + percent / 10 % 10) : ' ';
    line[25] = static_cast<char>('0' + percent % 10);
    line[26] = '%';
    line[27] = ' ';
    line[29] = '\b';
  }
  rotpos_ = (rotpos_ + 1) % 4;
  line[28] = scan[rotpos_];
  // A line a call through the standard library costs more than the line;
  // gathered, a batch is one call.
  if (!pending_) pending_ = std::make_unique<char[]>(batch);
  std::memcpy(pending_.get() + pended_, line, sizeof drawn_);
  pended_ += sizeof drawn_;
  if (last)
    flushprogress();
  else if (pended_ + sizeof drawn_ > batch)
    sendprogress();
  gathering_ = true;
}

}  // namespace nerith
