#include "platform/sysio.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace nerith {

namespace {

const char* const names[nsysiokinds] = {"open",   "write", "fallocate", "ftruncate", "msync", "fsync",
                                        "rename", "close", "unlink",    "writeback", "flock"};

// Set only by tests; while nothing is armed or recorded, every call goes
// straight to the system. The run may make calls from more than one thread
// (a text is read on a thread of its own), so the counts and the log are
// kept under a lock; the production binary, with nothing armed, never takes
// it.
struct plan {
  std::atomic<bool> active{false};
  int64_t at = 0;  // the call to fail, counted from 1; 0: none
  int err = 0;
  bool onekind = false;
  sysiokind kind = sysiokind::open;
  int64_t seen = 0;      // calls of every kind
  int64_t seenkind = 0;  // calls of the chosen kind
  bool fired = false;
  std::vector<sysioevent>* log = nullptr;
  std::atomic<void (*)(int fd)> beforeread{nullptr};
} p;

std::mutex m;

void refresh() { p.active = p.at > 0 || p.log; }

// Decides the fate of a call about to be made: 0 to make it, or the error
// number it fails with.
int gate(sysiokind k) {
  std::lock_guard<std::mutex> l(m);
  ++p.seen;
  if (k == p.kind) ++p.seenkind;
  if (p.at <= 0 || p.fired) return 0;
  const int64_t n = p.onekind ? (k == p.kind ? p.seenkind : 0) : p.seen;
  if (n != p.at) return 0;
  p.fired = true;
  return p.err;
}

void note(sysiokind k, int fd, const char* a, const char* b, int err) {
  std::lock_guard<std::mutex> l(m);
  if (!p.log) return;
  p.log->push_back(sysioevent{k, fd, a ? a : "", b ? b : "", err});
}

// Runs one call through the gate: a failed call sets errno and returns -1.
template <class F>
auto through(sysiokind k, int fd, const char* a, const char* b, F call) -> decltype(call()) {
  if (!p.active) return call();
  if (int e = gate(k)) {
    // A negative number is a signal: the run dies at this call, as a run
    // killed from outside would, with nothing after it done.
    if (e < 0) std::raise(-e);
    if (k == sysiokind::close) (void)call();
    note(k, fd, a, b, e);
    errno = e;
    return -1;
  }
  auto r = call();
  note(k, k == sysiokind::open ? static_cast<int>(r) : fd, a, b, r < 0 ? errno : 0);
  return r;
}

// The stream functions of sys_fopen: the cookie is the descriptor.
ssize_t cookiewrite(void* c, const char* buf, size_t n) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(c));
  size_t done = 0;
  while (done < n) {
    ssize_t k = sys_write(fd, buf + done, n - done);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return done ? static_cast<ssize_t>(done) : -1;
    done += static_cast<size_t>(k);
  }
  return static_cast<ssize_t>(done);
}

int cookieclose(void* c) { return sys_close(static_cast<int>(reinterpret_cast<intptr_t>(c))); }

// A file the user asked for is on disk before the run says it succeeded.
// The stream's own write error, if one came first, keeps its errno.
int cookiesyncclose(void* c) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(c));
  const int before = errno;
  const int synced = sys_fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  errno = before;
  const int closed = sys_close(fd);
  if (synced) errno = synced;
  return synced ? -1 : closed;
}

}  // namespace

const char* sysioname(sysiokind k) { return names[static_cast<int>(k)]; }

bool sysiobyname(const std::string& name, sysiokind& k) {
  for (int i = 0; i < nsysiokinds; ++i)
    if (name == names[i]) {
      k = static_cast<sysiokind>(i);
      return true;
    }
  return false;
}

namespace {

// A descriptor below 3 moved above the standard ones; -1 with errno set
// when it cannot be.
int abovestd(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const bool cloexec = (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
  const int moved = ::fcntl(fd, cloexec ? F_DUPFD_CLOEXEC : F_DUPFD, 3);
  const int err = errno;
  ::close(fd);
  if (moved < 0) errno = err;
  return moved;
}

}  // namespace

int sys_open(const char* path, int flags, mode_t mode) {
  return through(sysiokind::open, -1, path, nullptr, [&] { return abovestd(::open(path, flags, mode)); });
}

ssize_t sys_pwrite(int fd, const void* buf, size_t n, off_t off) {
  return through(sysiokind::write, fd, nullptr, nullptr, [&] { return ::pwrite(fd, buf, n, off); });
}

ssize_t sys_write(int fd, const void* buf, size_t n) {
  return through(sysiokind::write, fd, nullptr, nullptr, [&] { return ::write(fd, buf, n); });
}

int sys_fallocate(int fd, off_t off, off_t len) {
  if (!p.active) return posix_fallocate(fd, off, len);
  // posix_fallocate reports its error as its result, not in errno.
  if (int e = gate(sysiokind::fallocate)) {
    if (e < 0) std::raise(-e);
    note(sysiokind::fallocate, fd, nullptr, nullptr, e);
    return e;
  }
  const int rc = posix_fallocate(fd, off, len);
  note(sysiokind::fallocate, fd, nullptr, nullptr, rc);
  return rc;
}

int sys_ftruncate(int fd, off_t len) {
  return through(sysiokind::ftruncate, fd, nullptr, nullptr, [&] { return ::ftruncate(fd, len); });
}

int sys_msync(void* addr, size_t len, int flags) {
  return through(sysiokind::msync, -1, nullptr, nullptr, [&] { return ::msync(addr, len, flags); });
}

int sys_fsync(int fd) {
  return through(sysiokind::fsync, fd, nullptr, nullptr, [&] { return ::fsync(fd); });
}

namespace {

int datasync(int fd) {
#ifdef __linux__
  return ::fdatasync(fd) == 0 ? 0 : errno;
#else
  return ::fsync(fd) == 0 ? 0 : errno;
#endif
}

}  // namespace

void sys_datasyncall(const int* fds, size_t n, int* errs) {
  // One after another, on this thread: the disk serves flushes one at a
  // time whoever asks, so flushes made side by side on threads of their own
  // end no sooner, and starting the threads costs more than the flushes.
  for (size_t i = 0; i < n; ++i) {
    errs[i] = 0;
    if (p.active) {
      if (int e = gate(sysiokind::fsync)) {
        if (e < 0) std::raise(-e);
        errs[i] = e;
        note(sysiokind::fsync, fds[i], nullptr, nullptr, e);
        continue;
      }
    }
    errs[i] = datasync(fds[i]);
    if (p.active) note(sysiokind::fsync, fds[i], nullptr, nullptr, errs[i]);
  }
}

int sys_rename(const char* from, const char* to) {
  return through(sysiokind::rename, -1, from, to, [&] { return std::rename(from, to); });
}

int sys_close(int fd) {
  return through(sysiokind::close, fd, nullptr, nullptr, [&] { return ::close(fd); });
}

int sys_unlink(const char* path) {
  return through(sysiokind::unlink, -1, path, nullptr, [&] { return ::unlink(path); });
}

int sys_flock(int fd, int how) {
  return through(sysiokind::flock, fd, nullptr, nullptr, [&] { return ::flock(fd, how); });
}

int sys_writeback(int fd, off_t off, off_t n) {
  return through(sysiokind::writeback, fd, nullptr, nullptr, [&] {
#ifdef SYNC_FILE_RANGE_WRITE
    return ::sync_file_range(fd, off, n, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd, (void)off, (void)n;
    return 0;
#endif
  });
}

std::FILE* sys_fopen(const char* path, const char* mode, bool durable) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  if (mode[0] == 'a')
    flags |= O_APPEND;
  else if (mode[0] == 'w')
    flags |= O_TRUNC;
  else {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = sys_open(path, flags, 0666);
  if (fd < 0) return nullptr;
  cookie_io_functions_t io{};
  io.write = cookiewrite;
  io.close = durable ? cookiesyncclose : cookieclose;
  // The descriptor already appends or starts empty; the stream only writes.
  std::FILE* f = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "w", io);
  if (!f) {
    const int e = errno;
    (void)sys_close(fd);
    errno = e;
  }
  return f;
}

void sysiofailat(int64_t k, int err, bool onekind, sysiokind kind) {
  std::lock_guard<std::mutex> l(m);
  p.at = k;
  p.err = err;
  p.onekind = onekind;
  p.kind = kind;
  p.seen = p.seenkind = 0;
  p.fired = false;
  refresh();
}

bool sysiofired() {
  std::lock_guard<std::mutex> l(m);
  return p.fired;
}

int64_t sysiocalls() {
  std::lock_guard<std::mutex> l(m);
  return p.seen;
}

void sysiorecord(std::vector<sysioevent>* log) {
  std::lock_guard<std::mutex> l(m);
  p.log = log;
  refresh();
}

ssize_t sys_read(int fd, void* buf, size_t n) {
  if (auto hook = p.beforeread.load()) hook(fd);
  return ::read(fd, buf, n);
}

void sysiobeforeread(void (*hook)(int fd)) { p.beforeread = hook; }

}  // namespace nerith
