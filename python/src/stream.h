// Rows as they are ready: the iterator rank(..., stream=True) and
// rank_texts() return, pulling the texts from the caller's iterable only as
// the ranker's window has room.
#pragma once

#include <pybind11/pybind11.h>

#include <nerith/rank.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nerith_py {

namespace py = pybind11;

// What a stream needs of the Ranker it comes from: the ranker, kept open
// while the stream lives (even past the Ranker's close()), and how its rows
// and failures become Python objects.
struct stream_source {
  std::shared_ptr<const nerith::ranker> ranker;
  std::shared_ptr<void> keep;  // anything else the ranker relies on (its console)
  std::function<py::list(const std::vector<nerith::rank_row>&)> dicts;
  // The nerith.Error of a failure, its filename the given object.
  std::function<py::object(const nerith::rank_failure&, py::object filename)> error;
};

// items: text paths (pairs false) or (id, text) pairs; failures: None or a
// list that gets (id, nerith.Error) for each text that fails.
py::object make_stream(stream_source src, py::object items, bool pairs, py::object failures);

// The same rows as columns (names: the ranker's), taken at once: text and
// base as lists, rank and the numbers as numpy arrays; for building a frame.
py::dict rank_columns(stream_source src, const std::vector<std::string>& names, py::object items, bool pairs,
                      py::object failures);

// Adds the iterator's class to m.
void bind_stream(py::module_& m);

}  // namespace nerith_py
