/*
 * Wraps another set of file calls so that one chosen call fails and the calls can be logged. Each
 * override hands its real call as a lambda to through or returning, which first ask gate whether
 * this is the one to fail and then give the outcome to note. m_ guards the counts, the fault and
 * the log but is not held during the real call, so calls from several threads overlap and are
 * logged in the order they reach note.
 */
#include "support/faultio.h"

#include <cerrno>
#include <csignal>

namespace testsupport {

namespace {

// In the order of callkind: callname and callbyname go between index and kind by a cast, so a new
// kind needs its name at the same place here.
const char* const names[ncallkinds] = {"open",   "write", "fallocate", "ftruncate", "msync", "fsync",
                                       "rename", "close", "unlink",    "writeback", "flock", "read"};

}  // namespace

const char* callname(callkind k) { return names[static_cast<int>(k)]; }

bool callbyname(const std::string& name, callkind& k) {
  for (int i = 0; i < ncallkinds; ++i)
    if (name == names[i]) {
      k = static_cast<callkind>(i);
      return true;
    }
  return false;
}

// Everything changes under one lock, so no call is counted against a half-set fault. With k above
// 0, err must not be 0, for gate returns 0 to let a call go ahead.
void faultio::arm(int64_t k, int err, bool onekind, callkind kind) {
  std::lock_guard<std::mutex> l(m_);
  at_ = k;
  err_ = err;
  onekind_ = onekind;
  kind_ = kind;
  seen_ = seenkind_ = 0;
  fired_ = false;
}

bool faultio::fired() const {
  std::lock_guard<std::mutex> l(m_);
  return fired_;
}

int64_t faultio::calls() const {
  std::lock_guard<std::mutex> l(m_);
  return seen_;
}

void faultio::record(std::vector<callevent>* log) {
  std::lock_guard<std::mutex> l(m_);
  log_ = log;
}

int faultio::gate(callkind k) {
  std::lock_guard<std::mutex> l(m_);
  // Reads are counted only by a fault armed on them: the writes' counts do
  // not depend on how a text happens to be read.
  if (k == callkind::read && !(onekind_ && kind_ == k)) return 0;
  if (k != callkind::read) ++seen_;
  if (k == kind_) ++seenkind_;
  // Counting comes before this test, so calls() works with no fault armed, and fired_ makes the
  // fault strike once. After failat(2, EIO, callkind::write), the calls open, write, write reach
  // seen_ 3 and seenkind_ 2, and the third one fails.
  if (at_ <= 0 || fired_) return 0;
  const int64_t n = onekind_ ? (k == kind_ ? seenkind_ : 0) : seen_;
  if (n != at_) return 0;
  fired_ = true;
  return err_;
}

void faultio::note(callkind k, int fd, const char* a, const char* b, int err) {
  if (k == callkind::read) return;
  std::lock_guard<std::mutex> l(m_);
  if (!log_) return;
  log_->push_back(callevent{k, fd, a ? a : "", b ? b : "", err});
}

template <class F>
auto faultio::through(callkind k, int fd, const char* a, const char* b, F call) -> decltype(call()) {
  if (int e = gate(k)) {
    // A negative number is a signal: the run dies at this call, as a run
    // killed from outside would, with nothing after it done.
    if (e < 0) std::raise(-e);
    if (k == callkind::close) (void)call();
    note(k, fd, a, b, e);
    // Set last, since the real close and the growing log in note could change errno.
    errno = e;
    return -1;
  }
  auto r = call();
  note(k, k == callkind::open ? static_cast<int>(r) : fd, a, b, r < 0 ? errno : 0);
  return r;
}

template <class F>
int faultio::returning(callkind k, int fd, F call) {
  // errno is left alone on this path: the error number is itself the return value, and the log
  // takes it as it stands.
  if (int e = gate(k)) {
    if (e < 0) std::raise(-e);
    note(k, fd, nullptr, nullptr, e);
    return e;
  }
  const int rc = call();
  note(k, fd, nullptr, nullptr, rc);
  return rc;
}

int faultio::open(const char* path, int flags, mode_t mode) {
  return through(callkind::open, -1, path, nullptr, [&] { return next_.open(path, flags, mode); });
}

ssize_t faultio::read(int fd, void* buf, size_t n) {
  // The hook runs outside m_ and before gate, so it also comes ahead of a read that is to fail.
  // Loading the pointer once keeps the null test and the call on the same hook.
  if (auto hook = beforeread_.load()) hook(fd);
  return through(callkind::read, fd, nullptr, nullptr, [&] { return next_.read(fd, buf, n); });
}

ssize_t faultio::write(int fd, const void* buf, size_t n) {
  return through(callkind::write, fd, nullptr, nullptr, [&] { return next_.write(fd, buf, n); });
}

ssize_t faultio::pwrite(int fd, const void* buf, size_t n, off_t off) {
  return through(callkind::write, fd, nullptr, nullptr, [&] { return next_.pwrite(fd, buf, n, off); });
}

int faultio::fallocate(int fd, off_t off, off_t len) {
  return returning(callkind::fallocate, fd, [&] { return next_.fallocate(fd, off, len); });
}

int faultio::ftruncate(int fd, off_t len) {
  return through(callkind::ftruncate, fd, nullptr, nullptr, [&] { return next_.ftruncate(fd, len); });
}

int faultio::msync(void* addr, size_t len, int flags) {
  return through(callkind::msync, -1, nullptr, nullptr, [&] { return next_.msync(addr, len, flags); });
}

int faultio::fsync(int fd) {
  return through(callkind::fsync, fd, nullptr, nullptr, [&] { return next_.fsync(fd); });
}

int faultio::datasync(int fd) {
  return returning(callkind::fsync, fd, [&] { return next_.datasync(fd); });
}

int faultio::rename(const char* from, const char* to) {
  return through(callkind::rename, -1, from, to, [&] { return next_.rename(from, to); });
}

int faultio::close(int fd) {
  return through(callkind::close, fd, nullptr, nullptr, [&] { return next_.close(fd); });
}

int faultio::unlink(const char* path) {
  return through(callkind::unlink, -1, path, nullptr, [&] { return next_.unlink(path); });
}

int faultio::flock(int fd, int how) {
  return through(callkind::flock, fd, nullptr, nullptr, [&] { return next_.flock(fd, how); });
}

int faultio::writeback(int fd, off_t off, off_t n) {
  return through(callkind::writeback, fd, nullptr, nullptr, [&] { return next_.writeback(fd, off, n); });
}

}  // namespace testsupport
