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

#include "platform/dirsync.h"
#include "platform/sysio.h"
#include "store/coding.h"
#include "store/fatal.h"
#include "store/lookup.h"

namespace nerith {

masterheader* mh = nullptr;
mapfile mheader;
mapfile flist[nbuckets];
int64_t fsize[nbuckets];
currentfreqs curfreq;

namespace {

bool isopen = false;
void encodemh(uint8_t* p, const masterheader& m) {
  put32(p + 0, m.mastersum);
  put32(p + 4, m.totalwords);
  put32(p + 8, m.csum);
  put32(p + 12, m.highestfreq);
  putdouble(p + 16, m.avefreq);
  std::memcpy(p + 24, m.description, sizeof m.description);
  put32(p + 344, m.lasttoken);
  for (int i = 0; i < 10; ++i) {
    const tokfreq* lists[2] = {&m.toklist[i], &m.ctoklist[i]};
    for (int l = 0; l < 2; ++l) {
      uint8_t* q = p + (l ? 468 : 348) + 12 * i;
      put32(q, lists[l]->token1);
      put32(q + 4, lists[l]->token2);
      put32(q + 8, lists[l]->freq);
    }
  }
  for (int i = 0; i < nchars; ++i) put32(p + 588 + 4 * i, m.cfreq[i]);
  for (int i = 0; i < nchars; ++i)
    for (int j = 0; j < nchars; ++j) put32(p + 968 + 380 * i + 4 * j, m.tfreq[i][j]);
}

void decodemh(const uint8_t* p, masterheader& m) {
  m.mastersum = get32(p + 0);
  m.totalwords = get32(p + 4);
  m.csum = get32(p + 8);
  m.highestfreq = get32(p + 12);
  m.avefreq = getdouble(p + 16);
  std::memcpy(m.description, p + 24, sizeof m.description);
  m.lasttoken = get32(p + 344);
  for (int i = 0; i < 10; ++i) {
    tokfreq* lists[2] = {&m.toklist[i], &m.ctoklist[i]};
    for (int l = 0; l < 2; ++l) {
      const uint8_t* q = p + (l ? 468 : 348) + 12 * i;
      lists[l]->token1 = get32(q);
      lists[l]->token2 = get32(q + 4);
      lists[l]->freq = get32(q + 8);
    }
  }
  for (int i = 0; i < nchars; ++i) m.cfreq[i] = get32(p + 588 + 4 * i);
  for (int i = 0; i < nchars; ++i)
    for (int j = 0; j < nchars; ++j) m.tfreq[i][j] = get32(p + 968 + 380 * i + 4 * j);
}

void rule(int n) {
  std::string s(static_cast<size_t>(n), '=');
  std::puts(s.c_str());
}

[[noreturn]] void headerfailed(const std::string& name) {
  errreport("ERROR ACCESSING FUZZYBASE MASTER HEADER [" + name + "] FILE\n");
  die(1);
}

[[noreturn]] void writefailed(const std::string& name) {
  errreport("ERROR WRITING FUZZYBASE [" + name + "]");
  die(1);
}

// The master header file must hold a whole record before it can be written in place.
void mhreserve() {
  if (!mgrow(mheader, mhsize)) writefailed(mheader.path);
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
    for (const auto& f : files) (void)sys_unlink(beside(f.target).c_str());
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

  // Renames the buckets and last the master header over the old files, each
  // already on disk (they were closed with mclosesync), then flushes the
  // directories the renames changed.
  void place() {
    // The master header file was made first; it goes in last, so that a
    // base whose header is new has none but new buckets.
    std::vector<one> order(files.begin() + 1, files.end());
    order.push_back(files.front());
    for (const auto& f : order) {
      if (sys_rename(beside(f.target).c_str(), f.target.c_str()) != 0) {
        errreport("ERROR ACCESSING FUZZYBASE [" + f.name + "]:");
        die(1);
      }
    }
    placed = true;
    std::vector<std::string> done;
    for (const auto& f : order) {
      const std::string dir = f.target.substr(0, f.target.rfind('/') + 1);
      bool seen = false;
      for (const auto& d : done) seen = seen || d == dir;
      if (seen) continue;
      done.push_back(dir);
      if (!syncdirof(f.target)) writefailed(f.name);
    }
  }
};

}  // namespace

std::string mhname(const std::string& base) { return base + ".msf"; }

std::string bucketname(const std::string& base, int b) {
  char ext[8];
  std::snprintf(ext, sizeof ext, ".%02x", static_cast<unsigned>(b));
  return base + ext;
}

bool fzbisopen() { return isopen; }

void mhwrite() {
  mhreserve();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // Encoded beside the file and copied only when it differs, so a run that
  // changed nothing (an export, say) leaves the file clean: closing it then
  // costs no flush.
  std::vector<uint8_t> record(static_cast<size_t>(mhsize));
  encodemh(record.data(), *mh);
  if (std::memcmp(mheader.base, record.data(), mhsize) != 0) {
    std::memcpy(mheader.base, record.data(), mhsize);
    mmarkdirty(mheader);
  }
}

void mhsync() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  uint8_t* p = mheader.base;
  mmarkdirty(mheader);
  put32(p + 0, mh->mastersum);
  put32(p + 4, mh->totalwords);
  put32(p + 8, mh->csum);
  put32(p + 12, mh->highestfreq);
}

void flnew(const std::string& s) {
  std::string mname = mhname(s);
  newfiles fresh;
  {
    const int why = unplaceable(mname);
    if (why) errno = why;
    if (why || !mcreatenew(mheader, fresh.add(mname))) headerfailed(mname);
  }
  rule(71);
  std::printf("I'm about to create fuzzybase %s.\n", s.c_str());
  rule(71);
  std::puts("Please enter four lines of text that describe this fuzzybase.");
  std::puts("The text you enter now will be displayed whenever you open this");
  std::puts("fuzzybase");
  std::memset(mh, 0, sizeof *mh);
  for (int k = 0; k < 4; ++k) {
    std::printf("%d>", k + 1);
    std::fflush(stdout);
    char* line = mh->description[k];
    if (!std::fgets(line, 80, stdin)) line[0] = 0;
    // A zero byte typed in the line ends its text; what fgets stored after it
    // must not reach the file.
    size_t n = std::strlen(line);
    std::memset(line + n, 0, 80 - n);
  }
  std::puts("Thank you.");
  rule(71);
  // The record is all zero but for the description: totals, tables and both
  // token-pair lists start empty.
  for (int b = 0; b < nbuckets; ++b) {
    std::string name = bucketname(s, b);
    mapfile f;
    const int why = unplaceable(name);
    if (why) errno = why;
    if (why || !mcreatenew(f, fresh.add(name))) {
      errreport("ERROR ACCESSING FUZZYBASE [" + name + "]:");
      die(1);
    }
    if (!mgrow(f, bucketheader)) writefailed(name);
    writeheader(f, 0, 0);
    if (!mclosesync(f)) writefailed(name);
  }
  if (!mgrow(mheader, mhsize)) writefailed(mname);
  mhwrite();
  if (!mclosesync(mheader)) writefailed(mname);
  fresh.place();
}

void flopen(const std::string& s) {
  lookupreset();
  std::string mname = mhname(s);
  if (!mopen(mheader, mname)) headerfailed(mname);
  if (mheader.length < static_cast<uint64_t>(mhsize)) {
    errline("ERROR: FUZZYBASE FILE [" + mname + "] IS DAMAGED: it is " + std::to_string(mheader.length) +
            " bytes long, a master header is " + std::to_string(mhsize));
    die(1);
  }
  decodemh(mheader.base, *mh);

  // Every bucket is checked before anything is written, so a damaged one
  // leaves the whole fuzzybase as it was. The failure is still reported at
  // the bucket's turn in the scan.
  int openerr[nbuckets] = {};
  std::string damage[nbuckets];
  for (int b = 0; b < nbuckets; ++b) {
    if (!mopen(flist[b], bucketname(s, b))) {
      openerr[b] = errno ? errno : EIO;
      continue;
    }
    damage[b] = bucketdamage(flist[b]);
  }

  std::memset(&curfreq, 0, sizeof curfreq);
  std::memset(mh->ctoklist, 0, sizeof mh->ctoklist);

  std::printf("Opening Fuzzybase %s.\n", s.c_str());
  rule(75);
  for (int k = 0; k < 4; ++k) {
    size_t n = strnlen(mh->description[k], 80);
    if (n > 1) {
      std::fputc(':', stdout);
      std::fwrite(mh->description[k], 1, n, stdout);
    }
  }
  rule(75);

  // A bucket that cannot be used is reported at its turn, after the
  // "Scanning" lines of the buckets before it, but before the scan of any of
  // them has written a record back.
  for (int b = 0; b < nbuckets; ++b) {
    if (!openerr[b] && damage[b].empty()) continue;
    for (int k = 0; k <= b; ++k) std::printf("Scanning %s\r", bucketname(s, k).c_str());
    std::string name = bucketname(s, b);
    if (openerr[b]) {
      errno = openerr[b];
      errreport("ERROR ACCESSING FUZZYBASE [" + name + "]:");
    } else {
      errline("ERROR: FUZZYBASE FILE [" + name + "] IS DAMAGED: " + damage[b]);
    }
    die(1);
  }

  mh->mastersum = mh->totalwords = mh->highestfreq = 0;
  mh->avefreq = 0.0;
  int64_t sortedrec = 0, unsortedrec = 0, numdeleted = 0;
  int64_t totalwords = 0, mastersum = 0;
  for (int b = 0; b < nbuckets; ++b) {
    std::string name = bucketname(s, b);
    std::printf("Scanning %s\r", name.c_str());
    mapfile& f = flist[b];
    fsize[b] = static_cast<int64_t>(f.length);
    int32_t rs, ru;
    readheader(f, rs, ru);
    sortedrec += rs;
    unsortedrec += ru;
    int32_t numrecinfile = static_cast<int32_t>(static_cast<int64_t>(rs) + ru);
    for (int32_t j = 0; j < numrecinfile; ++j) {
      entry e;
      eread(f, j, e);
      ++totalwords;
      mastersum += e.masterfreq;
      if (e.masterfreq <= 0) e.flag = deletemark;
      bool marked = (e.flag & deletemark) != 0;
      if (marked) ++numdeleted;
      if (e.masterfreq > mh->highestfreq) mh->highestfreq = e.masterfreq;
      if (e.currentfreq != 0 || marked) {
        e.currentfreq = 0;
        ewrite(f, j, e);
      }
    }
  }
  mh->totalwords = static_cast<int32_t>(totalwords);
  mh->mastersum = static_cast<int32_t>(mastersum);
  if (mh->totalwords > 0) mh->avefreq = static_cast<double>(mh->mastersum) / mh->totalwords;

  std::printf("%15d words stored in database\n", mh->totalwords);
  if (sortedrec) std::printf("%15d words are sorted\n", static_cast<int32_t>(sortedrec));
  if (unsortedrec) std::printf("%15d words are not sorted\n", static_cast<int32_t>(unsortedrec));
  if (numdeleted)
    std::printf("%15d words marked for deletion, and need to be purged\n", static_cast<int32_t>(numdeleted));
  std::puts("");
  if (mh->totalwords > 0) std::printf("Average master word frequency:%2.8f\n\n", mh->avefreq);
  if (static_cast<double>(numdeleted) / (static_cast<double>(mh->totalwords) + 1) >= 0.1)
    std::puts("You should purge the deleted records from fuzzybase.)");
  if (mh->totalwords > 250) {
    if (unsortedrec > sortedrec)
      std::puts("Please sort this fuzzybase now, as performance will suffer!");
    else if (2 * unsortedrec > sortedrec)
      std::puts("Please sort this fuzzybase soon.");
    else if (4 * unsortedrec > sortedrec)
      std::puts("You may wish to sort this fuzzybase.");
  }
  std::puts("");
  mhwrite();
  isopen = true;
}

void flclose() {
  isopen = false;
  lookupreset();
  // The buckets reach the disk before the master header that counts their
  // records, and all of it before the run says it is closed. Files the run
  // only read are not flushed.
  for (int b = 0; b < nbuckets; ++b) {
    std::string name = flist[b].path;
    if (!mclosesync(flist[b])) writefailed(name);
  }
  mhwrite();
  std::string name = mheader.path;
  if (!mclosesync(mheader)) writefailed(name);
  std::puts("Fuzzybase closed");
}

void fzbabandon() {
  isopen = false;
  for (auto& f : flist) (void)mclose(f);
  (void)mclose(mheader);
}

}  // namespace nerith
