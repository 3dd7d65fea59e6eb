/*
 * Binds nerith's fuzzybases to Python. A base owns the console its library calls draw on and,
 * while open, the fuzzybase itself, with mu_ guarding the switch between open and closed. Each
 * binding follows one path: Python arguments are turned into C++ strings first, a callback handed
 * to reading() or writing() then does the library call, and the result becomes Python objects only
 * after that returns. Keep to that order: the callbacks touch no Python object, because calls give
 * up the GIL while they work. create() and open() on the module are how Python gets a base.
 */
#include "base.h"

#include <pybind11/stl.h>

#include <utility>
#include <vector>

#include "convert.h"
#include "errors.h"

namespace nerith_py {

namespace {

// What the bar shows before itself: the fuzzybase's file name.
std::string label_of(const std::string& path) {
  // The directory is dropped and the rest kept whole: "data/en" gives "en", and a path without a
  // slash is its own label.
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Decodes a path with Python's filesystem encoding and its error handler, so on POSIX bytes that
// are not valid in it survive as surrogates and os.fsencode() gives them back. The call returns a
// new reference, hence the steal; on null the Python error is already set and is passed on. Needs
// the GIL.
py::str fsdecode(const std::string& s) {
  PyObject* o = PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

// Copies the five figures at full precision under the keys that compare() and compare_text()
// document. Builds Python objects, so it is called with the GIL held, after reading() has
// returned.
py::dict figures_dict(const nerith::figures& f) {
  py::dict d;
  d["sfreq"] = f.sfreq;
  d["l1"] = f.l1;
  d["l2"] = f.l2;
  d["l3"] = f.l3;
  d["l4"] = f.l4;
  return d;
}

// A description line stored as `N` stores a line typed at its prompt: with
// its line end when that fits in the 79 bytes, so that the opening report
// (which adds none) shows one line per line. An empty line is a line end.
constexpr size_t kDescriptionBytes = 79;

// Turns one line given from Python into the bytes create() stores. A line end or NUL inside it is
// refused, and one line end is added when there is room: 78 bytes become 79 with it, while a line
// of 79 or more goes on without one and the library cuts it to 79.
std::string description_line(py::handle line) {
  std::string s = text_bytes(line);
  // The length 3 is given explicitly because a string_view made from the bare literal would stop
  // at the NUL, and NUL bytes would then pass the test.
  if (s.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos) {
    throw py::value_error("a description line holds no line end and no NUL byte");
  }
  if (s.size() < kDescriptionBytes) s += '\n';
  return s;
}

// A stored description line without the line end `N` stored with it.
py::str description_text(std::string_view stored) {
  // At most one line end is taken off, and a line that filled all 79 bytes has none to lose. The
  // test for empty comes first because back() on an empty view is undefined.
  if (!stored.empty() && stored.back() == '\n') stored.remove_suffix(1);
  return readable(stored);
}

// The percentage as `D` reads its argument: a number is written in the
// shortest form that reads back to it, a str is passed as it is.
std::string percent_arg(py::handle percent) {
  // Gives the text that mark_below() parses. A str is not checked here, so what it may hold is
  // decided by the library alone.
  if (PyUnicode_Check(percent.ptr())) return percent.cast<std::string>();
  // bool is a subclass of int in Python and would pass PyLong_Check, so True is refused by name
  // before it could be read as 1 percent.
  if (PyBool_Check(percent.ptr()) || !(PyFloat_Check(percent.ptr()) || PyLong_Check(percent.ptr()))) {
    throw py::type_error("percent is a number or a str");
  }
  // An int goes through float first, so 5 is passed as "5.0" and 0.1 as "0.1". An int too large
  // for a float raises OverflowError here, before the base is touched.
  return py::repr(py::float_(py::reinterpret_borrow<py::object>(percent))).cast<std::string>();
}

// words(): a snapshot of the records, turned into tuples as they are asked for.
struct word_entry {
  // An owned copy, since record::word is only a view handed to the callback.
  std::string word;
  int32_t masterfreq;
  int32_t currentfreq;
  uint8_t flag;
};

// Walks entries by index: next is the entry to hand out and never passes entries.size(). It holds
// no reference to the base, so learning into the base or closing it while Python iterates does not
// disturb it.
struct word_iterator {
  std::vector<word_entry> entries;
  size_t next = 0;
};

}  // namespace

// Leaves fb_ empty, so the object counts as closed until set() is called. The console has to exist
// before the fuzzybase is opened, since the library is given a reference to it.
base::base(std::unique_ptr<bar_console> out, std::string path) : out_(std::move(out)), path_(std::move(path)) {}

base::~base() = default;

// Takes over a freshly opened fuzzybase. The mode is asked for before the move, because a
// fuzzybase that was moved from throws on its calls.
void base::set(nerith::fuzzybase fb) {
  readonly_ = fb.readonly();
  fb_.emplace(std::move(fb));
}

// Builds the base first and opens the fuzzybase into it, so that *b->out_ is at its final address
// when the library gets it. nogil is declared after b: if create() throws, the GIL is taken back
// before b and its console are destroyed.
std::unique_ptr<base> base::create(const std::string& path, const std::array<std::string, 4>& description,
                                   bool progress) {
  auto b = std::make_unique<base>(std::make_unique<bar_console>(progress, label_of(path)), path);
  py::gil_scoped_release nogil;
  b->set(nerith::fuzzybase::create(path, description, *b->out_));
  return b;
}

// Works as create() does, with a wait for the lock that timeout limits: negative waits for as long
// as it takes, 0 not at all.
std::unique_ptr<base> base::open(const std::string& path, bool readonly, bool progress, double timeout) {
  auto b = std::make_unique<base>(std::make_unique<bar_console>(progress, label_of(path)), path);
  py::gil_scoped_release nogil;
  // A guard, so that settle() is called whether the opening returns or throws. Declared last, it
  // runs first on the way out: the GIL is still released then, and b, which owns the console,
  // still exists.
  struct settled {
    bar_console& out;
    ~settled() { out.settle(); }
  } after{*b->out_};
  b->set(nerith::fuzzybase::open(path, readonly ? nerith::mode::readonly : nerith::mode::readwrite, *b->out_, timeout));
  return b;
}

// Gives up the GIL before waiting for mu_; waiting with the GIL held could deadlock with a thread
// that holds mu_ and needs the GIL to go on. The destructors run in reverse order, so mu_ is
// released before the GIL is taken back.
void base::close() {
  py::gil_scoped_release nogil;
  std::unique_lock lock(mu_);
  // A second close() ends here without an error, which also lets a with block end normally after
  // an explicit close().
  if (!fb_) return;
  // The library closes the base whether or not close() throws; the object
  // is closed afterwards either way.
  struct reset_after {
    // Emptied while the lock is still held, since this guard is declared after it, so no other
    // thread that takes mu_ can meet a fuzzybase that is closed but still in fb_.
    std::optional<nerith::fuzzybase>& fb;
    ~reset_after() { fb.reset(); }
  } reset{fb_};
  fb_->close();
}

bool base::closed() const {
  std::shared_lock lock(mu_);
  return !fb_;
}

// Registers the two classes and the module functions create and open. Neither class gets a
// constructor, so Python cannot make a Fuzzybase that was never opened. word_iterator has to be
// registered for words() to be able to return one.
void bind_base(py::module_& m) {
  py::class_<word_iterator>(m, "_WordIterator", "The records of a fuzzybase, as words() yields them.")
      .def("__iter__", [](word_iterator& it) -> word_iterator& { return it; })
      .def("__next__", [](word_iterator& it) {
        // The index stays at the end, so every further call raises StopIteration again, as Python
        // asks of an iterator.
        if (it.next == it.entries.size()) throw py::stop_iteration();
        // The reference stays good after the index moves on, because entries are not removed as
        // they are handed out. The word is given as bytes since stored words need not be valid
        // UTF-8.
        const word_entry& e = it.entries[it.next++];
        return py::make_tuple(py::bytes(e.word), e.masterfreq, e.currentfreq, e.flag);
      });

  // The holder is pybind11's default, std::unique_ptr, which matches what base::create() and
  // base::open() return: the Python object takes over ownership of the base.
  py::class_<base>(m, "Fuzzybase", R"doc(An open fuzzybase.

Made by nerith.open() or nerith.create(); used as a context manager it is
closed when the block ends, also when it ends with an exception. A base
opened read-only takes the shared lock (other readers at once, no writer
meanwhile) and is never written to; its calls may run in several threads at
once. A read-write base takes the exclusive lock, as the nerith command does;
its calls run one at a time. Every call releases the GIL while it works.

A Fuzzybase cannot be pickled: in a worker process, open the base there
(for example in the initializer of a multiprocessing.Pool). One opened
read-write belongs to its process: in a child made by os.fork() its calls
raise nerith.Error (closing it there writes nothing); one opened read-only
works in both.)doc")
      .def_property_readonly(
          "name", [](const base& b) { return fsdecode(b.path()); },
          "The fuzzybase's name as given: the path without extension.")
      .def_property_readonly("readonly", &base::readonly, "True when opened read-only.")
      .def_property_readonly("closed", &base::closed,
                             "True once the base is closed: by close(), or by a sort() or purge() that failed.")
      .def_property_readonly(
          "stats",
          [](const base& b) {
            // The whole statistics value is brought out of the callback and the dict made from it
            // afterwards, so all the numbers come from one call to stats().
            nerith::statistics s = b.reading([](const nerith::fuzzybase& fb) { return fb.stats(); });
            py::dict d;
            d["total"] = s.totalwords;
            d["sorted"] = s.sorted;
            d["unsorted"] = s.unsorted;
            d["marked"] = s.marked;
            d["mastersum"] = s.mastersum;
            d["highestfreq"] = s.highestfreq;
            d["avefreq"] = s.avefreq;
            d["description"] = py::make_tuple(description_text(s.description[0]), description_text(s.description[1]),
                                              description_text(s.description[2]), description_text(s.description[3]));
            return d;
          },
          R"doc(What the opening report shows, as a dict.

total: the records, marked ones included; sorted, unsorted: how many of
them lie in the sorted part and the unsorted tail of their bucket; marked:
the records marked for deletion; mastersum: the sum of all word counts;
highestfreq: the highest count; avefreq: the average count;
description: the four description lines, as str, without the line end
each is stored with.)doc")
      .def(
          "learn",
          [](base& b, py::object text_path) {
            // A str, bytes or os.PathLike is one path; any other iterable
            // holds paths, learnt in one go.
            if (PyUnicode_Check(text_path.ptr()) || PyBytes_Check(text_path.ptr()) ||
                PyObject_HasAttrString(text_path.ptr(), "__fspath__")) {
              // str and bytes are iterable themselves, so they have to be caught before the branch
              // for iterables: "ab" would otherwise be taken for the two paths "a" and "b".
              std::string p = fspath(text_path);
              b.writing([&](nerith::fuzzybase& fb) { fb.learn(p); });
              return;
            }
            std::vector<std::string> paths;
            // The iterable is used up before writing() is entered. An exception from it, or from
            // an item that is no path, therefore leaves the base as it was, and a generator may
            // use this same base without meeting its lock.
            for (py::handle item : py::iter(text_path)) paths.push_back(fspath(item));
            // One call for the whole list, not one per path: the library then sets up its tables
            // and threads once. When a text fails, those before it stay learnt.
            b.writing([&](nerith::fuzzybase& fb) { fb.learn(paths); });
          },
          py::arg("text_path"),
          R"doc(Learns the text file at text_path into the base, as `nerith A` does.

Every word and separator run is counted into the base, and so are its
characters and character pairs. text_path may also be an iterable of
paths: the files are learnt in one go, in that order, each as a text of
its own, and the base holds the bytes that `nerith A` of each in turn
leaves. Raises nerith.Error when a text cannot be read or the base not
written (the texts before it stay learnt), and on a base opened read-only.)doc")
      .def(
          "learn_texts",
          [](base& b, py::iterable texts) {
            // Owns the bytes for the whole call, since learn_texts() takes only views. The views
            // are made once the vector is complete, because a push_back that reallocates moves the
            // strings and can leave views of short ones dangling.
            std::vector<std::string> held;
            for (py::handle item : texts) held.push_back(text_bytes(item));
            std::vector<std::string_view> views(held.begin(), held.end());
            b.writing([&](nerith::fuzzybase& fb) { fb.learn_texts(views); });
          },
          py::arg("texts"),
          R"doc(Learns many texts given as str or bytes in one go, in their order.

Each is learnt as learn_text() learns it, a text of its own, and the base
holds the bytes that `nerith A` of a file of each in turn leaves.)doc")
      .def(
          "learn_text",
          [](base& b, py::object text) {
            // Converted to an owned string before writing(), so that learning needs nothing from
            // the Python object.
            std::string t = text_bytes(text);
            b.writing([&](nerith::fuzzybase& fb) { fb.learn_bytes(t); });
          },
          py::arg("text"),
          R"doc(Learns a text given as str or bytes, as `nerith A` learns a file of those bytes.

A str is encoded as UTF-8 first.)doc")
      .def(
          "compare",
          [](const base& b, py::object text_path) {
            std::string p = fspath(text_path);
            try {
              // Counted first, with the bar of the base when asked for: a
              // comparison is a pass over the text as learning is.
              nerith::comparison c =
                  b.reading([&](const nerith::fuzzybase& fb) { return fb.compare(nerith::count_text(p, b.out()), p); });
              // Only the figures are kept; the block made along with them is dropped. The
              // comparison uses the default summing::totals, so its cost follows the text rather
              // than the size of the base.
              return figures_dict(c.fig);
            } catch (const nerith::error& e) {
              // Has to throw, as nothing is returned after it. Only nerith::error is caught; other
              // exceptions go on to pybind11 unchanged.
              raise_about_text(e, p);
            }
          },
          py::arg("text_path"),
          R"doc(Compares the text file at text_path with the base; changes nothing.

Returns a dict of floats at full precision: sfreq (the undivided sum the
block's "Sfreq:" line shows), l1 (token-pair closeness), l2 (mean difference
of word shares), l3 (difference of character-pair shares) and l4
(difference of character shares). Rounded to 8 decimals they are the
figures `nerith G` writes when comparing the same text with a copy of the
base, though unlike G this leaves the base as it was. The further measures
of nerith-rank weigh a text against several candidate bases at once: they
come with nerith.rank() and nerith.Ranker.)doc")
      .def(
          "compare_text",
          [](const base& b, py::object text) {
            std::string t = text_bytes(text);
            // Counted without a console, so no bar is drawn even for a base opened with
            // progress=True. The name "<text>" would show only in the block, which is not
            // returned.
            nerith::comparison c =
                b.reading([&](const nerith::fuzzybase& fb) { return fb.compare(nerith::count_bytes(t), "<text>"); });
            return figures_dict(c.fig);
          },
          py::arg("text"),
          R"doc(Compares a text given as str (encoded as UTF-8) or bytes with the base.

Returns the same dict as compare(): the figures for a file of those bytes.)doc")
      .def(
          "block",
          [](const base& b, py::object text_path, py::object name) {
            std::string p = fspath(text_path);
            // Tested here and kept as a bool, so that the callback does not have to look at the
            // Python object.
            bool named = !name.is_none();
            // Only the name shown in the block changes. The text is still read from p, and an
            // error is still reported about p.
            std::string n = named ? fspath(name) : p;
            try {
              nerith::comparison c = b.reading([&](const nerith::fuzzybase& fb) {
                return fb.compare(nerith::count_text(p, b.out()), named ? n : p);
              });
              // Given as bytes because the source name in it comes from a path, which need not be
              // valid UTF-8.
              return py::bytes(c.block);
            } catch (const nerith::error& e) {
              raise_about_text(e, p);
            }
          },
          py::arg("text_path"), py::arg("name") = py::none(),
          R"doc(The block `nerith G` appends to its comparison file for this text, as bytes.

Its "SOURCE TEXT" line names the text as given, or as name when name is
given. Nothing is written anywhere.)doc")
      .def(
          "sort", [](base& b) { b.writing([](nerith::fuzzybase& fb) { fb.sort(); }); },
          "Sorts every bucket file, as `nerith S` does, so that lookups are binary searches.")
      .def(
          "purge", [](base& b) { b.writing([](nerith::fuzzybase& fb) { fb.purge(); }); },
          "Removes the records marked for deletion, as `nerith P` does.")
      .def(
          "mark_below",
          [](base& b, py::object percent) {
            // Converted first, so a wrong type raises TypeError before writing() is entered and no
            // record is marked.
            std::string p = percent_arg(percent);
            b.writing([&](nerith::fuzzybase& fb) { fb.mark_below(p); });
          },
          py::arg("percent"),
          R"doc(Marks for deletion the words whose count is below percent of all occurrences.

As `nerith D base percent` does, without its question: purge() removes
them. percent is a number or a str read as D reads its argument; a negative
one raises nerith.Error.)doc")
      .def(
          "export",
          [](const base& b, py::object path) {
            std::string p = fspath(path);
            // Goes through reading(), unlike sort, purge and mark_below, because exporting needs
            // no base open for writing.
            b.reading([&](const nerith::fuzzybase& fb) { fb.export_words(p); });
          },
          py::arg("path"), "Writes the live words to a delimited file, as `nerith O` does.")
      .def(
          "words",
          [](const base& b) {
            // Made on the heap as a unique_ptr, the holder word_iterator is registered with, so
            // returning it hands the snapshot to Python without copying the entries.
            auto it = std::make_unique<word_iterator>();
            b.reading([&](const nerith::fuzzybase& fb) {
              fb.for_each_record([&](const nerith::record& r) {
                // Every record is copied during the pass, so memory grows with the number of
                // records, marked ones among them; a caller that wants only live words tests bit 0
                // of the flag.
                it->entries.push_back({std::string(r.word), r.masterfreq, r.currentfreq, r.flag});
              });
            });
            return it;
          },
          R"doc(An iterator over the records: tuples (word, masterfreq, currentfreq, flag).

word is bytes (the stored bytes, at most 56); masterfreq its count in the
texts learnt; currentfreq its count in the text last compared by
`nerith G`; flag the flag byte, whose bit 0 marks the record for deletion.
Records come in bucket and slot order, marked ones included. The iterator
holds a snapshot taken when words() is called.)doc")
      .def(
          "char_counts",
          [](const base& b) {
            auto c = b.reading([](const nerith::fuzzybase& fb) { return fb.chars(); });
            // Slot i counts the character with code i + 32: 'A', code 65, is at index 33.
            return std::vector<int32_t>(c.begin(), c.end());
          },
          "The 95 character counts of the texts learnt, by slot (character code minus 32).")
      .def(
          "pair_counts",
          [](const base& b) {
            std::vector<int32_t> p = b.reading([](const nerith::fuzzybase& fb) { return fb.pairs(); });
            std::vector<std::vector<int32_t>> rows(95);
            // Cuts the row-major table of 95 * 95 = 9025 counts into rows. The pair 'a', 'b' has
            // slots 65 and 66, so its count lies at 65 * 95 + 66 = 6241 and ends up in
            // rows[65][66].
            for (size_t i = 0; i < 95; ++i) rows[i].assign(p.begin() + i * 95, p.begin() + i * 95 + 95);
            return rows;
          },
          "The 95 x 95 character-pair counts: row the first character's slot, column the second's.")
      .def("close", &base::close,
           R"doc(Writes everything back, brings it to stable storage and closes the base.

Raises nerith.Error when any of it fails; the base is closed afterwards
either way. Closing a closed base does nothing.)doc")
      .def(
          "__getitem__",
          [](const base& b, py::object word) {
            std::string w = text_bytes(word);
            int32_t n = b.reading([&](const nerith::fuzzybase& fb) { return fb.count_of(w); });
            // Only -1 means that there is no live record; a count of 0 is returned as a value. The
            // key is shown through repr, so str and bytes keys can be told apart in the message.
            if (n < 0) throw py::key_error(py::repr(word).cast<std::string>());
            return n;
          },
          py::arg("word"),
          R"doc(fb[word]: the count of word (str, encoded as UTF-8, or bytes) in the texts learnt.

Raises KeyError when the base holds no record of it, or only one marked
for deletion. Words are stored as they occur, so 'The' and 'the' are two;
a separator run such as ' ' is a token like any word.)doc")
      .def(
          "__contains__",
          [](const base& b, py::object word) {
            // A key of another type is simply not in the base, so 5 in fb is False; fb[5] has no
            // such test and hands the key to text_bytes().
            if (!PyUnicode_Check(word.ptr()) && !PyBytes_Check(word.ptr())) return false;
            std::string w = text_bytes(word);
            // The same test as in __getitem__, with 0 counting as present, so that word in fb and
            // fb[word] agree.
            return b.reading([&](const nerith::fuzzybase& fb) { return fb.count_of(w); }) >= 0;
          },
          py::arg("word"), "word in fb: True when fb[word] has a count.")
      .def(
          "__enter__", [](py::object self) { return self; }, "Returns the base itself, for a with statement.")
      .def(
          "__exit__",
          [](base& b, py::object, py::object, py::object) {
            // When close() throws, its error leaves the with block, even if the block was already
            // ending with an exception.
            b.close();
            // A true value would make Python swallow the exception that ended the block.
            return false;
          },
          py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
          "Closes the base; an exception that ended the block goes on.")
      .def("__repr__",
           [](const base& b) {
             // closed is tested first, as a closed base still knows its mode. Nothing here goes
             // through reading(), so a closed base can be printed too.
             std::string state = b.closed() ? "closed" : b.readonly() ? "read-only" : "read-write";
             return "<nerith.Fuzzybase " + py::repr(fsdecode(b.path())).cast<std::string>() + " " + state + ">";
           })
      .def(
          "__reduce_ex__",
          [](const base&, py::object) {
            // pickle and the copy module both end up at __reduce_ex__, so copy.copy() of a base is
            // refused with this message as well.
            throw py::type_error(
                "a nerith.Fuzzybase cannot be pickled or sent to another process: open the base "
                "in that process (for a multiprocessing.Pool, in its initializer)");
          },
          "Refuses: an open base belongs to its process.");

  // Checks and converts everything while the GIL is held and before base::create() is called, so a
  // bad argument raises without touching a fuzzybase of that name.
  m.def(
      "create",
      [](py::object path, py::object lines, bool progress) {
        // A str is a sequence of one-letter lines: surely not what was meant.
        if (PyUnicode_Check(lines.ptr()) || PyBytes_Check(lines.ptr()) || PyByteArray_Check(lines.ptr()) ||
            !PySequence_Check(lines.ptr())) {
          // Generators and sets land here too: the lines are counted and indexed below, which
          // needs a real sequence.
          throw py::type_error("description is a sequence of up to four lines (str or bytes), not " +
                               std::string(Py_TYPE(lines.ptr())->tp_name));
        }
        py::sequence description = py::reinterpret_borrow<py::sequence>(lines);
        if (description.size() > 4) throw py::value_error("a description has at most four lines");
        std::array<std::string, 4> d;
        for (size_t i = 0; i < 4; ++i) {
          // Missing lines are filled in as empty ones: ["a", "b"] is stored as "a\n", "b\n", "\n",
          // "\n". The item is converted to py::object so that both arms of the conditional have a
          // common type.
          py::object line = i < description.size() ? py::object(description[i]) : py::str("");
          d[i] = description_line(line);
        }
        return base::create(fspath(path), d, progress);
      },
      py::arg("path"), py::arg("description") = py::make_tuple("", "", "", ""), py::arg("progress") = false,
      R"doc(Creates the fuzzybase path (path.msf, path.00 .. path.04) and opens it read-write.

description: up to four lines (str or bytes, missing ones empty) that the
opening report shows, stored as `nerith N` stores the lines typed at its
prompts: each with its line end when it is shorter than 79 bytes, cut to
79 otherwise; a single str is refused (TypeError). A fuzzybase of that
name is replaced, under the lock `nerith N` takes; a creation that fails
leaves the old base, or for a new name no file. An empty path, or one
ending in '/', raises nerith.Error. progress=True draws a bar on sys.stderr
for each pass over a text, and says there when the call waits for another
run to release the base's lock. Returns a Fuzzybase.)doc");
  // Read-only is the default here as in the library, so writing to a base has to be asked for with
  // readonly=False.
  m.def(
      "open",
      [](py::object path, bool readonly, bool progress, py::object timeout) {
        // The path and the timeout are converted before base::open() releases the GIL.
        // timeout_seconds() gives the double the library expects, in which None has to come out
        // negative to mean a wait without limit.
        return base::open(fspath(path), readonly, progress, timeout_seconds(timeout));
      },
      py::arg("path"), py::arg("readonly") = true, py::arg("progress") = false, py::arg("timeout") = py::none(),
      R"doc(Opens the fuzzybase path (the name without extension) and returns a Fuzzybase.

readonly=True (the default): read-only mappings and the shared lock, so
readers work together and a writer waits for them; no byte of the base is
written, and learn(), sort(), purge() and mark_below() raise nerith.Error.
readonly=False: the exclusive lock and the opening scan, as the nerith
command makes them. Either waits while another run holds the lock the other
way. progress=True draws a bar on sys.stderr for each pass over a text, and
says there when the call waits for the lock; without it nothing is shown.
timeout: the seconds the opening may wait for the lock (None: as long as it
takes, 0: not at all); a wait cut short raises nerith.Error ("Gave up
waiting ...", errno EAGAIN). A wait of more than a second issues a
nerith.WaitWarning, once, while it waits.
A missing or damaged base raises nerith.Error, and so does a lock that
cannot be had. What an unfinished `nerith N` left is completed or cleared
by a read-write opening (as the command does) and refused by a read-only
one. In one process a base may be open read-only any number of times; a
second opening of it that is not (or create() over it) raises nerith.Error
instead of waiting for itself. A base opened read-write belongs to its
process: in a child made by os.fork() its calls raise nerith.Error.)doc");
}

}  // namespace nerith_py
