#include "platform/mapfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "nerith/fileio.h"

namespace nerith {

namespace {

// Space is reserved in steps, so a file that grows record by record costs a
// system call only now and then. A small file's step is sized to it (its
// length to the next power of two), not to the largest step: a run that adds
// a few words to a small base then reserves, readies and cuts back a few
// kilobytes, not a megabyte for each of its six files, and a file size limit
// is met only by a file that really comes near it.
constexpr uint64_t minstep = 1 << 20;
constexpr uint64_t smallstep = 1 << 12;
// What a run has added to a file so far is the best guess of what it will
// add. The first reservation after the file is opened reaches only to the end
// of the block that the need ends in, the next one a small step further, and
// each after it twice as far as the one before, until the steps above take
// over. A run over a short text that adds a few records to a large file then
// reserves, readies and cuts back part of a block, not half the file: the
// cut frees no block, which on a file system that discards what it frees
// costs a request to the disk. A long run reaches the large steps after a
// few reservations.
uint64_t aheadlimit(uint32_t reserved) {
  if (reserved == 0) return 0;
  return smallstep << (reserved - 1 < 32 ? reserved - 1 : 32);
}
// The pages of a growing file are made writable this far ahead of its end.
constexpr uint64_t readystep = 1 << 20;
// The unit of disk space that file systems commonly hand out.
constexpr uint64_t blockround = 4096;

void unmap(mapfile& f) {
  if (f.base) munmap(f.base, f.span);
  f.base = nullptr;
  f.span = 0;
  f.ready = 0;
}

uint64_t pagesize() {
  static const uint64_t n = [] {
    long v = sysconf(_SC_PAGESIZE);
    return v > 0 ? static_cast<uint64_t>(v) : uint64_t{4096};
  }();
  return n;
}

// Maps the file's cap bytes. The mapping reaches further than the file, so
// that the file can grow into it without a new mapping, which would fault
// in every page again; nothing past the file's end is ever touched. With
// populate, the pages of a file up to populatemax are mapped for reading in
// the same call (a shared mapping is populated for reading even where it may
// be written, so no page is made dirty by it); a larger file's pages are
// left to fault in as they are read, which the reader's threads then do
// side by side.
constexpr uint64_t populatemax = 8 << 20;
bool mapall(mapfile& f, uint64_t cap, bool populate = false) {
  unmap(f);
  f.cap = cap;
  if (cap == 0) return true;
  if (cap > populatemax) populate = false;
  uint64_t room = cap < (uint64_t{1} << 40) ? 2 * cap + 2 * minstep : cap;
  room = (room + pagesize() - 1) / pagesize() * pagesize();
  const int prot = f.readonly ? PROT_READ : PROT_READ | PROT_WRITE;
  const int flags = MAP_SHARED | (populate ? MAP_POPULATE : 0);
  void* p = mmap(nullptr, room, prot, flags, f.fd, 0);
  if (p == MAP_FAILED) {
    room = cap;
    p = mmap(nullptr, room, prot, flags, f.fd, 0);
  }
  if (p == MAP_FAILED) {
    f.cap = 0;
    return false;
  }
  f.base = static_cast<uint8_t*>(p);
  f.span = room;
  return true;
}

// Zeros bytes [from, to) of the file, all past its logical end, and maps
// their pages writable. The space is reserved but its pages hold nothing
// yet: writing them first puts them in the page cache without the reads
// that a fault on them would start. False when the system cannot map pages
// ahead.
bool readypages(fileio& io, int fd, uint8_t* base, uint64_t from, uint64_t to) {
#ifdef MADV_POPULATE_WRITE
  static const uint8_t zeros[1 << 16] = {};
  for (uint64_t at = from; at < to;) {
    uint64_t n = to - at < sizeof zeros ? to - at : sizeof zeros;
    ssize_t k = io.pwrite(fd, zeros, n, static_cast<off_t>(at));
    if (k <= 0) break;
    at += static_cast<uint64_t>(k);
  }
  uint64_t page = from / pagesize() * pagesize();
  return madvise(base + page, to - page, MADV_POPULATE_WRITE) == 0;
#else
  (void)io, (void)fd, (void)base, (void)from, (void)to;
  return false;
#endif
}

}  // namespace

// The pages of the next step past a file's end readied while its writer
// fills the step before: one step at a time, asked for by the writer, which
// writes nothing past its own ready mark and waits for the step under way
// before it moves that mark, remaps the file or changes its size.
struct readyworker {
  readyworker() : thread_([this] { run(); }) {}
  readyworker(const readyworker&) = delete;
  readyworker& operator=(const readyworker&) = delete;
  ~readyworker() { end(); }

  // Asks for bytes [from, to) of fd, mapped at base, to be readied; a
  // request while another is waiting or under way is dropped.
  void ask(fileio& io, int fd, uint8_t* base, uint64_t from, uint64_t to) {
    {
      std::lock_guard<std::mutex> l(m_);
      if (asked_ || busy_) return;
      io_ = &io, fd_ = fd, base_ = base, from_ = from, to_ = to;
      asked_ = true;
      done_ = false;
    }
    cv_.notify_all();
  }

  // Waits for the step under way, drops one not begun, and tells what the
  // last step readied: from and to, to equal to from when nothing (and
  // nomap when the system cannot map pages ahead). Each step is told once.
  struct step {
    uint64_t from = 0, to = 0;
  };
  static constexpr uint64_t nomap = ~uint64_t{0};
  step idle() {
    std::unique_lock<std::mutex> l(m_);
    asked_ = false;
    cv_.wait(l, [&] { return !busy_; });
    step s;
    if (done_) s = step{from_, mapped_ ? to_ : nomap};
    done_ = false;
    return s;
  }

  void end() {
    {
      std::lock_guard<std::mutex> l(m_);
      asked_ = false;
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      cv_.wait(l, [&] { return asked_ || stop_; });
      if (stop_) return;
      asked_ = false;
      busy_ = true;
      fileio& io = *io_;
      const int fd = fd_;
      uint8_t* base = base_;
      const uint64_t from = from_, to = to_;
      l.unlock();
      const bool mapped = readypages(io, fd, base, from, to);
      l.lock();
      busy_ = false;
      done_ = true;
      mapped_ = mapped;
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  fileio* io_ = nullptr;
  int fd_ = -1;
  uint8_t* base_ = nullptr;
  uint64_t from_ = 0, to_ = 0;
  bool asked_ = false, busy_ = false, done_ = false, mapped_ = false, stop_ = false;
  std::thread thread_;  // last: it starts once everything it uses is made
};

void readyworkerend::operator()(readyworker* w) const { delete w; }

namespace {

// Waits until nothing is readied ahead of the file's end behind the
// caller's back, for a caller about to remap the file, change its size or
// write past its ready mark; what was readied is forgotten.
void quiet(mapfile& f) {
  if (f.readier) (void)f.readier->idle();
}

// A file that grows a record at a time would take a page fault, and for a
// shared mapping a second one when the page is first written, every few
// records; the pages ahead of its end are made writable in one call instead.
// A file flushed ahead, which grows by megabytes, has the next step readied
// on a thread of its own while it fills this one.
void readyahead(mapfile& f) {
#ifdef MADV_POPULATE_WRITE
  if (f.readier) {
    const readyworker::step s = f.readier->idle();
    if (s.from == f.ready && s.to == readyworker::nomap) {
      f.ready = f.span;
      return;
    }
    if (s.from == f.ready && s.to > f.ready && s.to <= f.cap) f.ready = s.to;
  }
  if (f.length > f.ready) {
    // Only bytes past the logical end are written.
    const uint64_t from = f.length;
    uint64_t to = f.length + readystep;
    if (to > f.cap) to = f.cap;
    if (to <= from) return;
    if (!readypages(*f.io, f.fd, f.base, from, to)) {
      // Not offered here: the pages fault in as they are written.
      f.ready = f.span;
      return;
    }
    f.ready = to;
  }
  if (f.ahead && !f.readier) {
    try {
      f.readier.reset(new readyworker());
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  uint64_t next = f.ready + readystep;
  if (next > f.cap) next = f.cap;
  if (f.readier && f.ready >= f.length && next > f.ready) f.readier->ask(*f.io, f.fd, f.base, f.ready, next);
#else
  f.ready = f.span;
#endif
}

// True when the file system holds so much more room than `ahead` that taking
// it now, before it is needed, cannot leave another file of the run short: a
// file that reserved ahead would otherwise make a run fail on a nearly full
// disk that has room for all the run really writes.
bool roomfor(int fd, uint64_t ahead) {
  struct statvfs v;
  if (fstatvfs(fd, &v) != 0) return true;
  const uint64_t avail = static_cast<uint64_t>(v.f_bavail) * static_cast<uint64_t>(v.f_frsize);
  return ahead <= avail / 64;
}

// True when every byte of the file certainly has its block on disk. Both
// signs must agree: the blocks the file holds cover its length, and the file
// system finds no hole in it (one that cannot look for holes reports none,
// and the blocks a file holds count some of its bookkeeping too). A block
// reserved and never written counts as a hole here, which only costs the
// reservation that is then made again.
bool allblocks(int fd, const struct stat& st) {
#ifdef SEEK_HOLE
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (static_cast<uint64_t>(st.st_blocks) * 512 < size) return false;
  const off_t hole = lseek(fd, 0, SEEK_HOLE);
  return hole >= 0 && static_cast<uint64_t>(hole) >= size;
#else
  (void)fd;
  (void)st;
  return false;
#endif
}

bool openfd(mapfile& f, fileio& io, const std::string& path, int flags, bool populate = false) {
  // The file's access time is not kept up to date: mapping the file would
  // otherwise change its inode at every opening (its contents change at
  // every run, so the time is always due), a write of its own to the disk.
  // Only the owner may ask this; anyone else opens it as it is.
  int fd = -1;
#ifdef O_NOATIME
  fd = io.open(path.c_str(), flags | O_CLOEXEC | O_NOATIME, 0666);
  if (fd < 0 && errno == EPERM) fd = io.open(path.c_str(), flags | O_CLOEXEC, 0666);
#else
  fd = io.open(path.c_str(), flags | O_CLOEXEC, 0666);
#endif
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    (void)io.close(fd);
    errno = e;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    (void)io.close(fd);
    errno = EISDIR;
    return false;
  }
  f.io = &io;
  f.fd = fd;
  f.path = path;
  f.length = static_cast<uint64_t>(st.st_size);
  f.reserved = 0;
  if (!S_ISREG(st.st_mode)) {
    // A device or pipe cannot be mapped; it holds no fuzzybase.
    (void)io.close(fd);
    f.fd = -1;
    errno = EINVAL;
    return false;
  }
  // A sparse file would need disk space when a page of its holes is first
  // written, and a full disk would then fault on the mapped page. Give every
  // byte its block now, while a failure can still be reported. A file that
  // has all its blocks is left as it is: reserving them again would cost
  // each opening a walk of the file's blocks and a change to its inode.
  if (f.length > 0 && (flags & O_ACCMODE) == O_RDWR && !allblocks(fd, st)) {
    int rc = io.fallocate(fd, 0, static_cast<off_t>(f.length));
    if (rc == ENOSPC || rc == EFBIG) {
      (void)io.close(fd);
      f.fd = -1;
      errno = rc;
      return false;
    }
  }
  if (!mapall(f, f.length, populate)) {
    int e = errno;
    (void)io.close(fd);
    f.fd = -1;
    errno = e;
    return false;
  }
  return true;
}

}  // namespace

// One thread for one file, flushing the disk each time it is asked;
// requests that come while a flush is under way are served together by the
// next one. The flush is made through the directory that holds the file,
// which the run does not change: a flush of the file itself would also
// write the pages its writer is still filling and those readied ahead of
// them, to write them again when they are filled. A disk's flush carries
// all the writes it has been given, so the pages handed to write-back
// reach it either way.
struct flushahead {
  flushahead(fileio& io, std::string dir) : io_(io), dir_(std::move(dir)), thread_([this] { run(); }) {}
  flushahead(const flushahead&) = delete;
  flushahead& operator=(const flushahead&) = delete;
  ~flushahead() { (void)end(); }

  void ask() {
    {
      std::lock_guard<std::mutex> l(m_);
      asked_ = true;
    }
    cv_.notify_one();
  }

  // The error number of the first flush that failed, or 0.
  int failed() {
    std::lock_guard<std::mutex> l(m_);
    return err_;
  }

  // Waits for the flushes asked for, and says whether any failed.
  int end() {
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
    return err_;
  }

 private:
  void run() {
    int fd = -1;
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      cv_.wait(l, [&] { return asked_ || stop_; });
      // A request is served even when the end is asked too: which flushes
      // are made then does not hang on how soon this thread woke.
      if (!asked_) break;
      asked_ = false;
      l.unlock();
      // A directory that cannot be opened only costs the saving.
      if (fd < 0) fd = io_.open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
      int e = 0;
      if (fd >= 0) e = io_.datasync(fd);
      l.lock();
      if (e && !err_) err_ = e;
    }
    l.unlock();
    if (fd >= 0) (void)io_.close(fd);
  }

  fileio& io_;
  const std::string dir_;
  std::mutex m_;
  std::condition_variable cv_;
  bool asked_ = false;
  bool stop_ = false;
  int err_ = 0;
  std::thread thread_;  // last: it starts once everything it uses is made
};

void flushaheadend::operator()(flushahead* a) const { delete a; }

namespace {

// Ends the file's flush ahead, if any, before its descriptor closes: the
// error number of a flush that failed, or 0.
int endflush(mapfile& f) {
  if (!f.ahead) return 0;
  const int e = f.ahead->end();
  f.ahead.reset();
  return e;
}

}  // namespace

mapfile::mapfile(mapfile&& o) noexcept { *this = std::move(o); }

mapfile& mapfile::operator=(mapfile&& o) noexcept {
  if (this != &o) {
    if (isopen()) (void)mclose(*this);
    io = o.io;
    fd = std::exchange(o.fd, -1);
    base = std::exchange(o.base, nullptr);
    cap = std::exchange(o.cap, 0);
    span = std::exchange(o.span, 0);
    ready = std::exchange(o.ready, 0);
    length = std::exchange(o.length, 0);
    reserved = std::exchange(o.reserved, 0);
    dirty = std::exchange(o.dirty, false);
    path = std::move(o.path);
    readonly = std::exchange(o.readonly, false);
    ahead = std::move(o.ahead);
    readier = std::move(o.readier);
  }
  return *this;
}

mapfile::~mapfile() {
  if (isopen()) (void)mclose(*this);
}

bool mopen(mapfile& f, fileio& io, const std::string& path, bool populate) {
  if (f.isopen()) (void)mclose(f);
  f.readonly = false;
  return openfd(f, io, path, O_RDWR, populate);
}

bool mopenread(mapfile& f, fileio& io, const std::string& path, bool populate) {
  if (f.isopen()) (void)mclose(f);
  f.readonly = true;
  return openfd(f, io, path, O_RDONLY, populate);
}

bool mcreate(mapfile& f, fileio& io, const std::string& path) {
  if (f.isopen()) (void)mclose(f);
  f.readonly = false;
  if (!openfd(f, io, path, O_RDWR | O_CREAT | O_TRUNC)) return false;
  f.dirty = true;
  return true;
}

bool mcreatenew(mapfile& f, fileio& io, const std::string& path) {
  if (f.isopen()) (void)mclose(f);
  f.readonly = false;
  // Only the name is removed: a symbolic link goes, the file it leads to stays.
  if (io.unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  if (!openfd(f, io, path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW)) return false;
  f.dirty = true;
  return true;
}

bool mgrow(mapfile& f, uint64_t len) {
  if (len <= f.length) return true;
  if (f.readonly) {
    errno = EBADF;
    return false;
  }
  if (len > f.cap) {
    quiet(f);
    uint64_t cap = f.cap + f.cap / 2;
    if (cap < len) cap = len;
    const uint64_t step = len < minstep ? std::bit_ceil(len < smallstep ? smallstep : len) : f.cap + minstep;
    if (cap < step) cap = step;
    const uint64_t ahead = aheadlimit(f.reserved);
    if (cap - len > ahead) cap = (len + ahead + blockround - 1) / blockround * blockround;
    ++f.reserved;
    const uint64_t whole = (len + blockround - 1) / blockround * blockround;
    if (cap > whole && !roomfor(f.fd, cap - whole)) cap = whole;
    int rc = f.io->fallocate(f.fd, 0, static_cast<off_t>(cap));
    // Not every file system reserves ahead, and a nearly full one has less
    // room than a step. Then only what is needed is taken, so that the other
    // files of the run still find theirs; but up to the end of its block,
    // which holds no more disk than the record that needs it and spares a
    // file that grows record by record a remap for every record.
    for (uint64_t fit : {(len + blockround - 1) / blockround * blockround, len}) {
      if (rc == 0 || fit >= cap) continue;
      (void)f.io->ftruncate(f.fd, static_cast<off_t>(f.cap));
      cap = fit;
      rc = f.io->fallocate(f.fd, 0, static_cast<off_t>(cap));
    }
    if (rc != 0) {
      (void)f.io->ftruncate(f.fd, static_cast<off_t>(f.cap));
      errno = rc;
      return false;
    }
    uint64_t old = f.cap;
    if (cap <= f.span) {
      f.cap = cap;
    } else if (!mapall(f, cap)) {
      int e = errno;
      (void)f.io->ftruncate(f.fd, static_cast<off_t>(old));
      (void)mapall(f, old);
      errno = e;
      return false;
    }
  }
  f.length = len;
  f.dirty = true;
  if (len > f.ready && f.base) readyahead(f);
  return true;
}

bool msetlength(mapfile& f, uint64_t len) {
  if (len >= f.length) return mgrow(f, len);
  quiet(f);
  f.length = len;
  f.dirty = true;
  // Growing again from here gets its pages made ready as it goes.
  if (f.ready > len) f.ready = len;
  return true;
}

bool mwriteat(mapfile& f, uint64_t off, const void* src, uint64_t n) {
  quiet(f);
  if (off > f.length) {
    errno = EINVAL;
    return false;
  }
  if (n > f.length - off) {
    // The pages written here need no readying ahead.
    uint64_t ready = f.ready;
    if (f.ready < off + n) f.ready = off + n;
    if (!mgrow(f, off + n)) {
      f.ready = ready;
      return false;
    }
  }
  f.dirty = true;
  const auto* p = static_cast<const uint8_t*>(src);
  while (n > 0) {
    ssize_t k = f.io->pwrite(f.fd, p, n, static_cast<off_t>(off));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      if (k == 0) errno = EIO;
      return false;
    }
    p += k;
    off += static_cast<uint64_t>(k);
    n -= static_cast<uint64_t>(k);
  }
  return true;
}

void mprefetch(const mapfile& f) {
#ifdef MADV_POPULATE_READ
  if (f.base && f.length) (void)madvise(f.base, f.length, MADV_POPULATE_READ);
#else
  (void)f;
#endif
}

void mprefault(mapfile& f) {
#ifdef MADV_POPULATE_WRITE
  if (f.base && f.length) (void)madvise(f.base, f.length, MADV_POPULATE_WRITE);
#else
  (void)f;
#endif
}

bool mwriteback(mapfile& f, uint64_t from, uint64_t to) {
  if (f.readonly || !f.isopen()) return true;
  if (to > f.length) to = f.length;
  // A file reserved beyond its logical end is cut back at close, and the cut
  // clears the rest of the page that holds the end, which makes that page to
  // be written again: it is left for the flush at close.
  if (to == f.length && f.cap > f.length) to = to / pagesize() * pagesize();
  if (from >= to) return true;
  return f.io->writeback(f.fd, static_cast<off_t>(from), static_cast<off_t>(to - from)) == 0;
}

bool mtrim(mapfile& f) {
  if (f.readonly || !f.isopen() || f.cap <= f.length) return true;
  quiet(f);
  if (f.io->ftruncate(f.fd, static_cast<off_t>(f.length)) != 0) return false;
  f.cap = f.length;
  if (f.ready > f.length) f.ready = f.length;
  return true;
}

bool mflushahead(mapfile& f) {
  if (f.readonly || !f.isopen()) return true;
  if (f.ahead) {
    if (const int e = f.ahead->failed()) {
      errno = e;
      return false;
    }
  } else {
    try {
      const size_t slash = f.path.find_last_of('/');
      std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : f.path.substr(0, slash);
      f.ahead.reset(new flushahead(*f.io, std::move(dir)));
    } catch (const std::system_error&) {
      // No thread to be had: the flush at close writes it all.
      return true;
    } catch (const std::bad_alloc&) {
      return true;
    }
  }
  f.ahead->ask();
  return true;
}

bool msamefile(const mapfile& f, const std::string& path) {
  if (!f.isopen()) return false;
  struct stat a, b;
  if (fstat(f.fd, &a) != 0 || stat(path.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool msync_file(mapfile& f) {
  if (f.base && f.cap && f.io->msync(f.base, f.cap, MS_SYNC) != 0) return false;
  return f.io->fsync(f.fd) == 0;
}

bool mclose(mapfile& f) {
  if (!f.isopen()) return true;
  bool ok = true;
  int err = 0;
  // A close that does not flush promises nothing of the disk: only the
  // descriptor must outlive the flush made ahead.
  (void)endflush(f);
  f.readier.reset();
  unmap(f);
  struct stat st;
  if (!f.readonly && fstat(f.fd, &st) == 0 && static_cast<uint64_t>(st.st_size) != f.length) {
    if (f.io->ftruncate(f.fd, static_cast<off_t>(f.length)) != 0) {
      ok = false;
      err = errno;
    }
  }
  if (f.io->close(f.fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  f.fd = -1;
  f.cap = 0;
  f.length = 0;
  f.dirty = false;
  if (!ok) errno = err;
  return ok;
}

bool mclosesync(mapfile& f) {
  mapfile* one = &f;
  int err = 0;
  mclosesyncall(&one, 1, &err);
  if (err) errno = err;
  return err == 0;
}

void mclosesyncall(mapfile* const* files, size_t n, int* errs) {
  std::vector<int> fds;
  std::vector<size_t> flushed;
  for (size_t i = 0; i < n; ++i) {
    mapfile& f = *files[i];
    errs[i] = 0;
    if (!f.isopen()) continue;
    // A flush made ahead that failed is this file's failure to flush.
    errs[i] = endflush(f);
    f.readier.reset();
    if (!f.dirty || f.readonly) {
      if (!mclose(f)) errs[i] = errno;
      continue;
    }
    auto failed = [&] {
      if (!errs[i]) errs[i] = errno ? errno : EIO;
    };
#ifndef __linux__
    // Where the system does not say that the file's flush includes the pages
    // written through a mapping, they are flushed first, while mapped.
    if (f.base && f.length && f.io->msync(f.base, f.length, MS_SYNC) != 0) failed();
#endif
    // On Linux the mapping shares the file's page cache: unmapping leaves its
    // written pages dirty there, and the one flush below writes them with the
    // cut length, where an msync first would flush the disk twice.
    unmap(f);
    struct stat st;
    if (fstat(f.fd, &st) == 0 && static_cast<uint64_t>(st.st_size) != f.length &&
        f.io->ftruncate(f.fd, static_cast<off_t>(f.length)) != 0)
      failed();
    fds.push_back(f.fd);
    flushed.push_back(i);
  }
  // Every file's pages are on their way to the disk before the first flush
  // waits: the disk then takes the writes of all of them at once, and each
  // flush after the first finds its own already done. Only a head start: a
  // write-back that cannot be started leaves the pages to the flush, which
  // reports what fails.
  for (size_t k = 0; k < flushed.size(); ++k) (void)files[flushed[k]]->io->writeback(fds[k], 0, 0);
  // The data flush carries the contents and the length, all that reading
  // the file back needs; the file's times are not worth a write of their
  // own. One after another, on this thread: the disk serves flushes one at
  // a time whoever asks, so flushes made side by side on threads of their
  // own end no sooner, and starting the threads costs more than the flushes.
  // A flush that fails does not stop the ones after it.
  std::vector<int> flusherrs(fds.size());
  for (size_t k = 0; k < flushed.size(); ++k) flusherrs[k] = files[flushed[k]]->io->datasync(fds[k]);
  for (size_t k = 0; k < flushed.size(); ++k) {
    const size_t i = flushed[k];
    mapfile& f = *files[i];
    if (flusherrs[k] && !errs[i]) errs[i] = flusherrs[k];
    if (f.io->close(f.fd) != 0 && !errs[i]) errs[i] = errno ? errno : EIO;
    f.fd = -1;
    f.cap = 0;
    f.length = 0;
    f.dirty = false;
  }
}

}  // namespace nerith
