#include "platform/mapreserve.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <bit>
#include <cerrno>

#include "platform/mapahead.h"

namespace nerith::mapping {

namespace {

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
// The unit of disk space that file systems commonly hand out.
constexpr uint64_t blockround = 4096;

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

}  // namespace

bool reserveahead(mapfile& f, uint64_t len, uint64_t& cap) {
  cap = f.cap + f.cap / 2;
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
  return true;
}

int giveblocks(fileio& io, int fd, const struct stat& st) {
  if (allblocks(fd, st)) return 0;
  const int rc = io.fallocate(fd, 0, static_cast<off_t>(st.st_size));
  return rc == ENOSPC || rc == EFBIG ? rc : 0;
}

}  // namespace nerith::mapping

namespace nerith {

bool mtrim(mapfile& f) {
  if (f.readonly || !f.isopen() || f.cap <= f.length) return true;
  mapping::quiet(f);
  if (f.io->ftruncate(f.fd, static_cast<off_t>(f.length)) != 0) return false;
  f.cap = f.length;
  if (f.ready > f.length) f.ready = f.length;
  return true;
}

}  // namespace nerith
