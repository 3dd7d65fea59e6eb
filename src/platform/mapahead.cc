#include "platform/mapahead.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "nerith/fileio.h"
#include "platform/pagesize.h"

namespace nerith {

namespace {

// The pages of a growing file are made writable this far ahead of its end.
constexpr uint64_t readystep = 1 << 20;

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

namespace mapping {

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

// Ends the file's flush ahead, if any, before its descriptor closes: the
// error number of a flush that failed, or 0.
int endflush(mapfile& f) {
  if (!f.ahead) return 0;
  const int e = f.ahead->end();
  f.ahead.reset();
  return e;
}

}  // namespace mapping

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

}  // namespace nerith
