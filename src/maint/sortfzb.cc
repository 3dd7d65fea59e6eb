// The bucket sort. Each bucket with an unsorted tail is copied beside itself,
// the copy is sorted in place through the quicksort's callbacks on its
// mapping, and the sorted copy is renamed over the bucket: a run cut short at
// any point leaves the bucket either as it was or fully sorted, never with a
// record lost between the two writes of an exchange.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "maint/maint.h"
#include "maint/qsort.h"
#include "maint/tempbucket.h"
#include "store/coding.h"
#include "store/fatal.h"
#include "store/fuzzybase.h"

namespace nerith {

int32_t maxrecs = 0;

namespace {

mapfile& of(void* item) { return *static_cast<mapfile*>(item); }

// Slot i in the mapping, checked against the header counts as eread checks
// it; null for a slot outside the bucket. The callbacks work on the mapping
// itself, so a comparison or an exchange costs memory reads and copies only.
uint8_t* slotat(const mapfile& f, int32_t i) {
  if (f.length < static_cast<uint64_t>(bucketheader)) return nullptr;
  const int64_t count = static_cast<int64_t>(get32(f.base)) + get32(f.base + 4);
  if (i < 0 || i >= count) return nullptr;
  const uint64_t off = static_cast<uint64_t>(bucketheader) + static_cast<uint64_t>(entrysize) * static_cast<uint64_t>(i);
  if (off + entrysize > f.length) return nullptr;
  return f.base + off;
}

const uint8_t nothing[entrysize] = {};

// A slot outside the bucket reads as the empty word.
const uint8_t* wordat(const mapfile& f, int32_t i) {
  const uint8_t* p = slotat(f, i);
  return p ? p : nothing;
}

// Marks every zero byte of x from its first one on (bytes above a zero may be
// marked too, which cannot move the first mark); x holds eight bytes in
// little-endian order.
constexpr uint64_t zerobytes(uint64_t x) {
  constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  return (x - ones) & ~x & highs;
}

// True when the word of record p already reads as ewrite would store it:
// byte 56 and every byte after the terminator zero.
bool cleanword(const uint8_t* p) {
  if (p[wordmax] != 0) return false;
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t after = 0;  // bytes after the terminator, ORed together
    bool ended = false;
    for (int k = 0; k < wordmax; k += 8) {
      uint64_t x;
      std::memcpy(&x, p + k, 8);
      if (ended) {
        after |= x;
      } else if (const uint64_t z = zerobytes(x)) {
        const int at = std::countr_zero(z) / 8;
        after |= x & ~(~uint64_t{0} >> (56 - 8 * at));
        ended = true;
      }
    }
    return after == 0;
  } else {
    const size_t n = strnlen(reinterpret_cast<const char*>(p), wordmax);
    for (size_t k = n; k < wordmax; ++k)
      if (p[k]) return false;
    return true;
  }
}

// Set while a bucket whose records are all clean is being sorted: an exchange
// then moves the bytes as they are, which is exactly what cleaning them on the
// way would leave, at a fraction of the cost.
bool allclean = false;

struct cleanscope {
  cleanscope(const mapfile& f, int32_t count) {
    allclean = true;
    for (int32_t j = 0; j < count && allclean; ++j) {
      const uint8_t* p = slotat(f, j);
      allclean = p && cleanword(p);
    }
  }
  ~cleanscope() { allclean = false; }
  cleanscope(const cleanscope&) = delete;
  cleanscope& operator=(const cleanscope&) = delete;
};

// Words compare as unsigned bytes up to the terminator, over at most 56 bytes:
// the same as forcing byte 56 of both to zero, without writing to either.
// Eight bytes are taken at a time; the first byte that differs or ends the
// word decides. Bytes after a terminator may be anything, so the end is
// looked for in the word itself, not only in the difference.
int16_t cmpwords(const uint8_t* a, const uint8_t* b) {
  if constexpr (std::endian::native == std::endian::little) {
    for (int k = 0; k < wordmax; k += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + k, 8);
      std::memcpy(&y, b + k, 8);
      const uint64_t stop = zerobytes(x) | (x ^ y);
      if (stop) {
        const int at = std::countr_zero(stop) / 8;
        const uint8_t ca = a[k + at], cb = b[k + at];
        return static_cast<int16_t>((ca > cb) - (ca < cb));
      }
    }
    return 0;
  } else {
    const int r = std::strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), wordmax);
    return static_cast<int16_t>((r > 0) - (r < 0));
  }
}

// A record as eread hands it on and ewrite stores it: byte 56 of the word and
// every byte after its terminator zero. A slot outside the bucket reads as an
// all-zero record.
void loadrec(const mapfile& f, int32_t i, uint8_t* r) {
  const uint8_t* p = slotat(f, i);
  if (!p) {
    std::memset(r, 0, entrysize);
    return;
  }
  std::memcpy(r, p, entrysize);
  r[wordmax] = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (int k = 0; k < wordmax; k += 8) {
      uint64_t x;
      std::memcpy(&x, r + k, 8);
      if (const uint64_t z = zerobytes(x)) {
        const int at = std::countr_zero(z) / 8;
        x &= at ? ~uint64_t{0} >> (64 - 8 * at) : 0;
        std::memcpy(r + k, &x, 8);
        std::memset(r + k + 8, 0, static_cast<size_t>(wordmax - k - 8));
        return;
      }
    }
  } else {
    const size_t n = strnlen(reinterpret_cast<const char*>(r), wordmax);
    std::memset(r + n, 0, sizeof(entry::word) - n);
  }
}

void storerec(mapfile& f, int32_t i, const uint8_t* r) {
  if (uint8_t* p = slotat(f, i)) {
    std::memcpy(p, r, entrysize);
    return;
  }
  // Past the counted records: ewrite appends as it always does.
  entry e;
  std::memcpy(e.word, r, sizeof e.word);
  e.masterfreq = get32(r + 57);
  e.currentfreq = get32(r + 61);
  e.flag = r[65];
  ewrite(f, i, e);
}

[[noreturn]] void writefailed(const std::string& name) {
  errreport("ERROR WRITING FUZZYBASE [" + name + "]");
  die(1);
}

}  // namespace

void* getfzb(void* item, int32_t i) {
  // The quicksort releases its pivot copies with std::free.
  auto* e = static_cast<entry*>(std::malloc(sizeof(entry)));
  if (!e) {
    std::puts("OUT OF MEMORY!");
    die(5);
  }
  eread(of(item), i, *e);
  return e;
}

int16_t cmpfzb(void* item, int32_t i, int32_t j) {
  const mapfile& f = of(item);
  return cmpwords(wordat(f, i), wordat(f, j));
}

int16_t cmpptrfzb(void* item, int32_t i, const void* e) {
  return cmpwords(wordat(of(item), i), reinterpret_cast<const uint8_t*>(static_cast<const entry*>(e)->word));
}

void swapfzb(void* item, int32_t i, int32_t j) {
  mapfile& f = of(item);
  uint8_t a[entrysize], b[entrysize];
  if (allclean && i < maxrecs && j < maxrecs) {
    uint8_t* pi = slotat(f, i);
    uint8_t* pj = slotat(f, j);
    if (pi && pj) {
      std::memcpy(a, pi, entrysize);
      std::memmove(pi, pj, entrysize);
      std::memcpy(pj, a, entrysize);
      return;
    }
  }
  loadrec(f, i, a);
  loadrec(f, j, b);
  if (i < maxrecs) storerec(f, i, b);
  if (j < maxrecs) storerec(f, j, a);
}

int16_t str_cmp(const char* a, const char* b) {
  if (!a) return -1;
  if (!b) return 1;
  if (!*a) return -1;
  if (!*b) return 1;
  const int r = std::strcmp(a, b);
  return static_cast<int16_t>((r > 0) - (r < 0));
}

void sortfzb(const std::string& s) {
  for (int i = 0; i < nbuckets; ++i) {
    const std::string fname = bucketname(s, i);
    mapfile fzb;
    openbucket(fzb, fname);
    // Every record is read, in order.
    mprefetch(fzb);
    int32_t rs, ru;
    readheader(fzb, rs, ru);
    const int32_t numrecinfile = rs + ru;
    const int32_t unsorted = ru;
    if (numrecinfile == 0) {
      std::printf("Skipping %s because it is empty.\n", fname.c_str());
      bucketdone(fzb);
      continue;
    }
    if (ru == 0) {
      std::printf("Skipping %s because it is sorted.\n", fname.c_str());
      bucketdone(fzb);
      continue;
    }
    std::printf("Sorting: %s which has %d unsorted records out of %d records.\n", fname.c_str(), unsorted,
                numrecinfile);

    // The copy is the whole file, bytes past the counted records included,
    // so the result is what sorting the bucket itself would have made.
    tempbucket tmp;
    tempcreate(tmp, tempname(s), fzb);
    if (!mgrow(tmp.f, fzb.length)) writefailed(tmp.f.path);
    if (!mwriteat(tmp.f, 0, fzb.base, fzb.length)) writefailed(tmp.f.path);
    bucketdone(fzb);
    // The sort moves records all over the copy.
    mprefault(tmp.f);

    maxrecs = numrecinfile;
    {
      const cleanscope clean(tmp.f, numrecinfile);
      quicksort(&tmp.f, numrecinfile, getfzb, cmpfzb, cmpptrfzb, swapfzb);
    }
    writeheader(tmp.f, numrecinfile, 0);
    tempreplace(tmp, fname);
  }
}

}  // namespace nerith
