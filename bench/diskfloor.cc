// What the disk alone costs for the writing a learning run must make durable
// before it reports success: the floor under the rows it bounds.
//   diskfloor copy OUT FILE...  writes the files' bytes one after the other
//                               into OUT and flushes it: the bytes a new base
//                               must put on the disk
//   diskfloor rewrite           rewrites one page of each of six files in the
//                               working directory (made on the first run),
//                               starts their write-back, then flushes the five
//                               buckets and after them the header, as
//                               nerith's close does: the least a run whose
//                               words fall in every bucket can write
//   diskfloor rewrite-pages     the same with as many pages of each file as a
//                               run of A on a 2 KB piece of kjv1 changes on
//                               average (counted over the bench's 300 runs:
//                               1, 3, 5, 15 and 16 pages of the buckets, 9 of
//                               the header): the floor of the writing those
//                               runs really make durable
// Exit code 0 on success, 1 when a call fails (with a message), 2 on misuse.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "diskfloor: %s: %s\n", what.c_str(), std::strerror(errno));
  return 1;
}

bool writeall(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t k = write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

int copy(const char* out, char** files, int n) {
  const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(out);
  std::vector<char> buf(1 << 20);
  for (int i = 0; i < n; ++i) {
    const int in = open(files[i], O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(files[i]);
    for (;;) {
      const ssize_t k = read(in, buf.data(), buf.size());
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) return fail(files[i]);
      if (k == 0) break;
      if (!writeall(fd, buf.data(), static_cast<size_t>(k))) return fail(out);
    }
    close(in);
  }
  if (fdatasync(fd) != 0) return fail(out);
  return close(fd) == 0 ? 0 : fail(out);
}

// A base that short texts have grown to about 750 KB (five buckets and a
// header). A 2 KB text changes about fifty pages of it; one page of each
// file is the least that any change of the file writes.
constexpr int buckets = 5;
constexpr off_t bucketbytes = 150 << 10;
constexpr off_t headerbytes = 40 << 10;
struct pages {
  int bucket[buckets];
  int header;
};
constexpr pages onepage = {{1, 1, 1, 1, 1}, 1};
constexpr pages runpages = {{1, 3, 5, 15, 16}, 9};

int rewrite(const pages& pg) {
  static char page[4096];
  int fds[buckets + 1];
  for (int i = 0; i <= buckets; ++i) {
    const std::string name = i < buckets ? "floor.0" + std::to_string(i) : std::string("floor.msf");
    const off_t size = i < buckets ? bucketbytes : headerbytes;
    fds[i] = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fds[i] < 0) return fail(name);
    struct stat st;
    if (fstat(fds[i], &st) != 0) return fail(name);
    if (st.st_size < size) {
      // Made once, with every block written, as a base's files are.
      for (off_t at = st.st_size; at < size; at += sizeof page)
        if (pwrite(fds[i], page, sizeof page, at) != static_cast<ssize_t>(sizeof page)) return fail(name);
      if (fdatasync(fds[i]) != 0) return fail(name);
    }
  }
  // At a place that moves from run to run.
  unsigned seed = static_cast<unsigned>(getpid()) * 1103515245u + 12345u;
  for (int i = 0; i < buckets; ++i) {
    const int bucketpages = pg.bucket[i];
    const off_t runs = bucketbytes / static_cast<off_t>(sizeof page) - bucketpages + 1;
    seed = seed * 1103515245u + 12345u;
    page[0] = static_cast<char>(seed >> 16);
    const off_t first = static_cast<off_t>((seed >> 8) % static_cast<unsigned>(runs));
    for (int k = 0; k < bucketpages; ++k)
      if (pwrite(fds[i], page, sizeof page, (first + k) * static_cast<off_t>(sizeof page)) !=
          static_cast<ssize_t>(sizeof page))
        return fail("pwrite");
  }
  for (int k = 0; k < pg.header; ++k)
    if (pwrite(fds[buckets], page, sizeof page, k * static_cast<off_t>(sizeof page)) !=
        static_cast<ssize_t>(sizeof page))
      return fail("pwrite");
#ifdef SYNC_FILE_RANGE_WRITE
  for (int fd : fds) (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  for (int fd : fds)
    if (fdatasync(fd) != 0) return fail("fdatasync");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "copy") == 0) return copy(argv[2], argv + 3, argc - 3);
  if (argc == 2 && std::strcmp(argv[1], "rewrite") == 0) return rewrite(onepage);
  if (argc == 2 && std::strcmp(argv[1], "rewrite-pages") == 0) return rewrite(runpages);
  std::fprintf(stderr, "usage: diskfloor copy OUT FILE... | diskfloor rewrite | diskfloor rewrite-pages\n");
  return 2;
}
