// The ranking: bases opened read-only once, each text counted once and held
// against every base, the results handed back in the order of the list
// through a window of a few texts per thread.
#include "nerith/rank.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/sysio.h"
#include "platform/threadstart.h"
#include "rank/measures.h"
#include "rank/tolerance.h"
#include "store/errors.h"
#include "store/reserved.h"

namespace nerith {

namespace {

// The order must match the cases of figure(), since by_index counts into both; the columns follow
// it too.
const std::vector<std::string> figure_names = {"sfreq", "l1", "l2", "l3", "l4"};

double figure(const figures& f, size_t i) {
  switch (i) {
    case 0: return f.sfreq;
    case 1: return f.l1;
    case 2: return f.l2;
    case 3: return f.l3;
    default: return f.l4;
  }
}

// Texts in flight per worker: enough that a slow text does not idle the
// others, few enough that memory stays bounded by the threads.
constexpr size_t window_per_job = 4;

// The blocks file, appended as `G` appends its comparison file.
struct blockfile {
  std::FILE* f = nullptr;
  std::string path;
  blockfile() = default;
  blockfile(const blockfile&) = delete;
  blockfile& operator=(const blockfile&) = delete;
  ~blockfile() {
    if (f) std::fclose(f);
  }
  fileio* io = &os_fileio();
  void open(const std::string& p) {
    path = p;
    f = openstream(*io, p.c_str(), "a", true);
    if (!f) throw blocksopenerror(p, errno);
  }
  void write(const std::string& bytes) {
    if (!f) open(path);  // a later run of the same ranker appends again
    if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
      throw blockswriteerror(path, errno);
  }
  // Closes it, on disk before the run says it is done.
  void finish() {
    if (!f) return;
    std::FILE* was = f;
    f = nullptr;
    if (std::fclose(was) != 0) throw blockswriteerror(path, errno);
  }
};

// The console of a base opened on a thread of its own: what it is told is
// held, and said on the ranker's console once the bases before it are open,
// in the order of the bases (a console is not for several threads at once);
// from then on it passes everything on. It outlives the base.
class heldconsole : public console {
 public:
  void write(std::string_view bytes) override {
    if (to_) return to_->write(bytes);
    said_.emplace_back(false, std::string(bytes));
  }
  void progress(int64_t pos, int64_t size, bool last) override {
    if (to_) to_->progress(pos, size, last);
  }
  bool confirm(std::string_view prompt) override { return to_ && to_->confirm(prompt); }
  void notice(std::string_view line) override {
    if (to_) return to_->notice(line);
    said_.emplace_back(true, std::string(line));
  }
  void passon(console& to) {
    for (const auto& [notice, text] : said_) notice ? to.notice(text) : to.write(text);
    said_.clear();
    to_ = &to;
  }

 private:
  console* to_ = nullptr;
  std::vector<std::pair<bool, std::string>> said_;
};

// A base opened ahead of its turn, with its console, its comparisons'
// totals made and its statistics read (each a pass over every record), its
// pages then given back; no base when that opening failed.
struct opening {
  std::unique_ptr<heldconsole> said = std::make_unique<heldconsole>();
  std::optional<fuzzybase> base;
  std::optional<statistics> stats;
};

// Makes an open base's comparison totals and reads its statistics, then
// gives its pages back: nothing else reads all of it, and the pages need not
// wait for the other bases'. A failure is left to the ranker, which makes
// them again where it tells its failures.
void readinfull(opening& o) {
  try {
    o.base->prepare_compare();
    o.stats = o.base->stats();
    o.base->release_pages();
  } catch (...) {
  }
}

// Opens the bases read-only side by side, on up to threads threads. Each
// opening here waits for no lock (a base another run holds is left to the
// opening in turn, which waits and says so), and a base whose opening fails
// is left to it too, so that the first base that fails, in their order,
// fails the ranker with the error opening them one at a time gives. One
// thread, or none to be had: nothing is opened here.
std::vector<opening> tryopen(const std::vector<std::string>& names, unsigned threads, fileio& io) {
  std::vector<opening> tried(names.size());
  if (threads < 2 || names.size() < 2) return tried;
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < names.size();) {
      opening& o = tried[i];
      try {
        o.base.emplace(fuzzybase::open(names[i], mode::readonly, *o.said, 0.0, io));
      } catch (...) {
        o.base.reset();
        continue;
      }
      readinfull(o);
    }
  };
  std::vector<std::thread> running;
  for (size_t t = 0; t < std::min<size_t>(threads, names.size()); ++t) {
    try {
      running.push_back(startthread(work));
    } catch (const std::system_error&) {
      break;
    }
  }
  for (auto& t : running) t.join();
  return tried;
}

}  // namespace

struct ranker::impl {
  rank_options opt;
  std::vector<std::string> names;
  std::vector<std::string> labels;
  // The consoles of the bases opened ahead of their turn, kept while the
  // bases use them.
  std::vector<std::unique_ptr<heldconsole>> consoles;
  std::vector<fuzzybase> bases;
  std::optional<nerith::rank::measures> measures;
  std::vector<std::string> measure_names;
  std::vector<std::string> columns;
  std::string by;
  size_t by_index = 0;  // into figure_names, then the measures
  bool larger_nearer = false;
  std::unique_ptr<blockfile> blocks;
  fileio& io() const { return opt.io ? *opt.io : os_fileio(); }

  // Per base, the values whose totals are empty on the base's side: the
  // word total (sfreq, l1, l2), the character pair total (l3), the character
  // total (l4); the measures when it holds no live word.
  std::vector<std::vector<bool>> base_empty;

  size_t values() const { return figure_names.size() + measure_names.size(); }

  // The values empty on the text's side: no word, no character, no pair.
  std::vector<bool> text_empty(const text_counts& text) const {
    int64_t chars = 0, pairs = 0;
    for (int32_t c : text.chars) chars += c;
    for (int32_t c : text.pairs) pairs += c;
    std::vector<bool> e(values(), text.total == 0);
    e[3] = pairs == 0;
    e[4] = chars == 0;
    return e;
  }

  // The values of base b's row empty on either side; nothing when none is.
  std::vector<bool> empties(const std::vector<bool>& text, size_t b) const {
    std::vector<bool> e = base_empty[b];
    bool any = false;
    for (size_t i = 0; i < e.size(); ++i) any |= (e[i] = e[i] || text[i]);
    if (!any) e.clear();
    return e;
  }

  // Where a value stands in the order of the bases: a number before a value
  // that is not one, which comes before an empty one.
  static int standing(const rank_row& r, size_t i) {
    if (r.is_empty(i)) return 2;
    return std::isnan(r.value(i)) ? 1 : 0;
  }

  // The largest magnitude of value i over the rows: what a difference of
  // rounding is measured against.
  static double scale(const std::vector<rank_row>& rows, size_t i) {
    double s = 0;
    for (const auto& r : rows)
      if (standing(r, i) == 0 && std::isfinite(r.value(i))) s = std::max(s, std::fabs(r.value(i)));
    return s;
  }

  // Values i of two rows are one: both numbers within rounding, or both not
  // a number, or both empty.
  static bool same(const rank_row& a, const rank_row& b, size_t i, double scale) {
    const int sa = standing(a, i), sb = standing(b, i);
    if (sa != sb) return false;
    if (sa != 0) return true;
    const double x = a.value(i), y = b.value(i);
    return x == y || nerith::rank::within_rounding(x, y, scale);
  }

  // Rank 1 for the nearest. Values that differ by rounding only are equal,
  // and bases equal by the figure that orders cannot be told apart by it:
  // they share the farthest place of their group and are marked as a tie
  // (the order of the bases only lists them). A text with no word counted
  // gives no basis: every base ties at the last place.
  void assign_ranks(std::vector<rank_row>& rows, bool no_word) const {
    const size_t n = rows.size(), k = by_index;
    const double sc = scale(rows, k);
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const int sa = standing(rows[a], k), sb = standing(rows[b], k);
      if (sa != sb) return sa < sb;
      if (sa != 0) return a < b;
      const double x = rows[a].value(k), y = rows[b].value(k);
      if (x != y) return larger_nearer ? x > y : x < y;
      return a < b;
    });
    // Runs of values equal to the run's first within rounding, listed in
    // the order of the bases.
    for (size_t start = 0; start < n;) {
      size_t end = start + 1;
      while (end < n && (no_word || same(rows[order[start]], rows[order[end]], k, sc))) ++end;
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(start), order.begin() + static_cast<std::ptrdiff_t>(end));
      for (size_t r = start; r < end; ++r) {
        rows[order[r]].rank = static_cast<int>(end);
        rows[order[r]].tie = no_word || end - start > 1;
      }
      start = end;
    }
  }
};

ranker::ranker(const std::vector<std::string>& bases, rank_options opt) : p_(std::make_unique<impl>()) {
  impl& p = *p_;
  p.opt = std::move(opt);
  if (bases.empty()) throw error(2, "no fuzzybase to rank against");
  p.names = bases;
  // The labels are checked before any base is opened: a usage error is told
  // at once. Labels given must tell the bases apart; by default a base is
  // called by its name without its directory, or, when those names do not
  // tell the bases apart, every base by its name as given.
  if (!p.opt.labels.empty() && p.opt.labels.size() != bases.size())
    throw error(2, "a label for each fuzzybase, or none");
  if (p.opt.labels.empty()) {
    for (const auto& b : bases) p.labels.push_back(default_label(b));
    std::vector<std::string> sorted = p.labels;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) p.labels = bases;
  } else {
    for (size_t i = 0; i < bases.size(); ++i) {
      const std::string& l = p.opt.labels[i];
      if (l.empty()) throw error(2, "the fuzzybase " + bases[i] + " has an empty label");
      if (std::find(p.labels.begin(), p.labels.end(), l) != p.labels.end())
        throw error(2, "two fuzzybases are labelled " + l + ": give each a label of its own (LABEL=BASE)");
      p.labels.push_back(l);
    }
  }
  p.bases.reserve(bases.size());
  const unsigned threads = p.opt.jobs ? p.opt.jobs : std::max(1u, std::thread::hardware_concurrency());
  // The time limit is the whole opening's, not each base's.
  const auto start = std::chrono::steady_clock::now();
  console& out = p.opt.out ? *p.opt.out : quiet();
  std::vector<opening> tried = tryopen(bases, threads, p.io());
  for (size_t i = 0; i < bases.size(); ++i) {
    opening& o = tried[i];
    if (o.base) {
      o.said->passon(out);
      p.consoles.push_back(std::move(o.said));
      p.bases.push_back(std::move(*o.base));
      continue;
    }
    // Opened here as one at a time opens it: waiting its turn for the lock,
    // saying so, and failing with the error of the first base that fails.
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double left = p.opt.timeout < 0 ? -1 : std::max(0.0, p.opt.timeout - spent);
    o.base.emplace(fuzzybase::open(bases[i], mode::readonly, out, left, p.io()));
    readinfull(o);
    p.bases.push_back(std::move(*o.base));
  }

  std::vector<const fuzzybase*> view;
  for (const auto& b : p.bases) view.push_back(&b);
  // The comparisons' totals of each base, made as it opened, are found made
  // here; one whose making failed there is made again beside the measures,
  // on a thread of its own, and its failure told after theirs.
  {
    std::vector<std::exception_ptr> failed(p.bases.size());
    std::vector<std::thread> totals;
    std::atomic<size_t> next{0};
    const auto prepare = [&] {
      for (size_t b; (b = next.fetch_add(1)) < p.bases.size();) {
        try {
          p.bases[b].prepare_compare();
        } catch (...) {
          failed[b] = std::current_exception();
        }
      }
    };
    // A thread the system refuses only costs time: what no thread took is
    // made here once the others are done.
    if (threads > 1)
      for (size_t t = 0; t < std::min<size_t>(threads, p.bases.size()); ++t) {
        try {
          totals.push_back(startthread(prepare));
        } catch (const std::system_error&) {
          break;
        }
      }
    try {
      p.measures.emplace(view, threads, nerith::rank::model_files{p.opt.model_files, &p.io()});
    } catch (...) {
      for (auto& t : totals) t.join();
      throw;
    }
    for (auto& t : totals) t.join();
    prepare();
    for (const auto& f : failed)
      if (f) std::rethrow_exception(f);
  }

  p.columns = {"text", "base", "rank"};
  p.columns.insert(p.columns.end(), figure_names.begin(), figure_names.end());
  for (const auto& m : p.measures->info()) {
    p.measure_names.push_back(m.name);
    p.columns.push_back(m.name);
  }

  p.columns.push_back("tie");

  for (size_t i = 0; i < p.bases.size(); ++i) {
    const fuzzybase& b = p.bases[i];
    const statistics st = tried[i].stats ? *tried[i].stats : b.stats();
    int64_t chars = 0, pairs = 0;
    for (int32_t c : b.chars()) chars += c;
    for (int32_t c : b.pairs()) pairs += c;
    const bool no_word = st.mastersum <= 0, no_live = no_word || st.totalwords <= st.marked;
    std::vector<bool> e(p.values(), no_live);
    e[0] = e[1] = e[2] = no_word;
    e[3] = pairs == 0;
    e[4] = chars == 0;
    p.base_empty.push_back(std::move(e));
  }

  // Every record of every base has been read by now (the openings, the
  // totals, the statistics, a model made anew); a comparison reads only the
  // records of its text's words, which come back from the page cache as
  // they are read, so the rest need not stay in the run's memory.
  for (const auto& b : p.bases) b.release_pages();

  p.by = p.opt.by.empty() ? default_by() : p.opt.by;
  for (char& c : p.by)  // the names are lower case; L3 means l3
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto& info = p.measures->info();
  if (auto f = std::find(figure_names.begin(), figure_names.end(), p.by); f != figure_names.end()) {
    p.by_index = static_cast<size_t>(f - figure_names.begin());
    p.larger_nearer = p.by == "l1";  // L1 is a closeness
  } else if (auto m = std::find_if(info.begin(), info.end(), [&](const auto& i) { return i.name == p.by; });
             m != info.end()) {
    p.by_index = figure_names.size() + static_cast<size_t>(m - info.begin());
    p.larger_nearer = m->larger_is_nearer;
  } else {
    std::string known;
    // l1 is 0 for every base nerith makes: accepted, but not offered.
    for (size_t i = 3; i + 1 < p.columns.size(); ++i)
      if (p.columns[i] != "l1") known += (i > 3 ? ", " : "") + p.columns[i];
    throw error(2, "no figure or measure is called '" + p.by + "' (known: " + known + ")");
  }

  if (!p.opt.blocks_path.empty()) {
    // Appending the blocks to a file of a base would change the base this
    // run promises only to read, and a file under a name the base's writes
    // take for a while would be taken for theirs; `G` refuses them the same
    // way.
    for (const auto& b : p.bases)
      if (b.holds_file(p.opt.blocks_path) || istransientname(b.name(), p.opt.blocks_path))
        throw blocksisbasefile(p.opt.blocks_path, b.name());
    p.blocks = std::make_unique<blockfile>();
    p.blocks->io = &p.io();
    p.blocks->open(p.opt.blocks_path);
  }
}

ranker::~ranker() = default;

const std::vector<std::string>& ranker::bases() const { return p_->names; }
const std::vector<std::string>& ranker::labels() const { return p_->labels; }

std::string ranker::default_label(const std::string& base) {
  std::string name = base;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const size_t slash = name.rfind('/');
  return slash == std::string::npos || slash + 1 == name.size() ? name : name.substr(slash + 1);
}

const std::vector<std::string>& ranker::measure_names() const { return p_->measure_names; }
const std::vector<std::string>& ranker::columns() const { return p_->columns; }

std::vector<std::string> ranker::empty_bases() const {
  std::vector<std::string> out;
  for (size_t b = 0; b < p_->names.size(); ++b) {
    const auto& e = p_->base_empty[b];
    if (std::find(e.begin(), e.end(), true) != e.end()) out.push_back(p_->names[b]);
  }
  return out;
}
const std::string& ranker::by() const { return p_->by; }
bool ranker::larger_is_nearer() const { return p_->larger_nearer; }

double rank_row::value(size_t i) const {
  if (i < figure_names.size()) return figure(fig, i);
  i -= figure_names.size();
  return i < measures.size() ? measures[i] : NAN;
}

std::string ranker::default_by() { return nerith::rank::measures::default_measure(); }

std::vector<rank_row> ranker::rank_counts(const text_counts& text, const std::string& name,
                                          std::vector<std::string>* blocks) const {
  const impl& p = *p_;
  std::vector<std::vector<double>> scores = p.measures->score(text);
  std::vector<rank_row> rows(p.bases.size());
  const std::vector<bool> text_empty = p.text_empty(text);
  if (blocks) blocks->clear();
  for (size_t b = 0; b < p.bases.size(); ++b) {
    comparison c = p.bases[b].compare(text, name, p.opt.exact ? summing::record_order : summing::totals);
    rows[b].text = name;
    rows[b].base = p.labels[b];
    rows[b].fig = c.fig;
    if (b < scores.size()) rows[b].measures = std::move(scores[b]);
    rows[b].measures.resize(p.measure_names.size(), NAN);
    rows[b].empty = p.empties(text_empty, b);
    rows[b].lines_zero = text.lines_zero;
    rows[b].chars_after_zero = text.chars_after_zero;
    if (blocks) blocks->push_back(std::move(c.block));
  }
  p.assign_ranks(rows, text.total == 0);
  return rows;
}

std::vector<rank_row> ranker::rank_file(const std::string& path, std::vector<std::string>* blocks) const {
  // The system would read the name only up to the zero byte: another file.
  if (path.find('\0') != std::string::npos) throw error(1, "the name holds a zero byte");
  return rank_counts(count_text(path, quiet(), p_->io()), path, blocks);
}

namespace {

// The rows of rank 1 and 2 (the second null when there is one row).
std::pair<const rank_row*, const rank_row*> nearest_two(const std::vector<rank_row>& rows) {
  const rank_row* first = nullptr;
  const rank_row* second = nullptr;
  for (const auto& r : rows) {
    if (r.rank == 1 && !first)
      first = &r;
    else if (r.rank == 2 && !second)
      second = &r;
  }
  // Equal ranks (a tie) keep the order of the rows.
  for (const auto& r : rows) {
    if (!first)
      first = &r;
    else if (!second && &r != first)
      second = &r;
  }
  return {first, second};
}

// A text that could not be read.
rank_failure failure(size_t i, const std::string& text, const std::string& what, int sys) {
  return rank_failure{i, text, textunranked(text, what, sys), sys};
}

}  // namespace

rank_decision ranker::decide(const std::vector<rank_row>& rows, double threshold) const {
  const impl& p = *p_;
  if (rows.empty()) throw error(2, "no rows to decide from");
  const auto pcol =
      static_cast<size_t>(std::find(p.measure_names.begin(), p.measure_names.end(), "p") - p.measure_names.begin());
  const auto [first, second] = nearest_two(rows);
  const auto pv = [&](const rank_row* r) { return pcol < r->measures.size() ? r->measures[pcol] : NAN; };
  rank_decision d;
  d.text = first->text;
  d.base = first->base;
  d.p = pv(first);
  // An empty p (a text with no word counted, a base that learnt nothing)
  // is no number.
  const auto is_empty = [&](const rank_row* r) { return r->is_empty(figure_names.size() + pcol); };
  if (is_empty(first)) d.p = NAN;
  d.margin = second ? d.p - (is_empty(second) ? NAN : pv(second)) : d.p;
  // A p that is not a number, and a text whose nearest base is not one base
  // (a tie), are no basis for a decision.
  d.unsure = !(d.p >= threshold) || first->tie;
  return d;
}

std::vector<rank_explanation> ranker::explain(const text_counts& text, const std::vector<rank_row>& rows,
                                              size_t n) const {
  const impl& p = *p_;
  if (rows.size() != p.names.size()) throw error(2, "the rows are not one per base of this ranker");
  const auto [first, second] = nearest_two(rows);
  const auto index = [&](const rank_row* r) { return static_cast<size_t>(r - rows.data()); };
  std::vector<rank_explanation> out;
  out.push_back({first->text, first->base, first->rank, {}});
  if (!second) return out;
  out.push_back({second->text, second->base, second->rank, {}});
  auto features = p.measures->explain(text, index(first), index(second), n);
  out[0].features = std::move(features[0]);
  out[1].features = std::move(features[1]);
  return out;
}

namespace {

// What a worker leaves in the window for one text.
struct slot {
  bool ready = false;
  std::vector<rank_row> rows;
  std::vector<std::string> blocks;
  std::optional<rank_failure> failure;
};

}  // namespace

size_t ranker::rank(const std::vector<std::string>& texts,
                    const std::function<void(const std::vector<rank_row>&)>& rows,
                    const std::function<void(const rank_failure&)>& failed) const {
  const impl& p = *p_;
  const size_t n = texts.size();
  unsigned jobs = p.opt.jobs ? p.opt.jobs : std::max(1u, std::thread::hardware_concurrency());
  jobs = static_cast<unsigned>(std::min<size_t>(jobs, std::max<size_t>(n, 1)));
  const size_t width = window_per_job * jobs;
  const bool want_blocks = p.blocks != nullptr;

  std::mutex mu;
  std::condition_variable space, filled;
  std::vector<slot> window(width);
  size_t next = 0;     // the next text a worker takes
  size_t emitted = 0;  // texts handed out so far
  bool stop = false;

  auto work = [&] {
    for (;;) {
      size_t i;
      {
        std::unique_lock lk(mu);
        space.wait(lk, [&] { return stop || next >= n || next < emitted + width; });
        if (stop || next >= n) return;
        i = next++;
      }
      slot s;
      try {
        s.rows = rank_file(texts[i], want_blocks ? &s.blocks : nullptr);
      } catch (const error& e) {
        s.failure = failure(i, texts[i], e.what(), e.sys());
      } catch (const std::bad_alloc&) {
        s.failure = failure(i, texts[i], "", ENOMEM);
      } catch (const std::exception& e) {
        s.failure = failure(i, texts[i], e.what(), 0);
      }
      s.ready = true;
      bool head = false;  // only the text next to be handed out is waited for
      {
        std::lock_guard lk(mu);
        window[i % width] = std::move(s);
        head = i == emitted;
      }
      if (head) filled.notify_one();
    }
  };

  std::vector<std::thread> workers;
  auto halt = [&] {
    {
      std::lock_guard lk(mu);
      stop = true;
    }
    space.notify_all();
    for (auto& t : workers)
      if (t.joinable()) t.join();
  };

  size_t failures = 0;
  try {
    for (unsigned j = 0; j < jobs && n > 0; ++j) {
      try {
        workers.push_back(startthread(work));
      } catch (const std::system_error& e) {
        // The texts are ranked on the threads the system gave; with none
        // the run cannot go on, and says so as the core's failures do.
        if (workers.empty()) nothread(e.code().value());
        break;
      }
    }
    for (size_t done = 0; done < n;) {
      slot s;
      {
        std::unique_lock lk(mu);
        filled.wait(lk, [&] { return window[emitted % width].ready; });
        s = std::move(window[emitted % width]);
        window[emitted % width] = slot{};
        done = ++emitted;
      }
      // The slot is free once its text is taken out: one worker may fill it
      // while this one is handed out. One slot wakes one worker; waking them
      // all for each text had them queue on the lock behind this thread.
      space.notify_one();
      if (s.failure) {
        ++failures;
        if (failed) failed(*s.failure);
      } else {
        if (rows) rows(s.rows);
        if (want_blocks)
          for (const auto& b : s.blocks) p.blocks->write(b);
      }
      if (p.opt.progress) p.opt.progress(done, n);
      if (s.failure && p.opt.strict) break;
    }
    halt();
    if (want_blocks) p.blocks->finish();
  } catch (...) {
    halt();
    throw;
  }
  return failures;
}

}  // namespace nerith

namespace nerith {

const rank_options& ranker::options() const { return p_->opt; }

std::vector<std::string> ranker::all_columns() {
  // The measures name themselves whatever the bases; none are needed to ask.
  std::vector<std::string> c = {"text", "base", "rank"};
  c.insert(c.end(), figure_names.begin(), figure_names.end());
  const nerith::rank::measures none({});
  for (const auto& m : none.info()) c.push_back(m.name);
  c.push_back("tie");
  return c;
}

size_t ranker::rank(const text_source& next, const std::function<void(const std::vector<rank_row>&)>& rows,
                    const std::function<void(const rank_failure&)>& failed) const {
  const impl& p = *p_;
  size_t failures = 0;
  {
    rank_stream s(*this, next, true);
    rank_outcome o;
    while (s.next(o)) {
      if (o.failure) {
        ++failures;
        if (failed) failed(*o.failure);
      } else {
        if (rows) rows(o.rows);
        if (p.blocks)
          for (const auto& b : o.blocks) p.blocks->write(b);
      }
      if (p.opt.progress) p.opt.progress(o.index + 1, 0);
      if (o.failure && p.opt.strict) break;
    }
  }
  if (p.blocks) p.blocks->finish();
  return failures;
}

}  // namespace nerith
