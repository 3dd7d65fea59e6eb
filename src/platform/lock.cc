#include "platform/lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "nerith/fileio.h"

namespace nerith {

namespace {

// The locks this process holds on files, by device and inode.
struct heldcount {
  int readers = 0;
  bool writer = false;
};

struct locktable {
  std::mutex mu;
  std::map<std::pair<dev_t, ino_t>, heldcount> held;
  locktable() {
    // A child forked while another thread changed the table would find its
    // mutex taken for ever: the fork waits for the table to be free.
    pthread_atfork([] { table().mu.lock(); }, [] { table().mu.unlock(); }, [] { table().mu.unlock(); });
  }
  static locktable& table() {
    static locktable* t = new locktable;  // never destroyed: locks may be let go at exit
    return *t;
  }
};

// Enters a lock of kind how on the file; false when the process holds it
// already in a way the new one would wait for.
bool enter(dev_t dev, ino_t ino, int how) {
  locktable& t = locktable::table();
  std::lock_guard lk(t.mu);
  heldcount& h = t.held[{dev, ino}];
  if (h.writer || (how == LOCK_EX && h.readers > 0)) {
    if (!h.writer && h.readers == 0) t.held.erase({dev, ino});
    return false;
  }
  if (how == LOCK_EX)
    h.writer = true;
  else
    ++h.readers;
  return true;
}

void leave(dev_t dev, ino_t ino, int how) {
  locktable& t = locktable::table();
  std::lock_guard lk(t.mu);
  auto it = t.held.find({dev, ino});
  if (it == t.held.end()) return;
  if (how == LOCK_EX)
    it->second.writer = false;
  else if (it->second.readers > 0)
    --it->second.readers;
  if (!it->second.writer && it->second.readers == 0) t.held.erase(it);
}

// Enters the lock of how on the file open on fd into l's entry. False with
// errno set when the process holds it already (EDEADLK) or fd cannot be
// looked at.
bool enterfd(filelock& l, int fd, int how) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (!enter(st.st_dev, st.st_ino, how)) {
    errno = EDEADLK;
    return false;
  }
  l.dev = st.st_dev;
  l.ino = st.st_ino;
  l.held = how;
  return true;
}

// Takes l's lock over into to, which lets go of what it held.
void handover(filelock& from, filelock& to) {
  to.release();
  std::swap(from.io, to.io);
  std::swap(from.fd, to.fd);
  std::swap(from.dev, to.dev);
  std::swap(from.ino, to.ino);
  std::swap(from.held, to.held);
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The end of this thread's waits (lockwait), in now_seconds(); negative: none.
thread_local double wait_until = -1;

// Asks for the lock again and again until wait_until: a lock has no wait
// with a time limit of its own. The pauses grow to a twentieth of a second.
int waitbounded(fileio& io, int fd, int how) {
  double pause = 0.001;
  for (;;) {
    const int rc = io.flock(fd, how | LOCK_NB);
    if (rc == 0 || (errno != EWOULDBLOCK && errno != EINTR)) return rc;
    const double left = wait_until - now_seconds();
    if (left <= 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(pause, left)));
    pause = std::min(pause * 2, 0.05);
  }
}

// Waits for the lock: EINTR is no answer, anything else is a failure.
int waitfor(fileio& io, int fd, int how, const std::string& path, console& out, bool& said) {
  int rc = io.flock(fd, how | LOCK_NB);
  if (rc == 0 || (errno != EWOULDBLOCK && errno != EINTR)) return rc;
  const bool bounded = wait_until >= 0;
  if (bounded && wait_until <= now_seconds()) {
    errno = ETIMEDOUT;
    return -1;
  }
  if (errno == EWOULDBLOCK && !said) {
    out.notice("Waiting for another run on " + path + " to finish...");
    said = true;
  }
  if (bounded) return waitbounded(io, fd, how);
  do rc = io.flock(fd, how);
  while (rc != 0 && errno == EINTR);
  return rc;
}

bool lockwith(filelock& l, fileio& io, const std::string& path, bool create, int how, console& out) {
  bool said = false;
  for (;;) {
    filelock got;
    got.io = &io;
    // A file the run may only read still takes a lock; the run then meets
    // what it may not do where it needs to write. A shared lock is taken
    // through a descriptor that cannot write at all.
    int fd = how == LOCK_SH ? -1 : io.open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0) {
      // What stopped the first open is the reason worth telling.
      const int why = errno;
      fd = io.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
      if (fd < 0) {
        if (how != LOCK_SH) errno = why;
        return false;
      }
    }
    got.fd = fd;
    if (!enterfd(got, fd, how)) return false;
    if (waitfor(io, fd, how, path, out, said) != 0) return false;
    // A new fuzzybase is put in place by renaming its files over the old ones,
    // so the run we waited for may have left our lock on a file that no longer
    // bears the name. The lock that keeps runs apart is the one on the file
    // the name leads to now.
    struct stat named;
    const bool gone = stat(path.c_str(), &named) != 0;
    if ((gone && create && errno == ENOENT) || (!gone && (got.dev != named.st_dev || got.ino != named.st_ino)))
      continue;
    handover(got, l);
    return true;
  }
}

}  // namespace

lockwait::lockwait(double seconds) : prev_(wait_until) {
  if (seconds < 0) return;
  const double end = now_seconds() + seconds;
  if (wait_until < 0 || end < wait_until) wait_until = end;
}

lockwait::~lockwait() { wait_until = prev_; }

filelock::~filelock() { release(); }

void filelock::release() {
  const int err = errno;
  if (held) leave(dev, ino, held);
  held = 0;
  if (fd >= 0) (void)io->close(fd);
  fd = -1;
  errno = err;
}

bool lockfile(filelock& l, fileio& io, const std::string& path, bool create, console& out) {
  return lockwith(l, io, path, create, LOCK_EX, out);
}

bool lockdirof(filelock& l, fileio& io, const std::string& path, console& out) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  filelock got;
  got.io = &io;
  got.fd = io.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (got.fd < 0) return false;
  // Held only while a base is made or finished, never across calls of a
  // caller, so another thread of the process that holds it lets it go.
  bool said = false;
  if (waitfor(io, got.fd, LOCK_EX, path, out, said) != 0) return false;
  handover(got, l);
  return true;
}

bool lockshared(filelock& l, fileio& io, const std::string& path, console& out) {
  return lockwith(l, io, path, false, LOCK_SH, out);
}

bool lockmade(filelock& l, fileio& io, int fd) {
  filelock got;
  got.io = &io;
  got.fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (got.fd < 0) return false;
  if (!enterfd(got, got.fd, LOCK_EX)) return false;
  bool said = false;
  if (waitfor(io, got.fd, LOCK_EX, "", quiet(), said) != 0) return false;
  handover(got, l);
  return true;
}

}  // namespace nerith
