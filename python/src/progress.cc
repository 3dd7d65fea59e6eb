/*
 * Shows progress as a text bar on sys.stderr and warns in Python when a wait lasts over a second.
 * Drawing goes from progress through bar_line to to_stderr, which takes the GIL itself, so the
 * calling thread need not hold it. A notice starts a warner thread, and settle cancels its wait
 * and joins it; the two share waiting_ under wmu_.
 */
#include "progress.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>

namespace nerith_py {

namespace py = pybind11;

namespace {

constexpr int kWidth = 30;
constexpr int64_t kRedrawNs = 100'000'000;  // ten drawings a second at most

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string bar_line(std::string_view label, int64_t pos, int64_t size, bool last) {
  std::string line = "\r";
  line += label;
  line += " |";
  if (size > 0 || last) {
    int64_t done = last ? size : std::min(pos, size);
    // With pos 50 of size 200, 50 * 30 / 200 gives 7 marks and 23 dashes, at 25%.
    int filled = size > 0 ? static_cast<int>(done * kWidth / size) : kWidth;
    int pct = size > 0 ? static_cast<int>(done * 100 / size) : 100;
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(kWidth - filled), '-');
    line += "| " + std::to_string(pct) + "%";
  } else {
    line.append(static_cast<size_t>(kWidth), '?');
    line += "| " + std::to_string(pos) + " bytes";
  }
  if (last) line += "\n";
  return line;
}

void bar_console::write(std::string_view) {}

bool bar_console::confirm(std::string_view) { return false; }

namespace {

// The library calls the console in the middle of its work: nothing may be
// thrown back into it, whatever sys.stderr does.
void to_stderr(const std::string& text, const char* what) {
  try {
    py::gil_scoped_acquire gil;
    // The inner try ends before gil does, so a Python error is handled and freed while the GIL is
    // held.
    try {
      py::object err = py::module_::import("sys").attr("stderr");
      if (!err.is_none()) {
        // A name that is not UTF-8 is shown escaped rather than refused.
        PyObject* o = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
        if (!o) throw py::error_already_set();
        err.attr("write")(py::reinterpret_steal<py::str>(o));
        err.attr("flush")();
      }
    } catch (py::error_already_set& e) {
      e.discard_as_unraisable(what);
    }
  } catch (...) {
  }
}

}  // namespace

void bar_console::progress(int64_t pos, int64_t size, bool last) {
  if (!bar_) return;
  int64_t now = now_ns();
  int64_t prev = last_draw_ns_.load(std::memory_order_relaxed);
  // prev is 0 until something is drawn, so the first and last drawings skip the time check;
  // another call 40 ms after a drawing is dropped.
  if (!last && prev != 0 && now - prev < kRedrawNs) return;
  last_draw_ns_.store(now, std::memory_order_relaxed);
  to_stderr(bar_line(label_, pos, size, last), "drawing nerith's progress bar");
}

void bar_console::notice(std::string_view line) {
  if (bar_) to_stderr(std::string(line) + "\n", "showing nerith's notice");
  std::lock_guard lk(wmu_);
  if (warner_.joinable()) return;  // once per opening
  waiting_ = true;
  warner_ = std::thread([this, msg = std::string(line)] {
    std::unique_lock lk(wmu_);
    if (wcv_.wait_for(lk, std::chrono::seconds(1), [&] { return !waiting_; })) return;
    // Waiting for the GIL with wmu_ held would deadlock with a thread that holds the GIL and
    // enters notice.
    lk.unlock();
    try {
      py::gil_scoped_acquire gil;
      try {
        py::object category = py::module_::import("nerith._errors").attr("WaitWarning");
        py::module_::import("warnings")
            .attr("warn")(py::str(msg + " (for more than a second now; timeout= bounds the wait)"), category);
      } catch (py::error_already_set& e) {
        e.discard_as_unraisable("warning that nerith waits for a lock");
      }
    } catch (...) {
    }
  });
}

// Call it without the GIL: the join waits for a warner that may need the GIL to finish.
void bar_console::settle() {
  {
    // Set under wmu_, so the change cannot slip between the warner's check of waiting_ and its
    // sleep.
    std::lock_guard lk(wmu_);
    waiting_ = false;
  }
  wcv_.notify_all();
  if (warner_.joinable()) warner_.join();
}

bar_console::~bar_console() {
  // Destroying a joinable std::thread ends the process, so settle must join it first.
  if (!warner_.joinable()) return;
  // The warner may be waiting for the GIL: let it have it.
  if (PyGILState_Check()) {
    py::gil_scoped_release nogil;
    settle();
  } else {
    settle();
  }
}

}  // namespace nerith_py
