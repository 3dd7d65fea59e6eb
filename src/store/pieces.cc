#include "store/pieces.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/cpus.h"
#include "store/layout.h"

namespace nerith {

namespace {

// Beyond this many readers the memory is busy: more only share it.
constexpr int mostthreads = 8;

// A reader is worth its start for this many records (some 8 MB of the files).
constexpr int64_t perthread = int64_t{1} << 17;

// Threads started for a scan, joined however it ends.
struct crew {
  std::vector<std::thread> t;
  crew() = default;
  crew(const crew&) = delete;
  crew& operator=(const crew&) = delete;
  ~crew() { join(); }
  // Starts up to n threads running f; as many as the system gives.
  template <class F>
  void start(int n, F f) {
    try {
      for (int i = 0; i < n; ++i) t.emplace_back(f);
    } catch (const std::system_error&) {
      // Those started do the work; the caller does it when none started.
    }
  }
  void join() {
    for (auto& x : t) x.join();
    t.clear();
  }
};

// The first exception of a scan.
struct firstfault {
  std::mutex m;
  std::exception_ptr e;
  void keep() {
    std::lock_guard<std::mutex> g(m);
    if (!e) e = std::current_exception();
  }
};

}  // namespace

std::vector<piece> cutpieces(const int64_t* from, const int64_t* to) {
  std::vector<piece> v;
  for (int32_t b = 0; b < nbuckets; ++b)
    for (int64_t lo = from[b]; lo < to[b]; lo += piecerecords) v.push_back({b, lo, std::min(to[b], lo + piecerecords)});
  return v;
}

int scanthreads(int64_t n) {
  const int64_t want = std::max<int64_t>(1, n / perthread);
  return static_cast<int>(std::min<int64_t>({want, mostthreads, usablecpus()}));
}

void inpieces(size_t n, int threads, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  firstfault fault;
  auto run = [&] {
    try {
      for (size_t k; !stop.load(std::memory_order_relaxed) && (k = next.fetch_add(1)) < n;) work(k);
    } catch (...) {
      fault.keep();
      stop = true;
    }
  };
  {
    crew c;
    if (n > 1) c.start(std::min<int>(threads, static_cast<int>(std::min<size_t>(n, mostthreads))) - 1, run);
    run();
  }
  if (fault.e) std::rethrow_exception(fault.e);
}

void inorder(size_t n, int threads, size_t bytes, const std::function<void(size_t, uint8_t*)>& make,
             const std::function<void(size_t, const uint8_t*)>& take) {
  const int helpers = n > 1 && threads > 1 ? std::min<int>(threads, mostthreads) : 0;
  if (helpers <= 0) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[bytes]);
    for (size_t k = 0; k < n; ++k) {
      make(k, buf.get());
      take(k, buf.get());
    }
    return;
  }
  // A ring of buffers: piece k is made into buffer k % ring once piece
  // k - ring has been taken from it.
  const size_t ring = 2 * static_cast<size_t>(helpers) + 2;
  std::unique_ptr<uint8_t[]> bufs(new uint8_t[ring * bytes]);
  std::vector<size_t> made(ring, SIZE_MAX);  // the piece each buffer holds
  std::mutex m;
  std::condition_variable cv;
  size_t nextmake = 0, taken = 0;
  bool stop = false;
  firstfault fault;
  auto help = [&] {
    for (;;) {
      size_t k;
      {
        std::unique_lock<std::mutex> g(m);
        if (stop || nextmake >= n) return;
        k = nextmake++;
        cv.wait(g, [&] { return stop || k < taken + ring; });
        if (stop) return;
      }
      try {
        make(k, bufs.get() + (k % ring) * bytes);
      } catch (...) {
        fault.keep();
        std::lock_guard<std::mutex> g(m);
        stop = true;
        cv.notify_all();
        return;
      }
      std::lock_guard<std::mutex> g(m);
      made[k % ring] = k;
      cv.notify_all();
    }
  };
  crew c;
  c.start(helpers, help);
  auto halt = [&] {
    {
      std::lock_guard<std::mutex> g(m);
      stop = true;
      cv.notify_all();
    }
    c.join();
  };
  if (c.t.empty()) {
    // The system gave no thread: the caller makes each piece itself.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[bytes]);
    for (size_t k = 0; k < n; ++k) {
      make(k, buf.get());
      take(k, buf.get());
    }
    return;
  }
  try {
    for (size_t k = 0; k < n; ++k) {
      {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return stop || made[k % ring] == k; });
        if (made[k % ring] != k) break;  // a helper failed
      }
      take(k, bufs.get() + (k % ring) * bytes);
      std::lock_guard<std::mutex> g(m);
      taken = k + 1;
      cv.notify_all();
    }
  } catch (...) {
    halt();
    throw;
  }
  halt();
  if (fault.e) std::rethrow_exception(fault.e);
}

}  // namespace nerith
