// The purge. The records that stay are copied, in their order, into a
// temporary file that is then renamed over the bucket file; until the rename
// the bucket file is untouched, so an interrupted purge loses nothing.
#include <cstdio>
#include <cstring>
#include <vector>

#include "maint/maint.h"
#include "maint/tempbucket.h"
#include "store/errors.h"
#include "store/fuzzybase.h"
#include "store/say.h"

namespace nerith {

namespace {

// True when the purge would keep every record and store each as it is
// stored now, in a file of exactly that length: the copy would then be the
// same bytes, and rewriting it would cost a flush to disk for nothing.
bool unchanged(const mapfile& f) {
  int32_t rs, ru;
  readheader(f, rs, ru);
  const int64_t n = static_cast<int64_t>(rs) + ru;
  if (f.length != slotoffset(n)) return false;
  for (int32_t j = 0; j < n; ++j) {
    entry e;
    eread(f, j, e);
    if (e.masterfreq == 0 || (e.flag & deletemark)) return false;
    uint8_t as[entrysize];
    eencode(as, e);
    if (std::memcmp(as, f.base + slotoffset(j), entrysize) != 0) return false;
  }
  return true;
}

}  // namespace

void purgefzb(const std::string& s, console& out, fileio& io) {
  // A damaged file anywhere stops the run before the first bucket is
  // rewritten.
  checkfiles(s, io);
  for (int i = 0; i < nbuckets; ++i) {
    const std::string fname = bucketname(s, i);
    const std::string tname = tempname(s);
    mapfile fzb;
    openbucket(fzb, io, fname);
    if (unchanged(fzb)) {
      // The copy would be this file byte for byte: leave it as it is.
      bucketdone(fzb);
      say(out, "%9d words deleted from %s.\n", 0, fname.c_str());
      continue;
    }
    tempbucket tmp;
    tempcreate(tmp, tname, fzb);

    int32_t rs, ru;
    readheader(fzb, rs, ru);
    const int32_t numrecinfile = rs + ru;
    int32_t k = 0, newsorted = 0, newrecinfile = 0, deleted = 0;

    ebegin(tmp.f, numrecinfile);

    // The records kept are laid out as ewrite stores them and go to the copy
    // a large piece at a time: nothing reads the copy before its header is
    // written, and a piece written to the file costs one copy where a write
    // to fresh mapped pages costs faults.
    std::vector<uint8_t> pending;
    const size_t piece = size_t{entrysize} << 10;
    pending.reserve(piece);
    uint64_t at = static_cast<uint64_t>(bucketheader);
    auto flush = [&] {
      if (pending.empty()) return;
      eput(tmp.f, at, pending.data(), pending.size());
      at += pending.size();
      pending.clear();
    };
    for (int32_t j = 0; j < numrecinfile; ++j) {
      entry e;
      eread(fzb, j, e);
      if (e.masterfreq == 0) e.flag |= deletemark;
      if (!(e.flag & deletemark)) {
        size_t was = pending.size();
        pending.resize(was + entrysize);
        eencode(pending.data() + was, e);
        ++k;
        if (j < rs) ++newsorted;
        ++newrecinfile;
        if (pending.size() >= piece) flush();
      } else {
        ++deleted;
      }
    }
    flush();
    writeheader(tmp.f, newsorted, newrecinfile - newsorted);
    bucketdone(fzb);
    tempreplace(tmp, fname);
    say(out, "%9d words deleted from %s.\n", deleted, fname.c_str());
  }
}

}  // namespace nerith
