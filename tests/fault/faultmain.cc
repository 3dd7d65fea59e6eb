// The nerith command, or nerith-rank, with a fault armed in its file calls,
// for the tests of failed writes and flushes. The program runs with a
// faultio of its own as its file calls; the fault comes from the environment:
//   NERITH_FAULT_PROGRAM=nerith-rank  run nerith-rank instead of nerith
//   NERITH_FAULT_AT=k       fail the k-th call (none when unset or 0)
//   NERITH_FAULT_KIND=name  count only calls of this kind (open, write,
//                           fallocate, ftruncate, msync, fsync, rename,
//                           close, unlink, writeback, flock, read); all
//                           calls but reads when unset
//   NERITH_FAULT_ERRNO=E    the error it fails with: EIO (the default),
//                           ENOSPC, EFBIG, EACCES, EROFS, EDQUOT, ENOLCK or
//                           a number; or
//                           KILL: the run is killed (SIGKILL) at that call
//   NERITH_FAULT_NEW_OVER=n a request for more than n bytes of memory
//                           throws std::bad_alloc, as when the address space
//                           runs out while a large vocabulary grows
//   NERITH_FAULT_SHRINK_AT=k before the k-th read of a text, the text is
//                           cut where the reader stands, as by another
//                           process truncating it
//   NERITH_FAULT_LOG=path   at the end, write there "fired" or "missed" and
//                           then one line per call: kind, descriptor, error
//                           number, the names it took
// Only this test program reads these; the nerith binary reads none of them.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "driver/nerith_main.h"
#include "rank/rankmain.h"
#include "support/faultio.h"

namespace {

int errnamed(const char* s) {
  static const struct {
    const char* name;
    int value;
  } known[] = {{"EIO", EIO},     {"ENOSPC", ENOSPC}, {"EFBIG", EFBIG},  {"EACCES", EACCES},
               {"EROFS", EROFS}, {"EDQUOT", EDQUOT}, {"ENOLCK", ENOLCK}};
  for (const auto& k : known)
    if (std::strcmp(s, k.name) == 0) return k.value;
  if (std::strcmp(s, "KILL") == 0) return -SIGKILL;
  const int n = std::atoi(s);
  return n > 0 ? n : EIO;
}

// The read before which the text is cut; 0: none.
long long shrinkat = 0;
long long reads = 0;

void shrinkbefore(int fd) {
  if (++reads != shrinkat) return;
  // The reader's descriptor is read-only: the file is cut by its name.
  const off_t here = lseek(fd, 0, SEEK_CUR);
  char name[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), name, sizeof name - 1);
  if (here < 0 || n <= 0) return;
  name[n] = 0;
  (void)!truncate(name, here);
}

// Requests above this many bytes fail; 0: none do.
std::size_t newover = 0;

void* allocate(std::size_t n) {
  if (newover && n > newover) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

void* allocate(std::size_t n, std::align_val_t a) {
  if (newover && n > newover) throw std::bad_alloc();
  const std::size_t al = static_cast<std::size_t>(a);
  if (void* p = std::aligned_alloc(al, (n + al - 1) / al * al)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every allocation of the program passes here, so the limit reaches the
// containers of the core as it would a real shortage.
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, a); }
// The forms that return null instead of throwing are replaced too: every
// block is then taken from and given back to the same allocator.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return allocate(n, a);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return allocate(n, a);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  using namespace testsupport;
  const char* program = std::getenv("NERITH_FAULT_PROGRAM");
  const char* at = std::getenv("NERITH_FAULT_AT");
  const char* kind = std::getenv("NERITH_FAULT_KIND");
  const char* err = std::getenv("NERITH_FAULT_ERRNO");
  const char* logpath = std::getenv("NERITH_FAULT_LOG");
  if (const char* over = std::getenv("NERITH_FAULT_NEW_OVER")) newover = std::strtoull(over, nullptr, 10);
  faultio io;
  if (const char* shrink = std::getenv("NERITH_FAULT_SHRINK_AT")) {
    shrinkat = std::atoll(shrink);
    io.beforeread(shrinkbefore);
  }
  callkind k = callkind::open;
  const bool onekind = kind && *kind;
  if (onekind && !callbyname(kind, k)) {
    std::fprintf(stderr, "faultmain: unknown kind of call %s\n", kind);
    return 125;
  }
  std::vector<callevent> log;
  if (logpath) io.record(&log);
  const long long n = at ? std::atoll(at) : 0;
  const int e = err ? errnamed(err) : EIO;
  if (onekind)
    io.failat(n, e, k);
  else
    io.failat(n, e);
  const bool rank = program && std::strcmp(program, "nerith-rank") == 0;
  const int code = rank ? nerith::rankcli::rank_main(argc, argv, io) : nerith_main(argc, argv, io);
  const bool fired = io.fired();
  io.record(nullptr);
  io.failat(0, 0);
  if (logpath) {
    if (std::FILE* f = std::fopen(logpath, "w")) {
      std::fprintf(f, "%s\n", fired ? "fired" : "missed");
      for (const auto& c : log)
        std::fprintf(f, "%s %d %d %s %s\n", callname(c.kind), c.fd, c.err, c.path.c_str(), c.path2.c_str());
      std::fclose(f);
    }
  }
  return code;
}
