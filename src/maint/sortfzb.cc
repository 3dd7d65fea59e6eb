// The bucket sort. Each bucket with an unsorted tail is copied beside itself,
// the copy is sorted in place through the quicksort's callbacks on its
// mapping, and the sorted copy is renamed over the bucket: a run cut short at
// any point leaves the bucket either as it was or fully sorted, never with a
// record lost between the two writes of an exchange.
#include <cstdlib>
#include <cstring>

#include "maint/maint.h"
#include "maint/qsort.h"
#include "maint/tempbucket.h"
#include "store/errors.h"
#include "store/fuzzybase.h"
#include "store/say.h"
#include "store/wordbytes.h"

namespace nerith {

namespace {

sortjob& of(void* item) { return *static_cast<sortjob*>(item); }

const uint8_t nothing[entrysize] = {};

int64_t counted(const mapfile& f) {
  int32_t rs, ru;
  readheader(f, rs, ru);
  return static_cast<int64_t>(rs) + ru;
}

// The callbacks work on the mapping itself, so a comparison costs memory
// reads only; a slot outside the bucket reads as the empty word.
const uint8_t* wordat(const sortjob& job, int32_t i) {
  const uint8_t* p = slotbytes(*job.f, i, job.count);
  return p ? p : nothing;
}

// Whether every record of the copy is stored as ewrite stores it: an
// exchange then moves the bytes as they are, which is exactly what cleaning
// them on the way would leave, at a fraction of the cost.
bool allclean(const mapfile& f, int32_t count) {
  const int64_t n = counted(f);
  for (int32_t j = 0; j < count; ++j) {
    const uint8_t* p = slotbytes(f, j, n);
    if (!p || !cleanword(p)) return false;
  }
  return true;
}

}  // namespace

void* getfzb(void* item, int32_t i) {
  // The quicksort releases its pivot copies with std::free.
  auto* e = static_cast<entry*>(std::malloc(sizeof(entry)));
  if (!e) sortoutofmemory();
  eread(*of(item).f, i, *e);
  return e;
}

int16_t cmpfzb(void* item, int32_t i, int32_t j) {
  const sortjob& job = of(item);
  return static_cast<int16_t>(cmpwords(wordat(job, i), wordat(job, j)));
}

int16_t cmpptrfzb(void* item, int32_t i, const void* e) {
  return static_cast<int16_t>(
      cmpwords(wordat(of(item), i), reinterpret_cast<const uint8_t*>(static_cast<const entry*>(e)->word)));
}

void swapfzb(void* item, int32_t i, int32_t j) {
  sortjob& job = of(item);
  eswap(*job.f, i, j, job.maxrecs, job.allclean);
}

void sortfzb(const std::string& s, console& out) {
  // A damaged file anywhere stops the run before the first bucket is
  // rewritten.
  checkfiles(s);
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
      say(out, "Skipping %s because it is empty.\n", fname.c_str());
      bucketdone(fzb);
      continue;
    }
    if (ru == 0) {
      say(out, "Skipping %s because it is sorted.\n", fname.c_str());
      bucketdone(fzb);
      continue;
    }
    say(out, "Sorting: %s which has %d unsorted records out of %d records.\n", fname.c_str(), unsorted,
        numrecinfile);

    // The copy is the whole file, bytes past the counted records included,
    // so the result is what sorting the bucket itself would have made.
    tempbucket tmp;
    tempcreate(tmp, tempname(s), fzb);
    ecopy(tmp.f, fzb);
    bucketdone(fzb);
    // The sort moves records all over the copy.
    mprefault(tmp.f);

    sortjob job{&tmp.f, numrecinfile, numrecinfile, allclean(tmp.f, numrecinfile)};
    sortstate st;
    st.out = &out;
    quicksort(&job, numrecinfile, getfzb, cmpfzb, cmpptrfzb, swapfzb, &st);
    writeheader(tmp.f, numrecinfile, 0);
    tempreplace(tmp, fname);
  }
}

}  // namespace nerith
