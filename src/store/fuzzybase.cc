#include "store/fuzzybase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/dirsync.h"
#include "platform/lock.h"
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

// The directory part of path, with its slash: "" for a name in the current
// directory.
std::string dirpart(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// Flushes each directory of the paths once.
void syncdirs(fileio& io, const std::vector<std::string>& paths, const std::vector<std::string>& shown) {
  std::vector<std::string> done;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string dir = dirpart(paths[i]);
    bool seen = false;
    for (const auto& d : done) seen = seen || d == dir;
    if (seen) continue;
    done.push_back(dir);
    if (!syncdirof(io, paths[i])) writefailed(shown[i]);
  }
}

// The commit record of a new fuzzybase: its first line, then each file that
// takes new contents, ended by a zero byte, then the word that closes it. A
// record without that end was cut short and commits nothing. Each file is
// named as it is in the base's directory, so a directory moved or copied
// still holds all that completing the N needs; a name that is a symbolic
// link leads, then as now, to the file that takes the new contents. Records
// of earlier versions named each file by its whole path from the root, and
// are still read.
const std::string commithead = "nerith new fuzzybase\n";
const std::string commitend = "end";

std::string beside(const std::string& name) { return name + ".new"; }

// The last component of a path.
std::string lastpart(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The file that takes the new contents written for name: the name itself,
// or the file it leads to when it is a symbolic link, as writing through
// the name would have put them.
std::string targetof(const std::string& name) {
  struct stat st;
  if (lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(name.c_str(), nullptr)) {
      std::string target = real;
      std::free(real);
      return target;
    }
  }
  return name;
}

// The path of name from the root, its directory resolved: the same for a run
// in any directory, as records of earlier versions named their files.
std::string fullpath(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  char* real = realpath(dir.c_str(), nullptr);
  if (!real) return name;
  std::string full = real;
  std::free(real);
  return (full == "/" ? "" : full) + "/" + last;
}

// The targets a whole commit record names, or nothing for a record cut short.
bool readcommit(const std::string& path, std::vector<std::string>& targets) {
  targets.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::string bytes;
  char buf[4096];
  for (;;) {
    const ssize_t k = ::read(fd, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    bytes.append(buf, static_cast<size_t>(k));
  }
  ::close(fd);
  if (bytes.rfind(commithead, 0) != 0) return false;
  size_t at = commithead.size();
  for (;;) {
    const size_t end = bytes.find('\0', at);
    if (end == std::string::npos) {
      targets.clear();
      return false;
    }
    std::string item = bytes.substr(at, end - at);
    at = end + 1;
    if (item == commitend) {
      if (at == bytes.size() && !targets.empty()) return true;
      targets.clear();
      return false;
    }
    targets.push_back(item);
  }
}

// The files of a new fuzzybase, written beside those of an old one under
// names of their own and put in place only when all six are complete and on
// disk: a creation that fails half-way, on a full disk say, leaves the old
// fuzzybase as it was. The names end in ".new", which no file of any
// fuzzybase does. Before the first rename a commit record (the base name
// and ".new-commit") says that all six are ready; from then on the new
// fuzzybase is decided, and a run that stops between the renames leaves
// the rest to the next run on the name, which completes them (finishnew).
struct newfiles {
  struct one {
    std::string name;    // as the messages show it
    std::string target;  // the file that takes the new contents
  };
  fileio& io;
  std::string marker;      // the commit record
  std::vector<one> files;  // in the order made
  bool committed = false;
  bool placed = false;

  newfiles(fileio& io, const std::string& base) : io(io), marker(commitname(base)) {}
  newfiles(const newfiles&) = delete;
  newfiles& operator=(const newfiles&) = delete;
  ~newfiles() {
    // Once committed, the files are the next run's to put in place.
    if (placed || committed) return;
    for (const auto& f : files) (void)io.unlink(beside(f.target).c_str());
  }

  // A name that is a symbolic link keeps it: the new contents go to the file
  // it leads to, as writing through the name would have put them.
  std::string add(const std::string& name) {
    const std::string target = targetof(name);
    files.push_back({name, target});
    return beside(target);
  }

  // Writes the commit record and puts it on disk: until it is, nothing has
  // been renamed and a failure removes it with the new files.
  void commit() {
    std::string record = commithead;
    for (const auto& f : order()) record += lastpart(f.name) + '\0';
    record += commitend + '\0';
    if (io.unlink(marker.c_str()) != 0 && errno != ENOENT) accessfailed(marker);
    const int fd = io.open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) accessfailed(marker);
    size_t done = 0;
    bool ok = true;
    while (ok && done < record.size()) {
      const ssize_t k = io.write(fd, record.data() + done, record.size() - done);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        if (k == 0) errno = EIO;
        ok = false;
      } else {
        done += static_cast<size_t>(k);
      }
    }
    ok = ok && io.fsync(fd) == 0;
    int err = errno;
    if (io.close(fd) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (ok && !syncdirof(io, marker)) {
      ok = false;
      err = errno;
    }
    if (!ok) {
      (void)io.unlink(marker.c_str());
      errno = err;
      writefailed(marker);
    }
    committed = true;
  }

  // The buckets first and the master header last: the master header file
  // was made first, and a base whose header is new then has none but new
  // buckets even to a run that ignores the commit record.
  std::vector<one> order() const {
    std::vector<one> v(files.begin() + 1, files.end());
    v.push_back(files.front());
    return v;
  }

  // Flushes the directories of the new files (each already on disk, closed
  // with mclosesync), commits, renames them over the old files, flushes the
  // directories the renames changed and removes the commit record.
  void place() {
    std::vector<std::string> paths, shown;
    for (const auto& f : order()) {
      paths.push_back(beside(f.target));
      shown.push_back(f.name);
    }
    syncdirs(io, paths, shown);
    commit();
    try {
      for (const auto& f : order()) {
        if (io.rename(beside(f.target).c_str(), f.target.c_str()) != 0) accessfailed(f.name);
      }
      syncdirs(io, paths, shown);
      if (io.unlink(marker.c_str()) != 0) accessfailed(marker);
    } catch (const error& e) {
      throw placingfailed(e);
    }
    placed = true;
  }
};

}  // namespace

std::string mhname(const std::string& base) { return base + ".msf"; }

std::string commitname(const std::string& base) { return base + ".new-commit"; }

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

void flnew(store::base& fz, const std::string& s, const linesource& line, filelock* newlock) {
  console& out = *fz.out;
  std::string mname = mhname(s);
  fileio& io = *fz.io;
  newfiles fresh(io, s);
  mapfile header;
  {
    const int why = unplaceable(mname);
    if (why) errno = why;
    if (!why) {
      const std::string temp = fresh.add(mname);
      // A name the file system cannot hold is the temporary one's fault:
      // the master header's own name may fit.
      if (!mcreatenew(header, io, temp)) headerfailed(errno == ENAMETOOLONG ? temp : mname);
      // Locked before it takes the name: a run that comes to the name
      // after the rename waits until this one has done all it does.
      if (newlock && !lockmade(*newlock, io, header.fd)) headerfailed(mname);
    } else {
      headerfailed(mname);
    }
  }
  rule(out, 71);
  say(out, "I'm about to create fuzzybase %s.\n", s.c_str());
  rule(out, 71);
  sayline(out, "Please enter four lines of text that describe this fuzzybase.");
  sayline(out, "The text you enter now will be displayed whenever you open this");
  sayline(out, "fuzzybase");
  masterheader& mh = store::held(fz).mh;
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
    if (why) accessfailed(name);
    const std::string temp = fresh.add(name);
    if (!mcreatenew(f, io, temp)) accessfailed(errno == ENAMETOOLONG ? temp : name);
    if (!mgrow(f, bucketheader)) writefailed(name);
    writeheader(f, 0, 0);
    if (!mclosesync(f)) writefailed(name);
  }
  if (!mgrow(header, mhsize)) writefailed(mname);
  encodemh(header.base, mh);
  if (!mclosesync(header)) writefailed(mname);
  fresh.place();
}

newstate finishnew(const std::string& s, fileio& io) {
  const std::string marker = commitname(s);
  std::vector<std::string> targets;
  struct stat st;
  const bool marked = lstat(marker.c_str(), &st) == 0;
  std::vector<std::string> names = {mhname(s)};
  for (int b = 0; b < nbuckets; ++b) names.push_back(bucketname(s, b));
  // A record names only files of this base: each of its six names, or the
  // file a name that is a symbolic link leads to. Any other is no record of
  // ours, and nothing it names is renamed.
  auto ours = [&](const std::string& t) {
    for (const auto& n : names) {
      if (t == fullpath(n)) return true;
      if (char* real = realpath(n.c_str(), nullptr)) {
        const bool same = t == real;
        std::free(real);
        if (same) return true;
      }
    }
    return false;
  };
  const bool whole = marked && readcommit(marker, targets);
  for (auto& t : targets) {
    bool known = false;
    if (t.find('/') == std::string::npos) {
      // Named in the base's directory: one of the six names, under
      // whatever directory the base is reached through now.
      for (const auto& n : names) {
        if (t != lastpart(n)) continue;
        t = targetof(n);
        known = true;
        break;
      }
    } else {
      known = ours(t);
    }
    if (!known) {
      strangecommit(s, marker, t);
    }
  }
  if (whole) {
    // Committed: every file still beside its name takes it.
    std::vector<std::string> shown;
    for (const auto& t : targets) {
      shown.push_back(t);
      if (lstat(beside(t).c_str(), &st) != 0) continue;
      if (io.rename(beside(t).c_str(), t.c_str()) != 0) {
        halfreplaced(s, beside(t));
      }
    }
    syncdirs(io, targets, shown);
    if (io.unlink(marker.c_str()) != 0) accessfailed(marker);
    return newstate::completed;
  }
  // Never committed, or the record was cut short: what lies beside the
  // names is an unfinished N's, and the old files are whole.
  newstate was = newstate::none;
  for (const auto& n : names) {
    if (lstat(beside(n).c_str(), &st) != 0) continue;
    if (io.unlink(beside(n).c_str()) != 0) accessfailed(beside(n));
    was = newstate::cleared;
  }
  if (marked) {
    if (io.unlink(marker.c_str()) != 0) accessfailed(marker);
    was = newstate::cleared;
  }
  return was;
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
  if (store::held(fz).header.length < static_cast<uint64_t>(mhsize)) headertooshort(mname, store::held(fz).header.length);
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
  // The buckets reach the disk before the master header that counts their
  // records, and all of it before the run says it is closed. Files the run
  // only read are not flushed. The buckets are closed together, so that
  // the disk is given all their changes at once: a short run would
  // otherwise spend most of its time waiting for one bucket after another.
  mapfile* buckets[nbuckets];
  std::string names[nbuckets];
  for (int b = 0; b < nbuckets; ++b) {
    buckets[b] = &store::held(fz).buckets[b].f;
    names[b] = store::held(fz).buckets[b].f.path;
  }
  int errs[nbuckets];
  mclosesyncall(buckets, nbuckets, errs);
  for (int b = 0; b < nbuckets; ++b) {
    if (!errs[b]) continue;
    errno = errs[b];
    writefailed(names[b]);
  }
  if (!fz.readonly) mhwrite(fz);
  std::string name = store::held(fz).header.path;
  if (!mclosesync(store::held(fz).header)) writefailed(name);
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
