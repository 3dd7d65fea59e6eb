#include "platform/prefault.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/cpus.h"

namespace nerith {

namespace {

// Less than this per thread is zeroed sooner than a thread starts.
constexpr size_t perthread = size_t{16} << 20;
constexpr size_t mostthreads = 4;
// Pieces start on huge-page bounds, so that no two threads fault the same page.
constexpr size_t hugepage = size_t{2} << 20;

void populate(uint8_t* p, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  (void)madvise(p, bytes, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace

void prefaultmemory(void* p, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  auto* at = static_cast<uint8_t*>(p);
  const size_t cpus = static_cast<size_t>(std::max(1, usablecpus()));
  const size_t n = std::min({mostthreads, cpus, std::max<size_t>(1, bytes / perthread)});
  size_t piece = (bytes / n + hugepage - 1) / hugepage * hugepage;
  std::vector<std::thread> helpers;
  size_t from = 0;
  for (size_t k = 1; k < n && from + piece < bytes; ++k, from += piece) {
    try {
      helpers.emplace_back(populate, at + from, piece);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the rest is made here
    }
  }
  populate(at + from, bytes - from);
  for (std::thread& t : helpers) t.join();
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace nerith
