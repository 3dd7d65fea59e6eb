/*
 * Turns Python arguments into plain C++ values, runs the nerith ranker on them with the GIL
 * released, then builds dicts and exceptions from what comes back. A ranker_handle owns the opened
 * ranker behind a shared lock: calls go through use(), streams take their own reference through
 * source(), and close() drops the handle's. Ranking files into a list gathers C++ vectors first
 * and converts them at the end; streams, (id, text) pairs and the column form go through the row
 * stream instead. Conversions sit before or after use(), not in the functions given to it, because
 * those run without the GIL.
 */
#include "rank.h"

#include <nerith/rank.h>

#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "convert.h"
#include "errors.h"
#include "progress.h"
#include "stream.h"

namespace nerith_py {

namespace {

namespace py = pybind11;

// Decodes with Python's filesystem encoding and its error handler, as os.fsdecode() does, so a
// path that is not valid in that encoding can still be turned back into the same bytes where the
// handler is surrogateescape. Needs the GIL. The C call returns a new reference, which is taken
// over without another increment; null means a Python error is already set, and it is rethrown as
// it stands.
py::str fsdecode(const std::string& s) {
  PyObject* o = PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

std::vector<std::string> paths(py::handle seq, const char* what) {
  // A str is itself iterable, so without this check "abc" would be taken as the three paths "a",
  // "b" and "c"; bytes would give integers.
  if (PyUnicode_Check(seq.ptr()) || PyBytes_Check(seq.ptr())) {
    throw py::type_error(std::string(what) + " is a list of paths, not one path");
  }
  std::vector<std::string> out;
  // Any other iterable will do, a generator included; it is consumed here, once. An element that
  // fspath() refuses ends the whole conversion.
  for (py::handle p : py::iter(seq)) out.push_back(fspath(p));
  return out;
}

// The bases: a list of names, or a mapping of labels to names.
struct base_list {
  std::vector<std::string> paths;
  std::vector<std::string> labels;                                     // empty: the default labels
  // Deliberately implicit: a plain vector of names converts to a base_list with no labels where a
  // ranker_handle is constructed.
  base_list(std::vector<std::string> p = {}) : paths(std::move(p)) {}  // NOLINT: names alone
};

// Tells a mapping of labels from a list of names, and keeps the two vectors in step: labels is
// either empty or as long as paths, with labels[i] belonging to paths[i].
base_list bases_of(py::handle bases) {
  base_list out;
  // PyMapping_Check alone is not enough, since it also holds for lists, tuples and str, which
  // support slicing. A dict passes it and fails PySequence_Check, so it reaches the loop below; a
  // str or bytes goes to paths(), which refuses it with a message about bases.
  if (!PyMapping_Check(bases.ptr()) || PyUnicode_Check(bases.ptr()) || PyBytes_Check(bases.ptr()) ||
      PySequence_Check(bases.ptr())) {
    out.paths = paths(bases, "bases");
    return out;
  }
  // Iterating a mapping gives its keys, in insertion order for a dict, and that order becomes the
  // order of the bases. For {"en": "a", "de": "b"} the labels are en, de and the paths a, b.
  for (py::handle label : py::iter(bases)) {
    if (!PyUnicode_Check(label.ptr())) throw py::type_error("a label of bases is a str");
    out.labels.push_back(label.cast<std::string>());
    out.paths.push_back(fspath(bases[label]));
  }
  return out;
}

// The figure or measure named by `by`; empty for None (the default order).
std::string by_name(py::handle by) {
  if (by.is_none()) return {};
  if (!PyUnicode_Check(by.ptr())) throw py::type_error("by is the name of a figure or measure (a str) or None");
  std::string name = by.cast<std::string>();
  // The empty string already stands for None in what this returns, so an empty name from the
  // caller is refused rather than silently taken as the default order.
  if (name.empty()) throw py::value_error("by is the name of a figure or measure, not empty");
  return name;
}

// As many workers as nerith-rank takes at most.
constexpr long long kMaxJobs = 1024;

unsigned jobs_count(py::handle jobs) {
  // bool is a subclass of int in Python, so True would otherwise pass as one worker.
  if (PyBool_Check(jobs.ptr()) || !PyLong_Check(jobs.ptr())) throw py::type_error("jobs is an int");
  const long long n = PyLong_AsLongLong(jobs.ptr());
  // PyLong_AsLongLong returns -1 both for the number -1 and for an overflow; only the latter
  // leaves an error set. That OverflowError is cleared so that 2**70 gives the same ValueError as
  // 1025, while a real -1 falls through to the range check.
  if (n == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    throw py::value_error("jobs is 0 (one per core) or a number of threads up to 1024");
  }
  if (n < 0 || n > kMaxJobs) throw py::value_error("jobs is 0 (one per core) or a number of threads up to 1024");
  return static_cast<unsigned>(n);
}

// One Ranker: the bases opened read-only once, shared by every call and by
// every thread; closing waits for the calls in progress.
class ranker_handle {
 public:
  // Opens the bases, which may block on their locks for as long as timeout allows. The console is
  // made first because the options refer to it; an exception from the opening leaves the
  // constructor and no handle exists.
  ranker_handle(base_list bases, std::string by, unsigned jobs, bool progress, double timeout = -1,
                bool model_file = true)
      : bar_(std::make_shared<bar_console>(progress, "nerith rank")) {
    nerith::rank_options opt;
    opt.model_files = model_file;
    opt.labels = std::move(bases.labels);
    opt.by = std::move(by);
    opt.jobs = jobs;
    opt.timeout = timeout;
    // The bases' wait for a lock is told, like the bar, only when asked.
    opt.out = bar_.get();
    // Without progress no callback is set. With it, the callback holds its own reference to the
    // console, so the bar stays valid for as long as the callback does, even after this handle is
    // gone.
    if (progress) {
      std::shared_ptr<bar_console> bar = bar_;
      opt.progress = [bar](size_t done, size_t total) {
        // The drawing that ends the line is the one where done reaches total: with three steps, 1
        // and 2 give last = false and 3 gives true.
        bar->progress(static_cast<int64_t>(done), static_cast<int64_t>(total), done == total);
      };
    }
    // The opening can wait for another run's lock, and the console's warning needs the GIL in the
    // meantime, so it must not be held here.
    py::gil_scoped_release nogil;
    // Calls settle() on every way out, an exception from the opening included. It is declared
    // after nogil and so destroyed before it, which means settle() still runs with the GIL
    // released, as it requires.
    struct settled {
      bar_console& out;
      ~settled() { out.settle(); }
    } after{*bar_};
    r_ = std::make_shared<nerith::ranker>(bases.paths, std::move(opt));
  }

  // Runs f on the ranker with the GIL released, under the shared lock.
  template <class F>
  auto use(F&& f) const {
    // The GIL goes before the lock is asked for, and comes back after the lock is released, since
    // locals are destroyed in reverse order. Waiting for mu_ with the GIL held could deadlock
    // against a thread that holds mu_ and needs the GIL to go on, for instance to draw the bar.
    py::gil_scoped_release nogil;
    std::shared_lock lock(mu_);
    // Throwing this without the GIL is fine: it is a plain C++ exception that becomes a Python one
    // only after unwinding has taken the GIL back.
    if (!r_) throw py::value_error("operation on a closed Ranker");
    // The plain auto return type drops references, so callers get a value of their own that stays
    // valid after the lock is released and the ranker closed. The shared lock is held for the
    // whole of f, which is what makes close() wait.
    return f(*r_);
  }

  // The ranker for a stream, which keeps it (and the console it was
  // opened with) while it runs.
  [[nodiscard]] stream_source source(std::function<py::list(const std::vector<nerith::rank_row>&)> dicts,
                                     std::function<py::object(const nerith::rank_failure&, py::object)> error) const {
    std::shared_lock lock(mu_);
    if (!r_) throw py::value_error("operation on a closed Ranker");
    // Copies both shared pointers. The console goes along because the ranker was given only a raw
    // pointer to it; the stream drops the ranker first and the console after.
    return stream_source{r_, bar_, std::move(dicts), std::move(error)};
  }

  // A stream still running keeps the bases open until it ends or is closed.
  void close() {
    py::gil_scoped_release nogil;
    // Exclusive, so it is granted once no use() is running; the GIL is already released, letting
    // those calls take it if they need it to finish.
    std::unique_lock lock(mu_);
    // Drops this handle's reference, and the ranker itself goes with the last one. A null r_ is
    // what the other methods read as closed, and resetting it again changes nothing.
    r_.reset();
  }
  [[nodiscard]] bool closed() const {
    std::shared_lock lock(mu_);
    return !r_;
  }

 private:
  // Declared before r_, so it is destroyed after it: the ranker's options hold a raw pointer to
  // this console.
  std::shared_ptr<bar_console> bar_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<nerith::ranker> r_;
};

// The rows as dicts keyed by the columns, in their order.
py::list dicts(const std::vector<std::string>& columns, const std::vector<nerith::rank_row>& rows) {
  // The key strings are made once and shared by the dicts of this call instead of being built
  // again for each row.
  std::vector<py::str> keys;
  for (const std::string& c : columns) keys.emplace_back(c);
  // Three leading columns (text, base, rank) and the five figures sfreq and l1 to l4 make eight.
  // The check also keeps keys[0] to keys[2] in range below.
  if (keys.size() < 8) throw std::logic_error("the ranker names fewer columns than it fills");
  py::list out;
  for (const nerith::rank_row& r : rows) {
    py::dict d;
    d[keys[0]] = fsdecode(r.text);
    d[keys[1]] = fsdecode(r.base);
    d[keys[2]] = r.rank;
    // The figures, then the measures, then the tie mark; a value whose
    // totals are empty is None.
    size_t v = 0;
    // c walks the columns and v the row's values, which have no entry for tie. With the columns
    // text, base, rank, sfreq, l1, l2, l3, l4, tie, c = 3 reads value 0, c = 7 reads value 4, and
    // c = 8 sets the tie mark without moving v. Advancing v there would shift any measure placed
    // after tie.
    for (size_t c = 3; c < keys.size(); ++c) {
      if (columns[c] == "tie") {
        d[keys[c]] = py::bool_(r.tie);
        continue;
      }
      d[keys[c]] = r.is_empty(v) ? py::object(py::none()) : py::object(py::float_(r.value(v)));
      ++v;
    }
    out.append(std::move(d));
  }
  return out;
}

// A text that could not be read, as the nerith.Error the caller sees; its
// filename the text's id (its path when none is given).
py::object failure_error(const nerith::rank_failure& f, py::object filename) {
  // Looked up when a failure occurs, because the exception class lives in a Python module. The
  // instance is only built here; the caller decides whether to raise it or to put it in a list.
  py::object cls = py::module_::import("nerith._errors").attr("Error");
  // A system error number of 0 means there is none, and Python sees None instead of 0.
  py::object sys = f.sys != 0 ? py::object(py::int_(f.sys)) : py::object(py::none());
  return cls(readable(f.message), sys, 1, std::move(filename));
}
py::object failure_error(const nerith::rank_failure& f) { return failure_error(f, fsdecode(f.text)); }

// The rows of h's texts as they are ready: paths, or (id, text) pairs.
py::object stream_of(const ranker_handle& h, py::object items, bool pairs, py::object failures) {
  // Copied out because the row callback needs the names for as long as the stream lives, long
  // after this function has returned; for the same reason the callbacks capture by value. If the
  // Ranker is closed between this call and source(), the latter checks again and raises.
  std::vector<std::string> columns = h.use([](const nerith::ranker& r) { return r.columns(); });
  stream_source src = h.source(
      [columns](const std::vector<nerith::rank_row>& rows) { return dicts(columns, rows); },
      [](const nerith::rank_failure& f, py::object filename) { return failure_error(f, std::move(filename)); });
  return make_stream(std::move(src), std::move(items), pairs, std::move(failures));
}

// The rows as columns, for a DataFrame built at once.
py::dict columns_of(const ranker_handle& h, py::object items, bool pairs, py::object failures) {
  std::vector<std::string> columns = h.use([](const nerith::ranker& r) { return r.columns(); });
  // The same kind of source as for a stream, but rank_columns() fills its arrays straight from the
  // rows: of the two callbacks it uses only the one for failures.
  stream_source src = h.source(
      [columns](const std::vector<nerith::rank_row>& rows) { return dicts(columns, rows); },
      [](const nerith::rank_failure& f, py::object filename) { return failure_error(f, std::move(filename)); });
  return rank_columns(std::move(src), columns, std::move(items), pairs, std::move(failures));
}

// rank_texts(): a list, or the stream itself.
py::object rank_pairs(const ranker_handle& h, py::object items, py::object failures, bool stream) {
  py::object rows = stream_of(h, std::move(items), true, std::move(failures));
  // Building a list drains the stream before returning, so a failure that is not collected raises
  // here, and the rows already made are dropped.
  return stream ? rows : py::list(rows);
}

// A text's decision as a dict: text, base, p, margin, unsure.
py::dict decision_dict(const nerith::rank_decision& d) {
  py::dict o;
  o["text"] = fsdecode(d.text);
  o["base"] = fsdecode(d.base);
  o["p"] = d.p;
  o["margin"] = d.margin;
  o["unsure"] = d.unsure;
  return o;
}

// Accepts an int or a float but not a bool, which Python counts as an int.
double threshold_value(py::handle t) {
  if (PyBool_Check(t.ptr()) || !(PyFloat_Check(t.ptr()) || PyLong_Check(t.ptr())))
    throw py::type_error("threshold is a number");
  const double v = t.cast<double>();
  // Written as a negated range so that NaN is refused too: both comparisons are false for it,
  // whereas v < 0 || v > 1 would let it through.
  if (!(v >= 0 && v <= 1)) throw py::value_error("threshold is a probability, from 0 to 1");
  return v;
}

// Has two routes. With stream the texts go to the lazy row stream and nothing is ranked here to
// the end; otherwise the paths are read in full, the ranker runs once over them, and Python
// objects are made only after it is done.
py::object rank_texts(const ranker_handle& h, py::object texts, py::object failures, bool stream, bool decide,
                      py::object threshold) {
  if (stream) {
    if (decide) throw py::value_error("stream=True hands out the rows, not decisions");
    (void)threshold_value(threshold);
    return stream_of(h, std::move(texts), false, std::move(failures));
  }
  std::vector<std::string> list = paths(texts, "texts");
  const double at = threshold_value(threshold);
  // 0 is the default and cannot be told from an argument left out, so only another value shows
  // that the caller expected decisions.
  if (!decide && at != 0) throw py::value_error("threshold goes with decide=True");
  std::vector<nerith::rank_decision> decisions;
  bool collect = !failures.is_none();
  if (collect && !PyList_Check(failures.ptr())) throw py::type_error("failures is a list or None");
  // The callbacks below run inside use(), without the GIL, so they collect into C++ vectors;
  // building dicts or appending to the caller's list there would touch Python objects without it.
  std::vector<nerith::rank_row> rows;
  std::vector<nerith::rank_failure> failed;
  std::vector<std::string> columns;
  // Without a list to collect into, the first failure ends the run: it is
  // thrown out of the failure callback, which stops the ranker, and raised
  // once the ranker is done.
  struct stop {};
  try {
    h.use([&](const nerith::ranker& r) {
      columns = r.columns();
      r.rank(
          list,
          [&](const std::vector<nerith::rank_row>& rs) {
            // With decide, one decision is kept for each block of rows and the rows themselves are
            // let go, so the result does not grow with the number of bases.
            if (decide)
              decisions.push_back(r.decide(rs, at));
            else
              rows.insert(rows.end(), rs.begin(), rs.end());
          },
          [&](const nerith::rank_failure& f) {
            // Stored before the throw, because stop carries nothing and the failure is read from
            // this vector afterwards.
            failed.push_back(f);
            if (!collect) throw stop{};
          });
    });
  } catch (const stop&) {
  }
  // By now the catch has swallowed stop, and unwinding through use() has released the lock and
  // taken the GIL back. Rows gathered before the failure are discarded.
  if (!collect && !failed.empty()) {
    py::object e = failure_error(failed.front());
    // error_already_set takes over whatever error Python has pending, so the exception must be set
    // first, with its own type, to be raised as that very object.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
    throw py::error_already_set();
  }
  // Reached with failures only when collecting. The caller's list is filled after the run, in the
  // order the failures were reported; if the ranking itself throws something else, the list is
  // left untouched.
  for (const nerith::rank_failure& f : failed) {
    failures.attr("append")(py::make_tuple(fsdecode(f.text), failure_error(f)));
  }
  if (decide) {
    py::list out;
    for (const auto& d : decisions) out.append(decision_dict(d));
    return out;
  }
  return dicts(columns, rows);
}

// Used as it stands for Ranker.rank(); rank_fn_doc() appends the arguments that only the
// module-level function has.
const char* const rank_doc = R"doc(Compares every text with every base and ranks the bases for each text.

Returns a list of dicts, one per text and base: the texts in the order
given, for each the bases in the order given. The keys are those of the
JSON rows of nerith-rank, in its column order: text (as given), base (its label),
rank (1 for the base nearest the text by the figure `by`), the figures
sfreq, l1, l2, l3, l4 (full-precision floats, those compare() returns and
`nerith G` writes rounded), nerith-rank's further measures, then tie.

A value whose totals are empty (a base that learnt nothing, a text with
no word or character counted) is None, and ranks after every number.
Bases that the figure `by` cannot tell apart for a text (values that
differ by no more than 1e-9 of the largest magnitude of that column for
the text count as equal) share one rank, the farthest place of the group,
with tie True: a text whose nearest is not one base has no rank 1, and a
text with no word counted has every base tied at the last place.

A text that cannot be read raises nerith.Error naming it (e.filename),
unless failures is a list: then each such text is appended to it as a
tuple (text, nerith.Error) and the others go on.

decide=True returns one dict per text instead: text, base (the base of
rank 1), p (its probability given the text, the p column), margin (p minus
the p of the base of rank 2) and unsure (True when p is below threshold,
a probability from 0 to 1).

stream=True returns an iterator of the same dicts instead (a RankStream),
each text's rows as soon as they are ready, in the order of the texts,
which are taken from the iterable only as the ranking has room for them:
memory stays the same however many there are. A text that fails raises
where its rows would have come, or goes to failures.)doc";

const char* const rank_texts_doc = R"doc(Ranks texts given as strings or bytes, as rank() ranks files.

items: any iterable of (id, text) pairs, text a str (encoded as UTF-8) or
bytes-like, counted as a file of those bytes would be. The rows are rank()'s,
their text key the id as given (any object); the ids name the texts in
failures and in a nerith.Error's filename. Taken from the iterable as the
ranking has room for them; stream=True hands the rows out as they are ready
(see rank()).)doc";

// rank()'s docstring: the Ranker's and what its arguments mean. Built once;
// the string lives as long as the module.
const std::string& rank_fn_doc() {
  static const std::string doc = std::string(rank_doc) + R"doc(

bases: fuzzybase names, opened read-only for the call (see Ranker); texts:
text file paths; by: the figure or measure that orders (None: nerith-rank's
default); jobs: worker threads, 0 for one per core, at most 1024 (the rows
are the same for every number); progress=True draws a bar on sys.stderr and says there
when a base's opening waits for another run to release its lock; timeout
bounds that wait, and model_file says whether the bases' rank models are
kept in files beside them, as for Ranker.)doc";
  return doc;
}

const std::string& rank_texts_fn_doc() {
  static const std::string doc =
      std::string(rank_texts_doc) + "\n\nbases, by, jobs, progress, timeout and model_file as for rank().";
  return doc;
}

}  // namespace

void bind_rank(py::module_& m) {
  // Registers the stream's class, without which make_stream() could not hand a row_stream to
  // Python.
  bind_stream(m);
  py::class_<ranker_handle>(m, "Ranker", R"doc(Fuzzybases held open read-only to rank texts against.

Ranker(bases, by=None, jobs=0, progress=False, timeout=None, model_file=True): bases are fuzzybase names
(paths without extension), in the order of the rows, or a dict of labels
to names; a row's base key is the base's label (by default its name
without its directory, or its name as given when those do not tell the
bases apart); they are opened
read-only with the shared lock and never written. by names the figure or
measure that orders the bases (sfreq, l2, l3, l4 or a measure of
nerith-rank; smaller is nearer except for the measures that say
otherwise; l1 is accepted but is 0 for every base, so by it every base
ties); None takes nerith-rank's default. jobs: worker threads of
rank(), 0 for one per core, at most 1024. progress=True draws a bar on
sys.stderr during rank(), and says there when a base's opening waits for
another run to release its lock. timeout: the seconds the opening may wait,
in all, for other runs to release the bases' locks (None: as long as it
takes); a wait cut short raises nerith.Error ("Gave up waiting ...", errno
EAGAIN), and a wait of more than a second issues a nerith.WaitWarning once
while it waits. A missing or damaged base, or an unknown
by, raises nerith.Error; a by that is not a str, or jobs out of range,
TypeError or ValueError. model_file: what the measures take from each base
alone (its rank model) is kept in the file NAME.rank beside the base, read
back when it was made from the base as it stands (checked against the
base's files at every opening) and made and written again otherwise, when
the directory can be written; False reads and writes no such file. The
rows are the same either way.

Keep one in a worker process to rank the texts it is given: rank_text() may
be called from several threads at once. Usable as a context manager; close()
releases the bases.)doc")
      .def(py::init([](py::object bases, py::object by, py::object jobs, bool progress, py::object timeout,
                       bool model_file) {
             // The arguments are converted and checked while the GIL is held, before the
             // constructor releases it to open the bases.
             base_list b = bases_of(bases);
             if (b.paths.empty()) throw py::value_error("rank needs at least one base");
             std::string name = by_name(by);
             return std::make_unique<ranker_handle>(std::move(b), std::move(name), jobs_count(jobs), progress,
                                                    timeout_seconds(timeout), model_file);
           }),
           py::arg("bases"), py::arg("by") = py::none(), py::arg("jobs") = 0, py::arg("progress") = false,
           py::arg("timeout") = py::none(), py::arg("model_file") = true)
      .def_property_readonly(
          "bases",
          [](const ranker_handle& h) {
            py::list out;
            // use() returns a copy of the names, and the loop decodes them after the GIL is back,
            // as fsdecode() needs it.
            for (const std::string& b : h.use([](const nerith::ranker& r) { return r.bases(); }))
              out.append(fsdecode(b));
            return out;
          },
          "The bases, as named, in their order.")
      .def_property_readonly(
          "labels",
          [](const ranker_handle& h) {
            py::list out;
            for (const std::string& l : h.use([](const nerith::ranker& r) { return r.labels(); }))
              out.append(fsdecode(l));
            return out;
          },
          "What the rows' base key calls the bases, in their order.")
      .def_property_readonly(
          "columns", [](const ranker_handle& h) { return h.use([](const nerith::ranker& r) { return r.columns(); }); },
          "The keys of every row, in order: text, base, rank, sfreq, l1 .. l4, the measures, then tie.")
      .def_property_readonly(
          "by", [](const ranker_handle& h) { return h.use([](const nerith::ranker& r) { return r.by(); }); },
          "The figure or measure that orders the bases.")
      .def_property_readonly(
          "larger_is_nearer",
          [](const ranker_handle& h) { return h.use([](const nerith::ranker& r) { return r.larger_is_nearer(); }); },
          "True when a larger value of by means a nearer base.")
      .def_property_readonly("closed", &ranker_handle::closed, "True once closed.")
      .def("rank", &rank_texts, py::arg("texts"), py::arg("failures") = py::none(), py::arg("stream") = false,
           py::arg("decide") = false, py::arg("threshold") = 0.0, rank_doc)
      .def("_columns", &columns_of, py::arg("items"), py::arg("pairs"), py::arg("failures") = py::none(),
           "The rows of rank() (pairs False) or rank_texts() as columns: lists and numpy arrays.")
      .def("rank_texts", &rank_pairs, py::arg("items"), py::arg("failures") = py::none(), py::arg("stream") = false,
           rank_texts_doc)
      .def(
          "rank_text",
          [](const ranker_handle& h, py::object text, py::object name) {
            // Both conversions are done before use(), since the counting and ranking below run
            // with the GIL released and must not touch the Python objects.
            std::string t = text_bytes(text);
            std::string n = fspath(name);
            std::vector<std::string> columns;
            std::vector<nerith::rank_row> rows = h.use([&](const nerith::ranker& r) {
              // Read in the same use() as the rows, so a close() from another thread cannot come
              // between the two and turn a finished ranking into an error.
              columns = r.columns();
              return r.rank_counts(nerith::count_bytes(t), n);
            });
            return dicts(columns, rows);
          },
          py::arg("text"), py::arg("name") = "<text>",
          R"doc(Ranks the bases for one text given as str (encoded as UTF-8) or bytes.

Returns the rows of that text, as rank() does, its text key being name.)doc")
      .def(
          "explain",
          [](const ranker_handle& h, py::object text_path, size_t n) {
            std::string p = fspath(text_path);
            std::vector<nerith::rank_explanation> ex;
            std::vector<std::string> labels;
            try {
              ex = h.use([&](const nerith::ranker& r) {
                // The file is read and counted once, and the same counts serve both the ranking
                // and its explanation.
                nerith::text_counts counts = nerith::count_text(p);
                return r.explain(counts, r.rank_counts(counts, p), n);
              });
            } catch (const nerith::error& e) {
              // Caught outside use(), so the GIL is held again when the error is turned into one
              // that names this text.
              raise_about_text(e, p);
            }
            py::list out;
            // Flattens the nested result into one dict for each feature, repeating text, base and
            // rank, and keeps the ranker's order. An explanation without features adds nothing.
            for (const auto& e : ex)
              for (const auto& f : e.features) {
                py::dict d;
                d["text"] = fsdecode(e.text);
                d["base"] = fsdecode(e.base);
                d["rank"] = e.rank;
                d["kind"] = f.kind;
                // Given as bytes because a byte n-gram can begin or end in the middle of a UTF-8
                // character and then has no str form.
                d["feature"] = py::bytes(f.feature);
                d["weight"] = f.weight;
                out.append(std::move(d));
              }
            return out;
          },
          py::arg("text_path"), py::arg("n") = 10,
          R"doc(The features behind the attribution of the text at text_path, as nerith-rank --explain gives them.

A list of dicts, text, base (its label), rank (1 or 2), kind ("word",
"run" for a separator run, "gram" for a byte n-gram of the words, or
"pair" for two characters side by side),
feature (its bytes) and weight (how much it moved the default measure
towards that base, in nats): the n that weighed most for the base of
rank 1 against that of rank 2, heaviest first, then the n for rank 2
against rank 1 (one base: its n alone).)doc")
      .def("close", &ranker_handle::close, "Releases the bases; closing twice does nothing.")
      .def(
          "__enter__", [](py::object self) { return self; }, "Returns the Ranker itself.")
      .def(
          "__exit__",
          [](ranker_handle& h, py::object, py::object, py::object) {
            h.close();
            return false;
          },
          py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
          "Closes the Ranker; an exception that ended the block goes on.")
      .def(
          "__reduce_ex__",
          [](const ranker_handle&, py::object) {
            // pickle asks for this method, and so does copy.copy(), so both are refused with this
            // message.
            throw py::type_error(
                "a nerith.Ranker cannot be pickled or sent to another process: make one in that "
                "process (for a multiprocessing.Pool, in its initializer)");
          },
          "Refuses: the open bases belong to their process.");

  m.def(
      "rank",
      [](py::object bases, py::object texts, py::object by, py::object jobs, bool progress, py::object failures,
         bool stream, py::object timeout, bool decide, py::object threshold, bool model_file) {
        base_list b = bases_of(bases);
        if (b.paths.empty()) throw py::value_error("rank needs at least one base");
        std::string name = by_name(by);
        (void)threshold_value(threshold);  // a wrong threshold is said before the bases open
        // Opened for this call alone. If the ranking throws, the handle's destructor drops the
        // ranker in place of the close() below.
        ranker_handle h(std::move(b), std::move(name), jobs_count(jobs), progress, timeout_seconds(timeout),
                        model_file);
        py::object rows = rank_texts(h, texts, failures, stream, decide, threshold);
        // For a list the ranking is already over, and this frees the ranker with the GIL released,
        // which the destructor would not do.
        h.close();  // a stream keeps the bases until it ends
        return rows;
      },
      py::arg("bases"), py::arg("texts"), py::arg("by") = py::none(), py::arg("jobs") = 0, py::arg("progress") = false,
      py::arg("failures") = py::none(), py::arg("stream") = false, py::arg("timeout") = py::none(),
      py::arg("decide") = false, py::arg("threshold") = 0.0, py::arg("model_file") = true, rank_fn_doc().c_str());
  m.def(
      "rank_texts",
      [](py::object bases, py::object items, py::object by, py::object jobs, bool progress, py::object failures,
         bool stream, py::object timeout, bool model_file) {
        std::vector<std::string> b = paths(bases, "bases");
        if (b.empty()) throw py::value_error("rank needs at least one base");
        std::string name = by_name(by);
        ranker_handle h(std::move(b), std::move(name), jobs_count(jobs), progress, timeout_seconds(timeout),
                        model_file);
        // Must come before close(): without stream the rows are all taken in here, and with it the
        // returned stream has by then its own reference to the ranker.
        py::object rows = rank_pairs(h, items, failures, stream);
        h.close();
        return rows;
      },
      py::arg("bases"), py::arg("items"), py::arg("by") = py::none(), py::arg("jobs") = 0, py::arg("progress") = false,
      py::arg("failures") = py::none(), py::arg("stream") = false, py::arg("timeout") = py::none(),
      py::arg("model_file") = true, rank_texts_fn_doc().c_str());
  m.def("_columns", &nerith::ranker::all_columns, "The columns of every Ranker, whatever its bases.");
}

}  // namespace nerith_py
