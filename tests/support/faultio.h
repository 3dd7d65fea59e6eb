// File calls with a fault armed in them, for the tests of failed writes,
// flushes, renames and locks: the k-th call (of every kind, or of one kind)
// fails with a chosen error number, and every call can be recorded in
// order. Each call is passed on to another fileio, the real system's by
// default. Any number of threads may make calls through one at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "nerith/fileio.h"

namespace testsupport {

enum class callkind : uint8_t {
  open,
  write,
  fallocate,
  ftruncate,
  msync,
  fsync,  // a datasync counts as one too
  rename,
  close,
  unlink,
  writeback,
  flock,
  read,  // counted only when a fault is armed on reads alone
};
constexpr int ncallkinds = 12;

// "open", "write", ... as the fault program's environment names them.
[[nodiscard]] const char* callname(callkind k);
[[nodiscard]] bool callbyname(const std::string& name, callkind& k);

// One call as it was made: its kind, the descriptor it worked on (for open,
// the one it returned), the names it took, and the error number it failed
// with (0 when it succeeded). Reads are not recorded.
struct callevent {
  callkind kind;
  int fd = -1;
  std::string path;
  std::string path2;
  int err = 0;
};

class faultio final : public nerith::fileio {
 public:
  explicit faultio(nerith::fileio& next = nerith::os_fileio()) : next_(next) {}
  faultio(const faultio&) = delete;
  faultio& operator=(const faultio&) = delete;

  // Makes the k-th call (k from 1) fail with error number err, counting
  // every call but reads. A call failed so does nothing, except close,
  // which still closes the descriptor as a close that reports an error
  // does. A negative err is a signal number: the k-th call raises that
  // signal instead of being made. k = 0 disarms. The counts start again.
  void failat(int64_t k, int err) { arm(k, err, false, callkind::open); }
  // The same, counting only the calls of kind.
  void failat(int64_t k, int err, callkind kind) { arm(k, err, true, kind); }
  // True once the armed fault has been handed out.
  [[nodiscard]] bool fired() const;
  // The calls counted since the last failat (every kind but reads).
  [[nodiscard]] int64_t calls() const;
  // Appends every call from now on to log (null stops recording).
  void record(std::vector<callevent>* log);
  // Calls hook with the descriptor before every read (null: none), so a
  // test can change the file under the reader, as another process might.
  void beforeread(void (*hook)(int fd)) { beforeread_ = hook; }

  int open(const char* path, int flags, mode_t mode) override;
  ssize_t read(int fd, void* buf, size_t n) override;
  ssize_t write(int fd, const void* buf, size_t n) override;
  ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) override;
  int fallocate(int fd, off_t off, off_t len) override;
  int ftruncate(int fd, off_t len) override;
  int msync(void* addr, size_t len, int flags) override;
  int fsync(int fd) override;
  int datasync(int fd) override;
  int rename(const char* from, const char* to) override;
  int close(int fd) override;
  int unlink(const char* path) override;
  int flock(int fd, int how) override;
  int writeback(int fd, off_t off, off_t n) override;

 private:
  void arm(int64_t k, int err, bool onekind, callkind kind);
  // 0 to make the call, or the error number it fails with.
  int gate(callkind k);
  void note(callkind k, int fd, const char* a, const char* b, int err);
  // A call that returns -1 and sets errno when it fails.
  template <class F>
  auto through(callkind k, int fd, const char* a, const char* b, F call) -> decltype(call());
  // A call that returns its error number (fallocate, datasync).
  template <class F>
  int returning(callkind k, int fd, F call);

  nerith::fileio& next_;
  mutable std::mutex m_;
  int64_t at_ = 0;  // the call to fail, from 1; 0: none
  int err_ = 0;
  bool onekind_ = false;
  callkind kind_ = callkind::open;
  int64_t seen_ = 0;      // calls of every kind but reads
  int64_t seenkind_ = 0;  // calls of the chosen kind
  bool fired_ = false;
  std::vector<callevent>* log_ = nullptr;
  std::atomic<void (*)(int)> beforeread_{nullptr};
};

}  // namespace testsupport
