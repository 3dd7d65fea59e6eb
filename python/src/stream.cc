#include "stream.h"

#include <pybind11/numpy.h>

#include <deque>
#include <mutex>
#include <optional>

#include "convert.h"

namespace nerith_py {

namespace {

// Thrown through the ranker when pulling from the caller's iterable raised:
// the Python error itself waits in the stream until the rows before it are out.
struct source_failed {};

// What a text's rows and blocks call it: a str or bytes id as its bytes,
// anything else as its str().
std::string id_name(py::handle id) {
  if (PyUnicode_Check(id.ptr()) || PyBytes_Check(id.ptr())) return text_bytes(id);
  return text_bytes(py::str(id));
}

py::str fsdecode(const std::string& s) {
  PyObject* o = PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

class row_stream {
 public:
  row_stream(stream_source src, py::object items, bool pairs, py::object failures)
      : src_(std::move(src)), pairs_(pairs), failures_(std::move(failures)) {
    if (PyUnicode_Check(items.ptr()) || PyBytes_Check(items.ptr()))
      throw py::type_error(pairs_ ? "items are (id, text) pairs, not one text"
                                  : "texts is a list of paths, not one path");
    if (!failures_.is_none() && !PyList_Check(failures_.ptr())) throw py::type_error("failures is a list or None");
    batched_ = PyList_Check(items.ptr()) || PyTuple_Check(items.ptr());
    it_ = py::iter(items);
    s_ = std::make_unique<nerith::rank_stream>(*src_.ranker, [this](nerith::text_item& t) { return pull(t); });
  }
  row_stream(const row_stream&) = delete;
  row_stream& operator=(const row_stream&) = delete;
  ~row_stream() { finish(); }

  py::object next() {
    std::unique_lock busy(busy_, std::try_to_lock);
    if (!busy) throw py::value_error("the rows are already being taken by another thread");
    if (at_ < pending_.size()) return pending_[at_++];
    nerith::rank_outcome o;
    py::object id;
    if (!next_outcome(o, id)) throw py::stop_iteration();
    pending_ = src_.dicts(o.rows);
    at_ = 0;
    if (pairs_) {
      for (py::handle d : pending_) d["text"] = id;
    }
    return pending_[at_++];
  }

  // Every row left, as columns in the order of the ranker's: text and base
  // as lists, rank and the numbers as numpy arrays (int64, float64). The
  // ranking runs to its end with the GIL let go (the texts still pulled
  // with it, a batch at a time from a list), and the columns are made
  // after: no hand-over of the GIL per text, which a busy thread beside
  // this one (a Dask worker's event loop) would make wait.
  py::dict columns(const std::vector<std::string>& names) {
    std::unique_lock busy(busy_, std::try_to_lock);
    if (!busy) throw py::value_error("the rows are already being taken by another thread");
    if (names.size() < 8) throw std::logic_error("the ranker names fewer columns than it fills");
    const bool collect = !failures_.is_none();
    // After text, base and rank: the values (figures, then measures), each
    // NaN where its totals are empty, and the tie mark.
    constexpr size_t failed_text = SIZE_MAX;
    std::vector<size_t> per_text;  // each text's number of rows, in order
    std::vector<nerith::rank_failure> failed;
    std::vector<std::string> labels;
    std::vector<int64_t> rank;
    std::vector<std::vector<double>> num(names.size());
    std::vector<bool> tie;
    bool source_broke = false;
    std::exception_ptr broke;
    if (s_) {
      py::gil_scoped_release nogil;
      try {
        nerith::rank_outcome o;
        while (s_->next(o)) {
          if (o.failure) {
            per_text.push_back(failed_text);
            failed.push_back(std::move(*o.failure));
            if (!collect) break;  // the first failure ends the run
            continue;
          }
          per_text.push_back(o.rows.size());
          for (size_t b = 0; b < o.rows.size(); ++b) {
            const nerith::rank_row& r = o.rows[b];
            if (labels.size() <= b) labels.push_back(r.base);
            rank.push_back(r.rank);
            tie.push_back(r.tie);
            size_t v = 0;
            for (size_t c = 3; c < names.size(); ++c) {
              if (names[c] == "tie") continue;
              num[c].push_back(r.is_empty(v) ? NAN : r.value(v));
              ++v;
            }
          }
        }
      } catch (const source_failed&) {
        source_broke = true;
      } catch (...) {
        broke = std::current_exception();
      }
    }
    finish();
    // One str per text (its id, or its path as pulled) and per base,
    // shared by their rows: fewer objects to make, and a frame that
    // pickles each name once.
    py::list text, base;
    std::vector<py::object> base_names;
    for (const std::string& l : labels) base_names.push_back(fsdecode(l));
    size_t f = 0;
    for (size_t rows : per_text) {
      py::object id = std::move(ids_.front());
      ids_.pop_front();
      if (rows == failed_text) {
        py::object e = src_.error(failed[f++], id);
        if (!collect) {
          PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
          throw py::error_already_set();
        }
        failures_.attr("append")(py::make_tuple(id, e));
        continue;
      }
      for (size_t b = 0; b < rows; ++b) {
        text.append(id);
        base.append(base_names[b]);
      }
    }
    if (broke) std::rethrow_exception(broke);
    if (source_broke) {
      source_error_->restore();
      source_error_.reset();
      throw py::error_already_set();
    }
    py::dict out;
    out[py::str(names[0])] = text;
    out[py::str(names[1])] = base;
    out[py::str(names[2])] = py::array_t<int64_t>(static_cast<py::ssize_t>(rank.size()), rank.data());
    for (size_t c = 3; c < names.size(); ++c) {
      if (names[c] == "tie") {
        py::array_t<bool> a(static_cast<py::ssize_t>(tie.size()));
        bool* d = a.mutable_data();
        for (size_t i = 0; i < tie.size(); ++i) d[i] = tie[i];
        out[py::str(names[c])] = a;
      } else {
        out[py::str(names[c])] = py::array_t<double>(static_cast<py::ssize_t>(num[c].size()), num[c].data());
      }
    }
    return out;
  }

  // The next text's outcome and id, a failure raised or collected on the
  // way; false at the end.
  bool next_outcome(nerith::rank_outcome& o, py::object& id) {
    for (;;) {
      if (!s_) return false;
      bool got = false;
      try {
        py::gil_scoped_release nogil;
        got = s_->next(o);
      } catch (const source_failed&) {
        finish();
        source_error_->restore();
        source_error_.reset();
        throw py::error_already_set();
      } catch (...) {
        finish();
        throw;
      }
      if (!got) {
        finish();
        return false;
      }
      id = std::move(ids_.front());
      ids_.pop_front();
      if (o.failure) {
        py::object e = src_.error(*o.failure, id);
        if (failures_.is_none()) {
          finish();
          PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
          throw py::error_already_set();
        }
        failures_.attr("append")(py::make_tuple(id, e));
        continue;
      }
      return true;
    }
  }

  // Stops the ranking and lets the bases go (when the Ranker is closed too).
  void finish() {
    if (s_) {
      py::gil_scoped_release nogil;
      s_.reset();
    }
    src_.ranker.reset();
    src_.keep.reset();
  }

  void close() {
    std::unique_lock busy(busy_, std::try_to_lock);
    if (!busy) throw py::value_error("the rows are being taken by another thread");
    finish();
    pending_ = py::list();
    at_ = 0;
  }

 private:
  // Called by the ranker on this thread, the GIL released around it.
  bool pull(nerith::text_item& t) {
    if (ahead_.empty() && !ended_) fill();
    if (!ahead_.empty()) {
      t = std::move(ahead_.front());
      ahead_.pop_front();
      return true;
    }
    if (source_error_) throw source_failed{};
    return false;
  }

  // Takes the next texts from the iterable, the GIL held once for them: a
  // few from a list or tuple, which never blocks; one at a time from any
  // other iterable, which may (a generator reading a pipe).
  void fill() {
    py::gil_scoped_acquire gil;
    size_t bytes = 0;
    try {
      for (size_t k = 0; k < (batched_ ? batch_texts : 1) && bytes < batch_bytes; ++k) {
        PyObject* raw = PyIter_Next(it_.ptr());
        if (!raw) {
          if (PyErr_Occurred()) throw py::error_already_set();
          ended_ = true;
          return;
        }
        py::object item = py::reinterpret_steal<py::object>(raw);
        nerith::text_item t;
        if (pairs_) {
          if (PyUnicode_Check(raw) || PyBytes_Check(raw) || !PySequence_Check(raw) || py::len(item) != 2)
            throw py::type_error(std::string("an item is an (id, text) pair, not ") + Py_TYPE(raw)->tp_name);
          py::object id = item[py::int_(0)];
          t.bytes = text_bytes(item[py::int_(1)]);
          t.name = id_name(id);
          ids_.push_back(std::move(id));
        } else {
          t.name = fspath(item);
          t.is_path = true;
          ids_.push_back(fsdecode(t.name));
        }
        bytes += t.name.size() + t.bytes.size();
        ahead_.push_back(std::move(t));
      }
      return;
    } catch (py::error_already_set& e) {
      source_error_.emplace(std::move(e));
    } catch (const py::builtin_exception& e) {
      e.set_error();
      source_error_.emplace();
    }
    ended_ = true;  // the texts taken before the error go first
  }

  // At most this many texts, or about this many bytes, taken ahead.
  static constexpr size_t batch_texts = 64;
  static constexpr size_t batch_bytes = size_t{1} << 20;

  stream_source src_;
  bool pairs_;
  py::object failures_;
  py::iterator it_;
  std::deque<py::object> ids_;  // of the texts pulled and not yet handed out
  std::deque<nerith::text_item> ahead_;  // pulled from the iterable, not yet by the ranker
  bool batched_ = false;                 // the iterable is a list or tuple
  bool ended_ = false;                   // the iterable is spent, or raised
  std::unique_ptr<nerith::rank_stream> s_;
  py::list pending_;  // the rows of the last text, handed out one by one
  size_t at_ = 0;
  std::optional<py::error_already_set> source_error_;
  std::mutex busy_;
};

}  // namespace

py::object make_stream(stream_source src, py::object items, bool pairs, py::object failures) {
  return py::cast(std::make_unique<row_stream>(std::move(src), std::move(items), pairs, std::move(failures)));
}

py::dict rank_columns(stream_source src, const std::vector<std::string>& names, py::object items, bool pairs,
                      py::object failures) {
  row_stream s(std::move(src), std::move(items), pairs, std::move(failures));
  return s.columns(names);
}

void bind_stream(py::module_& m) {
  py::class_<row_stream>(m, "RankStream", R"doc(The rows of a ranking, as each text's rows are ready.

An iterator of dicts, those of rank(), in the order of the texts; the texts
are taken from the iterable given only as the ranking has room for them, so
memory does not grow with their number. A text that fails raises
nerith.Error when its rows would have come (unless failures is a list, which
gets it). close() stops the ranking; so does the end of the rows.)doc")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &row_stream::next)
      .def("close", &row_stream::close, "Stops the ranking; the rows not taken are dropped.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](row_stream& s, py::object, py::object, py::object) {
        s.close();
        return false;
      });
}

}  // namespace nerith_py
