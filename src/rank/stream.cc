// Texts ranked as they are pulled: texts are pulled into a ring of slots
// (by the caller's thread or a puller of their own) and the outcomes taken
// from its head, the workers counting and ranking whatever has been pulled
// and not yet taken up.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "nerith/rank.h"
#include "store/errors.h"

namespace nerith {

namespace {

// Texts in flight per worker, as for a list of files.
constexpr size_t window_per_job = 4;

struct slot {
  text_item item;
  bool ready = false;
  rank_outcome out;
};

// The state the caller, the workers and the puller share. Held by a
// shared pointer: a puller blocked in its source when the stream ends keeps
// it until the source returns.
struct state {
  text_source source;
  std::mutex mu;
  std::condition_variable work, done, space;
  std::vector<slot> window;
  size_t width = 0;
  size_t pulled = 0;   // texts put into the window
  size_t taken = 0;    // texts a worker has taken up
  size_t emitted = 0;  // outcomes handed out
  bool stop = false;
  bool spent = false;  // the source said no more, or threw
  std::exception_ptr source_error;

  bool head_ready() const { return emitted < pulled && window[emitted % width].ready; }
  bool over() const { return spent && emitted == pulled; }

  // Pulls one text (the lock not held: the source may take its time, or
  // another lock, while the workers go on); false once the source is spent.
  bool pull_one() {
    text_item t;
    bool more = false;
    std::exception_ptr failed;
    try {
      more = source(t);
    } catch (...) {
      failed = std::current_exception();
    }
    {
      std::lock_guard lk(mu);
      if (failed || !more) {
        source_error = failed;
        spent = true;
      } else if (!stop) {
        window[pulled % width] = slot{std::move(t), false, {}};
        ++pulled;
      }
    }
    if (spent) {
      done.notify_all();
      return false;
    }
    work.notify_one();
    return true;
  }

  // The puller of a stream with a thread of its own.
  void pull_all() {
    for (;;) {
      {
        std::unique_lock lk(mu);
        space.wait(lk, [&] { return stop || pulled < emitted + width; });
        if (stop) return;
      }
      if (!pull_one()) return;
    }
  }
};

}  // namespace

struct rank_stream::impl {
  const ranker& r;
  std::shared_ptr<state> st;
  bool want_blocks = false;
  bool own_thread = false;
  std::vector<std::thread> workers;
  std::thread puller;

  rank_outcome outcome(size_t i, text_item& t) const {
    rank_outcome o;
    o.index = i;
    // Said as the ranking of a list says it.
    auto fail = [&](const std::string& what, int sys) { o.failure = rank_failure{i, t.name, textunranked(t.name, what, sys), sys}; };
    if (!t.failure.empty()) {
      fail(t.failure, 0);
      return o;
    }
    try {
      if (t.is_path) {
        o.rows = r.rank_file(t.name, want_blocks ? &o.blocks : nullptr);
      } else {
        text_counts c = count_bytes(t.bytes);
        std::string().swap(t.bytes);  // the counts are all that is needed now
        o.rows = r.rank_counts(c, t.name, want_blocks ? &o.blocks : nullptr);
      }
    } catch (const error& e) {
      fail(e.what(), e.sys());
    } catch (const std::bad_alloc&) {
      fail("", ENOMEM);
    } catch (const std::exception& e) {
      fail(e.what(), 0);
    }
    return o;
  }

  void run() {
    state& s = *st;
    for (;;) {
      size_t i;
      text_item t;
      {
        std::unique_lock lk(s.mu);
        s.work.wait(lk, [&] { return s.stop || s.taken < s.pulled; });
        if (s.stop) return;
        i = s.taken++;
        t = std::move(s.window[i % s.width].item);
      }
      rank_outcome o = outcome(i, t);
      bool head = false;  // only the outcome next to be handed out is waited for
      {
        std::lock_guard lk(s.mu);
        slot& sl = s.window[i % s.width];
        sl.out = std::move(o);
        sl.ready = true;
        head = i == s.emitted;
      }
      if (head) s.done.notify_one();
    }
  }

  void halt() {
    {
      std::lock_guard lk(st->mu);
      st->stop = true;
    }
    st->work.notify_all();
    st->space.notify_all();
    for (auto& t : workers) t.join();
    // The puller may be blocked in its source (a pipe with nothing coming):
    // it is left to return and finds the stream stopped.
    if (puller.joinable()) puller.detach();
  }
};

rank_stream::rank_stream(const ranker& r, text_source next, bool own_thread)
    : p_(std::make_unique<impl>(impl{r, std::make_shared<state>(), false, own_thread, {}, {}})) {
  impl& p = *p_;
  state& s = *p.st;
  const rank_options& opt = r.options();
  const unsigned jobs = opt.jobs ? opt.jobs : std::max(1u, std::thread::hardware_concurrency());
  s.source = std::move(next);
  p.want_blocks = !opt.blocks_path.empty();
  s.width = window_per_job * jobs;
  s.window.resize(s.width);
  try {
    for (unsigned j = 0; j < jobs; ++j) p.workers.emplace_back([&p] { p.run(); });
    if (own_thread) p.puller = std::thread([st = p.st] { st->pull_all(); });
  } catch (...) {
    p.halt();
    throw;
  }
}

rank_stream::~rank_stream() { p_->halt(); }

bool rank_stream::next(rank_outcome& out) {
  impl& p = *p_;
  state& s = *p.st;
  std::unique_lock lk(s.mu);
  if (!p.own_thread) {
    // Pull while nothing is ready to hand out and the window has room, and
    // in any case until it is half full: the workers take texts only from
    // the window, and one that drained while outcomes were handed out would
    // leave them idle.
    while (!s.spent && s.pulled < s.emitted + s.width && (!s.head_ready() || s.pulled - s.emitted < s.width / 2)) {
      lk.unlock();
      s.pull_one();
      lk.lock();
    }
  }
  s.done.wait(lk, [&] { return s.head_ready() || s.over(); });
  if (!s.head_ready()) {
    if (s.source_error) std::rethrow_exception(std::exchange(s.source_error, nullptr));
    return false;
  }
  slot& sl = s.window[s.emitted % s.width];
  out = std::move(sl.out);
  sl = slot{};
  ++s.emitted;
  lk.unlock();
  s.space.notify_one();
  return true;
}

}  // namespace nerith
