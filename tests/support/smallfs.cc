/*
 * Mounts a tmpfs of a given size and controls how much of it is free. The constructor reports
 * failure through an empty dir and a reason in why, and the destructor unmounts only when dir is
 * set. leave sizes a filler file from what free() reports, unfill deletes it, and clear empties
 * the rest while the filler stays in place.
 */
#include "support/smallfs.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

const char* const fillername = ".filler";

// Runs a system command quietly; true when it succeeded.
bool system_command(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

smallfs::smallfs(uint64_t bytes) {
  if (geteuid() != 0) {
    why = "mounting a small file system takes root";
    return;
  }
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/nerith-fs-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    why = "no directory to mount on";
    return;
  }
  if (!system_command({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(bytes), "tmpfs", tmpl})) {
    rmdir(tmpl.c_str());
    why = "mount -t tmpfs failed";
    return;
  }
  dir = tmpl;
}

smallfs::~smallfs() {
  if (dir.empty()) return;
  system_command({"umount", dir});
  rmdir(dir.c_str());
}

uint64_t smallfs::free() const {
  struct statvfs v;
  if (statvfs(dir.c_str(), &v) != 0) throw std::runtime_error("statvfs");
  return static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
}

bool smallfs::leave(uint64_t left) {
  // The old filler goes first, so have counts its room as free.
  unfill();
  const uint64_t have = free();
  if (left > have) return false;
  // posix_fallocate refuses a length of 0, so the case with nothing to take ends here.
  if (left == have) return true;
  int fd = open(path(fillername).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("filler");
  // Allocates real blocks, rounded up: with 4096-byte blocks, 65536 free and left 10000, the 55536
  // bytes take 14 blocks and 8192 stay free. The error comes back as the result, not in errno.
  const int rc = posix_fallocate(fd, 0, static_cast<off_t>(have - left));
  close(fd);
  if (rc != 0) throw std::runtime_error("filler: fallocate");
  return true;
}

void smallfs::unfill() { unlink(path(fillername).c_str()); }

void smallfs::clear() {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename() == fillername) continue;
    std::filesystem::remove_all(e.path());
  }
}

}  // namespace testsupport
