#include "store/fuzzybase.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "store/coding.h"
#include "store/digest.h"
#include "store/errors.h"
#include "store/held.h"
#include "store/lookup.h"
#include "store/openscan.h"
#include "store/say.h"
#include "store/wordstore.h"

namespace nerith {

namespace {

// The master header file must hold a whole record before it can be written in place.
void mhreserve(mapfile& header) {
  if (!mgrow(header, mhsize)) writefailed(header.path);
}

}  // namespace

std::string mhname(const std::string& base) { return base + ".msf"; }

std::string bucketname(const std::string& base, int b) {
  char ext[8];
  std::snprintf(ext, sizeof ext, ".%02x", static_cast<unsigned>(b));
  return base + ext;
}

void mhwrite(store::base& fz) {
  mhreserve(store::held(fz).header);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // Encoded beside the file and copied only when it differs, so a run that
  // changed nothing (an export, say) leaves the file clean: closing it then
  // costs no flush. Every byte of the record is encoded: its room need not
  // be cleared first.
  const std::unique_ptr<uint8_t[]> buf(new uint8_t[static_cast<size_t>(mhsize)]);
  uint8_t* record = buf.get();
  encodemh(record, store::held(fz).mh);
  // Only the bytes from the first that differs to the last are written, and
  // through the file rather than the mapping: the pages are changed in the
  // file's cache without a fault for each, and a page the run did not
  // change is not written to disk again.
  const uint8_t* now = store::held(fz).header.base;
  constexpr size_t step = 256;
  size_t from = 0, to = static_cast<size_t>(mhsize);
  while (to - from >= step && std::memcmp(now + from, record + from, step) == 0) from += step;
  while (from < to && now[from] == record[from]) ++from;
  while (to - from >= step && std::memcmp(now + to - step, record + to - step, step) == 0) to -= step;
  while (to > from && now[to - 1] == record[to - 1]) --to;
  if (from == to) return;
  if (!mwriteat(store::held(fz).header, from, record + from, to - from)) writefailed(store::held(fz).header.path);
}

void mhsync(store::base& fz) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  mmarkdirty(store::held(fz).header);
  encodetotals(store::held(fz).header.base, store::held(fz).mh);
}

void flopen(store::base& fz, const std::string& s, mode m, openingstats* report) {
  fzbabandon(fz);
  openingstats unsaid;
  openingstats& st = report ? *report : unsaid;
  st = openingstats{};
  st.name = s;
  masterheader& mh = store::held(fz).mh;
  const bool ro = m == mode::readonly;
  fz.name = s;
  fz.readonly = ro;
  std::string mname = mhname(s);
  if (!(ro ? mopenread(store::held(fz).header, *fz.io, mname, true)
           : mopen(store::held(fz).header, *fz.io, mname, true)))
    headerfailed(mname);
  if (store::held(fz).header.length < static_cast<uint64_t>(mhsize))
    headertooshort(mname, store::held(fz).header.length);
  decodemh(store::held(fz).header.base, mh);

  // Every bucket is checked before anything is written, so a damaged one
  // leaves the whole fuzzybase as it was. The failure is still reported at
  // the bucket's turn in the scan. The scan reads every record, so each
  // bucket's pages are all mapped as it is opened.
  int openerr[nbuckets] = {};
  std::string damage[nbuckets];
  for (int b = 0; b < nbuckets; ++b) {
    mapfile& f = store::held(fz).buckets[b].f;
    if (!(ro ? mopenread(f, *fz.io, bucketname(s, b), true) : mopen(f, *fz.io, bucketname(s, b), true))) {
      openerr[b] = errno ? errno : EIO;
      continue;
    }
    damage[b] = bucketdamage(f);
  }
  // The totals are 32-bit counts: a base whose words' counts sum beyond
  // them would open with a wrapped total and every share computed from it
  // wrong. The master header holds the total, so it is the file named.
  bool usable[nbuckets];
  for (int b = 0; b < nbuckets; ++b) usable[b] = !openerr[b] && damage[b].empty();
  const openscan scan = scanrecords(fz, usable, !ro);
  const int64_t total = scan.mastersum;

  std::memset(&store::held(fz).cur, 0, sizeof store::held(fz).cur);
  std::memset(mh.ctoklist, 0, sizeof mh.ctoklist);

  for (int k = 0; k < 4; ++k) st.description[k] = std::string(mh.description[k], strnlen(mh.description[k], 80));
  st.described = true;

  // A bucket that cannot be used is reported at its turn, after the
  // "Scanning" lines of the buckets before it, but before the scan of any of
  // them has written a record back.
  for (int b = 0; b < nbuckets; ++b) {
    if (!openerr[b] && damage[b].empty()) continue;
    st.scanned = b + 1;
    std::string name = bucketname(s, b);
    if (openerr[b]) {
      errno = openerr[b];
      accessfailed(name);
    }
    damaged(name, damage[b]);
  }
  if (total > INT32_MAX || total < INT32_MIN) {
    st.scanned = nbuckets;
    damaged(mname,
            "the counts of its words sum to " + std::to_string(total) + ", beyond the 32-bit limit of 2147483647");
  }

  mh.avefreq = 0.0;
  int64_t sortedrec = 0, unsortedrec = 0;
  const int64_t numdeleted = scan.marked;
  mh.highestfreq = scan.highest;
  for (int b = 0; b < nbuckets; ++b) {
    st.scanned = b + 1;
    store::bucket& bk = store::held(fz).buckets[b];
    int32_t rs, ru;
    readheader(bk.f, rs, ru);
    sortedrec += rs;
    unsortedrec += ru;
    // Read-only, the records stay as they are; what the write would change
    // (the mark, the current count) is what every reader derives again.
    if (!ro) rewriterecords(fz, scan, b);
  }
  mh.totalwords = static_cast<int32_t>(scan.records);
  mh.mastersum = static_cast<int32_t>(scan.mastersum);
  if (mh.totalwords > 0) mh.avefreq = static_cast<double>(mh.mastersum) / mh.totalwords;

  st.totalwords = mh.totalwords;
  st.sorted = sortedrec;
  st.unsorted = unsortedrec;
  st.marked = numdeleted;
  st.avefreq = mh.avefreq;
  st.counted = true;
  if (ro) {
    lookupprepare(fz);
  } else {
    mhwrite(fz);
    scan.digest->csum = mh.csum;
    scan.digest->mastersum = mh.mastersum;
    store::held(fz).digest = scan.digest;
  }
  fz.isopen = true;
}

void flclose(store::base& fz) {
  flshut(fz);
  sayline(*fz.out, "Fuzzybase closed");
}

void flshut(store::base& fz) {
  fz.isopen = false;
  lookupreset(fz);
  // The master header is written in full first, and then all six files are
  // closed together: every file's changes are handed to the disk at once,
  // and only then are they flushed, the buckets first and the master header
  // last, all of it before the run says it is closed. Files the run only
  // read are not flushed. A short run would otherwise spend most of its
  // time waiting for one file after another, the master header's write
  // last of all.
  if (!fz.readonly) mhwrite(fz);
  constexpr int nfiles = nbuckets + 1;
  mapfile* files[nfiles];
  std::string names[nfiles];
  for (int b = 0; b < nbuckets; ++b) files[b] = &store::held(fz).buckets[b].f;
  files[nbuckets] = &store::held(fz).header;
  for (int k = 0; k < nfiles; ++k) names[k] = files[k]->path;
  int errs[nfiles];
  mclosesyncall(files, nfiles, errs);
  for (int k = 0; k < nfiles; ++k) {
    if (!errs[k]) continue;
    errno = errs[k];
    writefailed(names[k]);
  }
}

void checkfiles(const std::string& s, fileio& io) {
  const std::string mname = mhname(s);
  {
    mapfile header;
    if (!mopenread(header, io, mname)) headerfailed(mname);
    if (header.length < static_cast<uint64_t>(mhsize)) headertooshort(mname, header.length);
  }
  for (int b = 0; b < nbuckets; ++b) {
    mapfile f;
    openbucket(f, io, bucketname(s, b), true);
  }
}

bool isbasefile(const store::base& fz, const std::string& path) {
  bool own = msamefile(store::held(fz).header, path);
  for (const store::bucket& bk : store::held(fz).buckets) own = own || msamefile(bk.f, path);
  return own;
}

void fzbabandon(store::base& fz) {
  fz.isopen = false;
  lookupreset(fz);
  for (store::bucket& bk : store::held(fz).buckets) (void)mclose(bk.f);
  (void)mclose(store::held(fz).header);
}

store::base::~base() { fzbabandon(*this); }

}  // namespace nerith
