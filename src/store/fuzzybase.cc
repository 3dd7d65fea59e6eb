#include "store/fuzzybase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "store/coding.h"
#include "store/errors.h"
#include "store/lookup.h"
#include "store/say.h"

namespace nerith {

namespace {

void rule(console& out, int n) { sayline(out, std::string(static_cast<size_t>(n), '=')); }

// The master header file must hold a whole record before it can be written in place.
void mhreserve(mapfile& header) {
  if (!mgrow(header, mhsize)) writefailed(header.path);
}

// Why a new file of a fuzzybase could not take the name: 0 when it can. A
// name held by a directory or by something other than a plain file, or by a
// file the user may not write, is refused as creating it in place would be.
int unplaceable(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (access(name.c_str(), W_OK) != 0) return errno;
  return 0;
}

// The files of a new fuzzybase, written beside those of an old one under
// names of their own and put in place only when all six are complete and on
// disk: a creation that fails half-way, on a full disk say, leaves the old
// fuzzybase as it was. The names end in ".new", which no file of any
// fuzzybase does.
struct newfiles {
  struct one {
    std::string name;    // as the messages show it
    std::string target;  // the file that takes the new contents
  };
  std::vector<one> files;  // in the order made
  bool placed = false;

  newfiles() = default;
  newfiles(const newfiles&) = delete;
  newfiles& operator=(const newfiles&) = delete;
  ~newfiles() {
    if (placed) return;
    for (const auto& f : files) ::unlink(beside(f.target).c_str());
  }

  static std::string beside(const std::string& name) { return name + ".new"; }

  // A name that is a symbolic link keeps it: the new contents go to the file
  // it leads to, as writing through the name would have put them.
  std::string add(const std::string& name) {
    std::string target = name;
    struct stat st;
    if (lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (char* real = realpath(name.c_str(), nullptr)) {
        target = real;
        std::free(real);
      }
    }
    files.push_back({name, target});
    return beside(target);
  }

  // Flushes every file, then renames the buckets and last the master header
  // over the old files.
  void place() {
    for (const auto& f : files) {
      const std::string tmp = beside(f.target);
      const int fd = ::open(tmp.c_str(), O_RDWR | O_CLOEXEC);
      const bool ok = fd >= 0 && fsync(fd) == 0;
      const int err = errno;
      if (fd >= 0) ::close(fd);
      if (!ok) {
        errno = err;
        writefailed(f.name);
      }
    }
    // The master header file was made first; it goes in last, so that a
    // base whose header is new has none but new buckets.
    std::vector<one> order(files.begin() + 1, files.end());
    order.push_back(files.front());
    for (const auto& f : order) {
      if (std::rename(beside(f.target).c_str(), f.target.c_str()) != 0) accessfailed(f.name);
    }
    placed = true;
  }
};

}  // namespace

std::string mhname(const std::string& base) { return base + ".msf"; }

std::string bucketname(const std::string& base, int b) {
  char ext[8];
  std::snprintf(ext, sizeof ext, ".%02x", static_cast<unsigned>(b));
  return base + ext;
}

void mhwrite(store::base& fz) {
  mhreserve(fz.header);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  encodemh(fz.header.base, fz.mh);
}

void mhsync(store::base& fz) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  encodetotals(fz.header.base, fz.mh);
}

void flnew(store::base& fz, const std::string& s, const linesource& line) {
  console& out = *fz.out;
  std::string mname = mhname(s);
  newfiles fresh;
  mapfile header;
  {
    const int why = unplaceable(mname);
    if (why) errno = why;
    if (why || !mcreate(header, fresh.add(mname))) headerfailed(mname);
  }
  rule(out, 71);
  say(out, "I'm about to create fuzzybase %s.\n", s.c_str());
  rule(out, 71);
  sayline(out, "Please enter four lines of text that describe this fuzzybase.");
  sayline(out, "The text you enter now will be displayed whenever you open this");
  sayline(out, "fuzzybase");
  masterheader& mh = fz.mh;
  std::memset(&mh, 0, sizeof mh);
  for (int k = 0; k < 4; ++k) {
    say(out, "%d>", k + 1);
    const std::string typed = line(k);
    // A zero byte typed in the line ends its text; nothing after it may
    // reach the file.
    const size_t n = std::min(strnlen(typed.c_str(), typed.size()), size_t{79});
    std::memcpy(mh.description[k], typed.data(), n);
  }
  sayline(out, "Thank you.");
  rule(out, 71);
  // The record is all zero but for the description: totals, tables and both
  // token-pair lists start empty.
  for (int b = 0; b < nbuckets; ++b) {
    std::string name = bucketname(s, b);
    mapfile f;
    const int why = unplaceable(name);
    if (why) errno = why;
    if (why || !mcreate(f, fresh.add(name))) accessfailed(name);
    if (!mgrow(f, bucketheader)) writefailed(name);
    writeheader(f, 0, 0);
    if (!mclose(f)) writefailed(name);
  }
  if (!mgrow(header, mhsize)) writefailed(mname);
  encodemh(header.base, mh);
  if (!mclose(header)) writefailed(mname);
  fresh.place();
}

void flopen(store::base& fz, const std::string& s, mode m) {
  fzbabandon(fz);
  console& out = *fz.out;
  masterheader& mh = fz.mh;
  const bool ro = m == mode::readonly;
  fz.name = s;
  fz.readonly = ro;
  std::string mname = mhname(s);
  if (!(ro ? mopenread(fz.header, mname) : mopen(fz.header, mname))) headerfailed(mname);
  if (fz.header.length < static_cast<uint64_t>(mhsize)) {
    damaged(mname, "it is " + std::to_string(fz.header.length) + " bytes long, a master header is " +
                       std::to_string(mhsize));
  }
  decodemh(fz.header.base, mh);

  // Every bucket is checked before anything is written, so a damaged one
  // leaves the whole fuzzybase as it was. The failure is still reported at
  // the bucket's turn in the scan.
  int openerr[nbuckets] = {};
  std::string damage[nbuckets];
  for (int b = 0; b < nbuckets; ++b) {
    mapfile& f = fz.buckets[b].f;
    if (!(ro ? mopenread(f, bucketname(s, b)) : mopen(f, bucketname(s, b)))) {
      openerr[b] = errno ? errno : EIO;
      continue;
    }
    damage[b] = bucketdamage(f);
  }

  std::memset(&fz.cur, 0, sizeof fz.cur);
  std::memset(mh.ctoklist, 0, sizeof mh.ctoklist);

  say(out, "Opening Fuzzybase %s.\n", s.c_str());
  rule(out, 75);
  for (int k = 0; k < 4; ++k) {
    size_t n = strnlen(mh.description[k], 80);
    if (n > 1) {
      out.write(":");
      out.write(std::string_view(mh.description[k], n));
    }
  }
  rule(out, 75);

  // A bucket that cannot be used is reported at its turn, after the
  // "Scanning" lines of the buckets before it, but before the scan of any of
  // them has written a record back.
  for (int b = 0; b < nbuckets; ++b) {
    if (!openerr[b] && damage[b].empty()) continue;
    for (int k = 0; k <= b; ++k) say(out, "Scanning %s\r", bucketname(s, k).c_str());
    std::string name = bucketname(s, b);
    if (openerr[b]) {
      errno = openerr[b];
      accessfailed(name);
    }
    damaged(name, damage[b]);
  }

  mh.mastersum = mh.totalwords = mh.highestfreq = 0;
  mh.avefreq = 0.0;
  int64_t sortedrec = 0, unsortedrec = 0, numdeleted = 0;
  int64_t totalwords = 0, mastersum = 0;
  for (int b = 0; b < nbuckets; ++b) {
    std::string name = bucketname(s, b);
    say(out, "Scanning %s\r", name.c_str());
    store::bucket& bk = fz.buckets[b];
    int32_t rs, ru;
    readheader(bk.f, rs, ru);
    sortedrec += rs;
    unsortedrec += ru;
    int32_t numrecinfile = static_cast<int32_t>(static_cast<int64_t>(rs) + ru);
    for (int32_t j = 0; j < numrecinfile; ++j) {
      entry e;
      eread(bk.f, j, e);
      ++totalwords;
      mastersum += e.masterfreq;
      if (e.masterfreq <= 0) e.flag = deletemark;
      bool marked = (e.flag & deletemark) != 0;
      if (marked) ++numdeleted;
      if (e.masterfreq > mh.highestfreq) mh.highestfreq = e.masterfreq;
      // Read-only, the record stays as it is; what the write would change
      // (the mark, the current count) is what every reader derives again.
      if (!ro && (e.currentfreq != 0 || marked)) {
        e.currentfreq = 0;
        ewrite(bk, j, e, mh.highestfreq);
      }
    }
  }
  mh.totalwords = static_cast<int32_t>(totalwords);
  mh.mastersum = static_cast<int32_t>(mastersum);
  if (mh.totalwords > 0) mh.avefreq = static_cast<double>(mh.mastersum) / mh.totalwords;
  fz.sortedrecs = sortedrec;
  fz.unsortedrecs = unsortedrec;
  fz.markedrecs = numdeleted;

  say(out, "%15d words stored in database\n", mh.totalwords);
  if (sortedrec) say(out, "%15d words are sorted\n", static_cast<int32_t>(sortedrec));
  if (unsortedrec) say(out, "%15d words are not sorted\n", static_cast<int32_t>(unsortedrec));
  if (numdeleted)
    say(out, "%15d words marked for deletion, and need to be purged\n", static_cast<int32_t>(numdeleted));
  sayline(out, "");
  if (mh.totalwords > 0) say(out, "Average master word frequency:%2.8f\n\n", mh.avefreq);
  if (static_cast<double>(numdeleted) / (static_cast<double>(mh.totalwords) + 1) >= 0.1)
    sayline(out, "You should purge the deleted records from fuzzybase.)");
  if (mh.totalwords > 250) {
    if (unsortedrec > sortedrec)
      sayline(out, "Please sort this fuzzybase now, as performance will suffer!");
    else if (2 * unsortedrec > sortedrec)
      sayline(out, "Please sort this fuzzybase soon.");
    else if (4 * unsortedrec > sortedrec)
      sayline(out, "You may wish to sort this fuzzybase.");
  }
  sayline(out, "");
  if (ro)
    lookupprepare(fz);
  else
    mhwrite(fz);
  fz.isopen = true;
}

void flclose(store::base& fz) {
  fz.isopen = false;
  lookupreset(fz);
  for (store::bucket& bk : fz.buckets) {
    std::string name = bk.f.path;
    if (!mclose(bk.f)) writefailed(name);
  }
  if (!fz.readonly) mhwrite(fz);
  sayline(*fz.out, "Fuzzybase closed");
  std::string name = fz.header.path;
  if (!mclose(fz.header)) writefailed(name);
}

void fzbabandon(store::base& fz) {
  fz.isopen = false;
  lookupreset(fz);
  for (store::bucket& bk : fz.buckets) (void)mclose(bk.f);
  (void)mclose(fz.header);
}

store::base::~base() { fzbabandon(*this); }

}  // namespace nerith
