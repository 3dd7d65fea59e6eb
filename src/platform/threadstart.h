// Starting a thread, with a seam for the tests: a start the system refuses
// is std::system_error, as std::thread makes it, and a test can have every
// start from one on refused so.
#pragma once

#include <thread>
#include <utility>

namespace nerith {

// Throws std::system_error (EAGAIN) when the test seam refuses this start.
void threadstartallowed();

// From the n-th start on (counted from 1, from this call), every start is
// refused; 0 refuses none. For tests only.
void refusethreadstartsfrom(long long n);

template <class F>
[[nodiscard]] std::thread startthread(F&& f) {
  threadstartallowed();
  return std::thread(std::forward<F>(f));
}

}  // namespace nerith
