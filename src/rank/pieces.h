// Loops over many keys cut in pieces and spread over threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/threadstart.h"

namespace nerith::rank {

// Calls f(lo, hi) for pieces [lo, hi) of at most piece indices that cover
// 0 .. n - 1, on up to threads threads, the caller's among them; each index
// is the same work whichever thread does it, so the results are those of
// one loop. A thread the system refuses only costs time: its pieces are
// done by the others. The first exception of f ends the loop and is thrown.
template <class F>
void in_pieces(size_t n, unsigned threads, const F& f, size_t piece = size_t{1} << 16) {
  const size_t pieces = (n + piece - 1) / piece;
  std::atomic<size_t> next{0};
  std::exception_ptr failed;
  std::mutex mu;
  const auto work = [&] {
    try {
      for (size_t k; (k = next.fetch_add(1)) < pieces;) f(k * piece, std::min(n, (k + 1) * piece));
    } catch (...) {
      std::lock_guard lk(mu);
      if (!failed) failed = std::current_exception();
      next = pieces;
    }
  };
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < std::min<size_t>(threads, pieces); ++t) {
    try {
      helpers.push_back(startthread(work));
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
  if (failed) std::rethrow_exception(failed);
}

}  // namespace nerith::rank
