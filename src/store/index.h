// The lookup index of one bucket: a hash table from a word, compared in place
// with the word stored at its slot, to findword's answer for it. It belongs
// to the bucket it indexes and is only a cache: it is kept for the header
// counts and the word-change count it was built for, and rebuilt when either
// differs, so nothing that writes records ever has to reach into it.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "platform/prefault.h"

namespace nerith {

struct ixslot {
  uint32_t tag;  // word hash, plus the checked and clean bits
  int32_t slot;  // -1: free
};

// Tables of a large vocabulary take many megabytes, met at random: they are
// asked for in huge pages where the system offers them, which saves a miss
// in the address translation on most lookups and a fault per small page,
// and their pages are made on a few threads at once.
template <class T>
struct tablealloc {
  using value_type = T;
  static constexpr size_t huge = size_t{2} << 20;
  tablealloc() = default;
  template <class U>
  tablealloc(const tablealloc<U>&) {}
  T* allocate(size_t n) {
    size_t bytes = n * sizeof(T);
    if (bytes < huge) return std::allocator<T>{}.allocate(n);
    size_t round = (bytes + huge - 1) / huge * huge;
    void* p = ::operator new (round, std::align_val_t{huge});
#ifdef MADV_HUGEPAGE
    (void)madvise(p, round, MADV_HUGEPAGE);
#endif
    // The table is filled all over as soon as it is had.
    prefaultmemory(p, round);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < huge)
      std::allocator<T>{}.deallocate(p, n);
    else
      ::operator delete (p, std::align_val_t{huge});
  }
  template <class U>
  bool operator==(const tablealloc<U>&) const {
    return true;
  }
};

struct bucketindex {
  bool live = false;
  int32_t rs = 0;  // the header the index was kept for
  int32_t ru = 0;
  uint64_t changes = 0;  // the bucket's word-change count it was kept for
  uint32_t used = 0;
  uint32_t mask = 0;                              // table size - 1
  std::vector<ixslot, tablealloc<ixslot>> table;  // open addressing, a power of two long
};

}  // namespace nerith
