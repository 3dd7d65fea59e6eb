#include "platform/mapfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "nerith/fileio.h"
#include "platform/mapahead.h"
#include "platform/mapreserve.h"
#include "platform/pagesize.h"

namespace nerith {

using mapping::endflush;
using mapping::minstep;
using mapping::quiet;
using mapping::readyahead;

namespace {

void unmap(mapfile& f) {
  if (f.base) munmap(f.base, f.span);
  f.base = nullptr;
  f.span = 0;
  f.ready = 0;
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
  if (f.length > 0 && (flags & O_ACCMODE) == O_RDWR) {
    if (const int rc = mapping::giveblocks(io, fd, st)) {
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
    uint64_t cap = 0;
    if (!mapping::reserveahead(f, len, cap)) return false;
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

bool mreserve(mapfile& f, uint64_t len) {
  if (f.readonly || !f.isopen()) {
    errno = EBADF;
    return false;
  }
  if (len <= f.cap) return true;
  quiet(f);
  const uint64_t old = f.cap;
  if (const int rc = f.io->fallocate(f.fd, 0, static_cast<off_t>(len))) {
    (void)f.io->ftruncate(f.fd, static_cast<off_t>(old));
    errno = rc;
    return false;
  }
  if (len <= f.span) {
    f.cap = len;
  } else if (!mapall(f, len)) {
    int e = errno;
    (void)f.io->ftruncate(f.fd, static_cast<off_t>(old));
    (void)mapall(f, old);
    errno = e;
    return false;
  }
  if (f.base && f.length > f.ready) readyahead(f);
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

void mdropresident(const mapfile& f) {
  if (!f.readonly || !f.base || !f.cap) return;
  // Only a hint: a system that keeps the pages costs memory, not bytes.
  (void)madvise(f.base, f.cap, MADV_DONTNEED);
}

}  // namespace nerith
