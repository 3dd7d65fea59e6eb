// An open fuzzybase: everything one opening holds. Every routine of the core
// works on the base it is given, so any number of them can be open in one
// process; a base opened read-only changes after its opening only by being
// closed, so threads may read it together.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nerith/console.h"
#include "nerith/fileio.h"
#include "nerith/results.h"
#include "platform/mapfile.h"
#include "store/index.h"
#include "store/layout.h"
#include "store/sortedindex.h"

namespace nerith {
struct recorddigest;
}

namespace nerith::store {

// One bucket file, and what is known about its words.
struct bucket {
  mapfile f;
  // Raised whenever a stored word changes; an index kept for another value
  // is stale.
  uint64_t wordchanges = 0;
  bucketindex ix;
  // A read-only base's index of the sorted part, built at the opening.
  sortedindex sorted;
  // Bytes from the start of the file already handed to write-back while
  // records were appended: a hint only, the flush at close writes them all.
  uint64_t writtenback = 0;
};

// What an open base holds beyond its name and mode: the master header in
// memory and its file, the bucket files, the counts of a text under
// comparison and the opening's digest. The totals, highestfreq, the bucket
// headers, the word-change counts and the digest's trust must agree after
// every store, so only store/ reaches these (through store/held.h): the rest
// of the system reads them through base's views and changes them through
// the store's operations (store/wordstore.h).
struct fields {
  masterheader mh{};
  mapfile header;
  bucket buckets[nbuckets];
  // Counts of the text under comparison (the G pass); memory only.
  currentfreqs cur{};
  // What the opening of a writable base learnt of each record, for the
  // search of a short text's words and the comparison's scan; none when the
  // base is read-only or a change has made it untrue.
  std::shared_ptr<recorddigest> digest;
};

class base {
 public:
  std::string name;
  console* out = &quiet();
  // The calls every file of the base is made, flushed and renamed through.
  fileio* io = &os_fileio();
  bool readonly = false;
  bool isopen = false;

  base() = default;
  base(const base&) = delete;
  base& operator=(const base&) = delete;
  // Closes the files without writing anything back or saying a word: a base
  // that was not closed in order is abandoned, as a run cut short leaves it.
  ~base();

  // The master header as the base holds it: totals, tables, description.
  [[nodiscard]] const masterheader& master() const { return f_.mh; }
  // The file of bucket b, to read its records (store/opened.h reads them).
  [[nodiscard]] const mapfile& bucketfile(int b) const { return f_.buckets[b].f; }
  // The character tables of the text under comparison.
  [[nodiscard]] const currentfreqs& current() const { return f_.cur; }
  // The opening's digest of the records, or null.
  [[nodiscard]] const recorddigest* digest() const { return f_.digest.get(); }

 private:
  friend struct access;
  fields f_;
};

}  // namespace nerith::store
