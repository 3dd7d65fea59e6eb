// Texts ranked as they are pulled: the caller's thread pulls texts into a
// ring of slots and takes the outcomes from its head, the workers count and
// rank whatever has been pulled and not yet taken up.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "nerith/rank.h"

namespace nerith {

namespace {

// Texts in flight per worker, as for a list of files.
constexpr size_t window_per_job = 4;

struct slot {
  text_item item;
  bool ready = false;
  rank_outcome out;
};

}  // namespace

struct rank_stream::impl {
  const ranker& r;
  text_source source;
  bool want_blocks = false;
  size_t width = 0;

  std::mutex mu;
  std::condition_variable work, done;
  std::vector<slot> window;
  size_t pulled = 0;   // texts put into the window
  size_t taken = 0;    // texts a worker has taken up
  size_t emitted = 0;  // outcomes handed out
  bool stop = false;
  bool spent = false;  // the source said no more, or threw
  std::exception_ptr source_error;
  std::vector<std::thread> workers;

  impl(const ranker& rk, text_source src) : r(rk), source(std::move(src)) {}

  rank_outcome outcome(size_t i, text_item& t) const {
    rank_outcome o;
    o.index = i;
    auto fail = [&](const std::string& message, int sys) { o.failure = rank_failure{i, t.name, message, sys}; };
    if (!t.failure.empty()) {
      fail(t.failure, 0);
      return o;
    }
    try {
      text_counts c = t.is_path ? count_text(t.name) : count_bytes(t.bytes);
      std::string().swap(t.bytes);  // the counts are all that is needed now
      o.rows = r.rank_counts(c, t.name, want_blocks ? &o.blocks : nullptr);
    } catch (const error& e) {
      fail(e.what(), e.sys());
    } catch (const std::bad_alloc&) {
      fail("Not enough memory for operation", ENOMEM);
    } catch (const std::exception& e) {
      fail(e.what(), 0);
    }
    return o;
  }

  void run() {
    for (;;) {
      size_t i;
      text_item t;
      {
        std::unique_lock lk(mu);
        work.wait(lk, [&] { return stop || taken < pulled; });
        if (stop) return;
        i = taken++;
        t = std::move(window[i % width].item);
      }
      rank_outcome o = outcome(i, t);
      {
        std::lock_guard lk(mu);
        slot& s = window[i % width];
        s.out = std::move(o);
        s.ready = true;
      }
      done.notify_all();
    }
  }

  // Pulls until the window is full or the source is spent. The source runs
  // outside the lock: it may take its time (or another lock, such as an
  // interpreter's) while the workers go on.
  void fill() {
    while (!spent && pulled < emitted + width) {
      text_item t;
      try {
        if (!source(t)) {
          spent = true;
          break;
        }
      } catch (...) {
        source_error = std::current_exception();
        spent = true;
        break;
      }
      {
        std::lock_guard lk(mu);
        window[pulled % width] = slot{std::move(t), false, {}};
        ++pulled;
      }
      work.notify_one();
    }
  }
};

rank_stream::rank_stream(const ranker& r, text_source next) : p_(std::make_unique<impl>(r, std::move(next))) {
  impl& p = *p_;
  const rank_options& opt = r.options();
  const unsigned jobs = opt.jobs ? opt.jobs : std::max(1u, std::thread::hardware_concurrency());
  p.want_blocks = !opt.blocks_path.empty();
  p.width = window_per_job * jobs;
  p.window.resize(p.width);
  try {
    for (unsigned j = 0; j < jobs; ++j) p.workers.emplace_back([&p] { p.run(); });
  } catch (...) {
    {
      std::lock_guard lk(p.mu);
      p.stop = true;
    }
    p.work.notify_all();
    for (auto& t : p.workers) t.join();
    throw;
  }
}

rank_stream::~rank_stream() {
  impl& p = *p_;
  {
    std::lock_guard lk(p.mu);
    p.stop = true;
  }
  p.work.notify_all();
  for (auto& t : p.workers) t.join();
}

bool rank_stream::next(rank_outcome& out) {
  impl& p = *p_;
  p.fill();
  if (p.emitted == p.pulled) {
    if (p.source_error) std::rethrow_exception(std::exchange(p.source_error, nullptr));
    return false;
  }
  std::unique_lock lk(p.mu);
  slot& s = p.window[p.emitted % p.width];
  p.done.wait(lk, [&] { return s.ready; });
  out = std::move(s.out);
  s = slot{};
  ++p.emitted;
  return true;
}

}  // namespace nerith
