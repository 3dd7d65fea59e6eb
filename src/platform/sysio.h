// The operating-system calls that write a file or make it durable, in one
// table. Everything that changes a file on disk calls through here, so a test
// can make the k-th such call fail with a chosen error number (the disk that
// fails at write-back, the quota met half-way) and see what the run does
// about it, and can record the order of the calls (no rename of a file that
// was not flushed first). The production binary never arms anything: each
// call then costs one predictable branch on top of the system call itself.
// Reads and the writes that go through a mapping do not pass here.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace nerith {

enum class sysiokind : uint8_t {
  open,
  write,
  fallocate,
  ftruncate,
  msync,
  fsync,
  rename,
  close,
  unlink,
  writeback,
  flock
};
constexpr int nsysiokinds = 11;

// "open", "write", ... as the fault binary's environment names them.
[[nodiscard]] const char* sysioname(sysiokind k);
[[nodiscard]] bool sysiobyname(const std::string& name, sysiokind& k);

// The calls. Each behaves as the system call (or posix_fallocate, which
// returns its error number instead of setting errno) of the same name, but
// for sys_open, whose descriptor is never 0, 1 or 2: a file of the tool
// opened while a standard descriptor is closed would otherwise take its
// number, and console output meant for it would be written into the file.
[[nodiscard]] int sys_open(const char* path, int flags, mode_t mode = 0);
[[nodiscard]] ssize_t sys_pwrite(int fd, const void* buf, size_t n, off_t off);
[[nodiscard]] ssize_t sys_write(int fd, const void* buf, size_t n);
[[nodiscard]] int sys_fallocate(int fd, off_t off, off_t len);
int sys_ftruncate(int fd, off_t len);
int sys_msync(void* addr, size_t len, int flags);
int sys_fsync(int fd);

// Puts the contents of each of n files on stable storage with what reading
// them back needs (their length, their blocks) but not their times: an
// fdatasync of each (an fsync where the system has none), in the order of
// fds. errs[i] is then 0 or the error number the flush of fds[i] failed
// with; a flush that fails does not stop the ones after it. Each counts, is
// failed and is recorded as one call of kind fsync (a flush).
void sys_datasyncall(const int* fds, size_t n, int* errs);

int sys_rename(const char* from, const char* to);
int sys_close(int fd);
int sys_unlink(const char* path);
// Takes or waits for an advisory lock, as flock(2): a lock that cannot be
// had (ENOLCK on a network file system) must stop the run.
[[nodiscard]] int sys_flock(int fd, int how);
// Starts the write-back of the changed pages of n bytes of fd from off
// without waiting for it (sync_file_range with SYNC_FILE_RANGE_WRITE); where
// the system has no such call it does nothing and succeeds.
int sys_writeback(int fd, off_t off, off_t n);

// A read of a file the tool takes in (a text), as read(2). Not counted among
// the calls above: a test may only look at it before it is made.
[[nodiscard]] ssize_t sys_read(int fd, void* buf, size_t n);

// A stdio stream whose writes and close go through the calls above, for the
// files the tool writes with stdio (the export, the comparison file). mode is
// "w", "wb", "a" or "ab". Null with errno set when it cannot be opened. When
// durable, closing it first flushes the file to stable storage (an fsync; a
// file that cannot be flushed, such as a pipe or /dev/null, is simply
// closed), and fclose fails when the flush does.
[[nodiscard]] std::FILE* sys_fopen(const char* path, const char* mode, bool durable = false);

// --- For tests ---------------------------------------------------------------

// One call as it was made: its kind, the descriptor it worked on (for open,
// the one it returned), the names it took, and the error number it failed
// with (0 when it succeeded).
struct sysioevent {
  sysiokind kind;
  int fd = -1;
  std::string path;
  std::string path2;
  int err = 0;
};

// Makes the k-th call (k from 1) fail with error number err: counting every
// call, or when onekind is set, only the calls of kind. Calls that fail this
// way do nothing, except close, which still closes the descriptor as a close
// that reports an error does. A negative err is a signal number: the k-th
// call raises that signal instead of being made. k = 0 disarms.
void sysiofailat(int64_t k, int err, bool onekind = false, sysiokind kind = sysiokind::open);

// True once the armed fault has been handed out.
[[nodiscard]] bool sysiofired();

// The calls counted since the last sysiofailat (all kinds).
[[nodiscard]] int64_t sysiocalls();

// Calls hook with the descriptor before every sys_read (null: none), so a
// test can change the file under the reader, as another process might.
void sysiobeforeread(void (*hook)(int fd));

// Appends every call from now on to log (null stops recording).
void sysiorecord(std::vector<sysioevent>* log);

}  // namespace nerith
