#include "text/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "nerith/fileio.h"

namespace nerith {

namespace {

constexpr size_t blocksize = 1 << 20;

// Reads more of the file after the bytes still to deliver, which move to the
// front of the buffer. False at the end of the file or on an error (t.err).
bool refill(textfile& t) {
  if (t.err) return false;
  // Bytes given in memory are all there is.
  if (t.fd < 0) return false;
  size_t keep = t.tail - t.head;
  if (keep && t.head) std::memmove(t.buf.get(), t.buf.get() + t.head, keep);
  t.head = 0;
  t.tail = keep;
  for (;;) {
    ssize_t k = t.io->read(t.fd, t.buf.get() + keep, t.cap - keep);
    if (k > 0) {
      t.tail += static_cast<size_t>(k);
      return true;
    }
    if (k == 0) return false;
    if (errno == EINTR) continue;
    t.err = errno ? errno : EIO;
    return false;
  }
}

}  // namespace

textfile::~textfile() { tclose(*this); }

bool topen(textfile& t, const std::string& path, fileio& io) {
  tclose(t);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A short file's buffer holds it and a page more, from the heap: the
  // block of a megabyte would cost a mapping and its unmapping.
  size_t cap = blocksize;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      static_cast<uint64_t>(st.st_size) + 4096 < blocksize)
    cap = static_cast<size_t>(st.st_size) + 4096;
  t.buf.reset(new (std::nothrow) char[cap]);
  if (!t.buf) {
    ::close(fd);
    errno = ENOMEM;
    return false;
  }
  t.io = &io;
  t.fd = fd;
  t.cap = cap;
  t.head = t.tail = 0;
  t.pos = 0;
  t.eof = false;
  t.err = 0;
  return true;
}

bool topenbytes(textfile& t, std::string_view bytes) {
  tclose(t);
  t.buf.reset(new (std::nothrow) char[bytes.size() + 1]);
  if (!t.buf) {
    errno = ENOMEM;
    return false;
  }
  if (!bytes.empty()) std::memcpy(t.buf.get(), bytes.data(), bytes.size());
  t.cap = bytes.size() + 1;
  t.head = 0;
  t.tail = bytes.size();
  t.pos = 0;
  t.eof = false;
  t.err = 0;
  return true;
}

int64_t tsize(const textfile& t) {
  if (t.fd < 0) return static_cast<int64_t>(t.tail);
  struct stat st;
  if (fstat(t.fd, &st) == 0 && S_ISREG(st.st_mode)) return static_cast<int64_t>(st.st_size);
  off_t here = lseek(t.fd, 0, SEEK_CUR);
  if (here < 0) return -1;
  off_t end = lseek(t.fd, 0, SEEK_END);
  (void)lseek(t.fd, here, SEEK_SET);
  return end < 0 ? -1 : static_cast<int64_t>(end);
}

bool tgets(char* s, int n, textfile& t) {
  t.got = 0;
  if (n <= 0) return false;
  size_t max = static_cast<size_t>(n) - 1;
  size_t got = 0;
  while (got < max) {
    if (t.head == t.tail && !refill(t)) {
      if (!t.err) t.eof = true;
      break;
    }
    const char* p = t.buf.get() + t.head;
    size_t want = t.tail - t.head;
    if (want > max - got) want = max - got;
    const void* lf = std::memchr(p, '\n', want);
    size_t span = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) + 1 : want;
    const void* cr = std::memchr(p, '\r', span);
    size_t plain = cr ? static_cast<size_t>(static_cast<const char*>(cr) - p) : span;
    std::memcpy(s + got, p, plain);
    got += plain;
    t.head += plain;
    t.pos += static_cast<int64_t>(plain);
    if (!cr) {
      if (lf) break;
      continue;
    }
    // A carriage return: the byte after it decides, and may still be unread.
    // The end of the file found while looking is not yet the end for the
    // reader: the return itself is still to deliver.
    if (t.head + 1 == t.tail && !refill(t) && t.err) break;
    if (t.head + 1 < t.tail && t.buf[t.head + 1] == '\n') {
      s[got++] = '\n';
      t.head += 2;
      t.pos += 2;
      break;
    }
    s[got++] = '\r';
    t.head += 1;
    t.pos += 1;
  }
  if (t.err) return false;
  t.got = got;
  if (got == 0) return false;
  s[got] = 0;
  return true;
}

void tclose(textfile& t) {
  if (t.fd >= 0) ::close(t.fd);
  t.fd = -1;
  t.buf.reset();
  t.cap = t.head = t.tail = 0;
}

}  // namespace nerith
