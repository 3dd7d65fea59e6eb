/*
 * Counts thread starts while a limit is set and throws once it is reached.
 */
#include "platform/threadstart.h"

#include <atomic>
#include <cerrno>
#include <system_error>

namespace nerith {

namespace {

std::atomic<long long> refusedfrom{0};
std::atomic<long long> started{0};

}  // namespace

void threadstartallowed() {
  const long long from = refusedfrom.load(std::memory_order_relaxed);
  if (from == 0) return;
  // fetch_add gives the count before this start, hence the + 1: with a limit of 3, two starts pass
  // and the third throws.
  if (started.fetch_add(1, std::memory_order_relaxed) + 1 >= from)
    throw std::system_error(EAGAIN, std::generic_category(), "thread start refused");
}

void refusethreadstartsfrom(long long n) {
  started.store(0, std::memory_order_relaxed);
  refusedfrom.store(n, std::memory_order_relaxed);
}

}  // namespace nerith
