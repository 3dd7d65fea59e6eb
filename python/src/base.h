// nerith.Fuzzybase: one open fuzzybase, shared safely between Python threads.
#pragma once

#include <pybind11/pybind11.h>

#include <nerith/nerith.h>

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "progress.h"

namespace nerith_py {

namespace py = pybind11;

// One fuzzybase opened from Python. Every call converts its arguments with
// the GIL held, then releases the GIL for the library's work. A read-only
// base takes a shared lock for its work, so threads compare with it at once;
// a read-write base, and closing either kind, take it exclusively, so that
// no call finds the base closed or changed under it.
class base {
 public:
  static std::unique_ptr<base> create(const std::string& path, const std::array<std::string, 4>& description,
                                      bool progress);
  static std::unique_ptr<base> open(const std::string& path, bool readonly, bool progress, double timeout = -1);

  base(std::unique_ptr<bar_console> out, std::string path);
  base(const base&) = delete;
  base& operator=(const base&) = delete;
  ~base();

  // The library's fuzzybase under the lock its use needs; throws ValueError
  // when closed. f runs with the GIL released.
  template <class F>
  auto reading(F&& f) const;
  template <class F>
  auto writing(F&& f);

  void close();
  [[nodiscard]] bool closed() const;
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] bool readonly() const { return readonly_; }
  // The console the base was opened with: its bar, when one was asked for.
  [[nodiscard]] nerith::console& out() const { return *out_; }

 private:
  std::unique_ptr<bar_console> out_;  // first: the fuzzybase writes to it until it is gone
  std::optional<nerith::fuzzybase> fb_;
  std::string path_;
  bool readonly_ = true;
  mutable std::shared_mutex mu_;

  void set(nerith::fuzzybase fb);
};

template <class F>
auto base::reading(F&& f) const {
  py::gil_scoped_release nogil;
  if (readonly_) {
    std::shared_lock lock(mu_);
    if (!fb_) throw py::value_error("operation on a closed fuzzybase");
    return f(static_cast<const nerith::fuzzybase&>(*fb_));
  }
  std::unique_lock lock(mu_);
  if (!fb_) throw py::value_error("operation on a closed fuzzybase");
  return f(static_cast<const nerith::fuzzybase&>(*fb_));
}

template <class F>
auto base::writing(F&& f) {
  py::gil_scoped_release nogil;
  std::unique_lock lock(mu_);
  if (!fb_) throw py::value_error("operation on a closed fuzzybase");
  try {
    return f(*fb_);
  } catch (...) {
    // A sort or purge that failed leaves the library's base closed: so is
    // this one then, and closed says so.
    if (fb_->closed()) fb_.reset();
    throw;
  }
}

// Adds the class Fuzzybase and the functions create() and open() to m.
void bind_base(py::module_& m);

}  // namespace nerith_py
