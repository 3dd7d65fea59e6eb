#include "store/commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/dirsync.h"
#include "store/errors.h"

namespace nerith {

namespace {

// The directory part of path, with its slash: "" for a name in the current
// directory.
std::string dirpart(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// Flushes each directory of the paths once.
void syncdirs(fileio& io, const std::vector<std::string>& paths, const std::vector<std::string>& shown) {
  std::vector<std::string> done;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string dir = dirpart(paths[i]);
    bool seen = false;
    for (const auto& d : done) seen = seen || d == dir;
    if (seen) continue;
    done.push_back(dir);
    if (!syncdirof(io, paths[i])) writefailed(shown[i]);
  }
}

// The commit record of a new fuzzybase: its first line, then each file that
// takes new contents, ended by a zero byte, then the word that closes it. A
// record without that end was cut short and commits nothing. Each file is
// named as it is in the base's directory, so a directory moved or copied
// still holds all that completing the N needs; a name that is a symbolic
// link leads, then as now, to the file that takes the new contents. Records
// of earlier versions named each file by its whole path from the root, and
// are still read.
const std::string commithead = "nerith new fuzzybase\n";
const std::string commitend = "end";

std::string beside(const std::string& name) { return name + ".new"; }

// The last component of a path.
std::string lastpart(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The file that takes the new contents written for name: the name itself,
// or the file it leads to when it is a symbolic link, as writing through
// the name would have put them.
std::string targetof(const std::string& name) {
  struct stat st;
  if (lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(name.c_str(), nullptr)) {
      std::string target = real;
      std::free(real);
      return target;
    }
  }
  return name;
}

// The path of name from the root, its directory resolved: the same for a run
// in any directory, as records of earlier versions named their files.
std::string fullpath(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  char* real = realpath(dir.c_str(), nullptr);
  if (!real) return name;
  std::string full = real;
  std::free(real);
  return (full == "/" ? "" : full) + "/" + last;
}

// The targets a whole commit record names, or nothing for a record cut short.
bool readcommit(const std::string& path, std::vector<std::string>& targets) {
  targets.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::string bytes;
  char buf[4096];
  for (;;) {
    const ssize_t k = ::read(fd, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    bytes.append(buf, static_cast<size_t>(k));
  }
  ::close(fd);
  if (bytes.rfind(commithead, 0) != 0) return false;
  size_t at = commithead.size();
  for (;;) {
    const size_t end = bytes.find('\0', at);
    if (end == std::string::npos) {
      targets.clear();
      return false;
    }
    std::string item = bytes.substr(at, end - at);
    at = end + 1;
    if (item == commitend) {
      if (at == bytes.size() && !targets.empty()) return true;
      targets.clear();
      return false;
    }
    targets.push_back(item);
  }
}

}  // namespace

namespace store {

newfiles::~newfiles() {
  // Once committed, the files are the next run's to put in place.
  if (placed || committed) return;
  for (const auto& f : files) (void)io.unlink(beside(f.target).c_str());
}

std::string newfiles::add(const std::string& name) {
  const std::string target = targetof(name);
  files.push_back({name, target});
  return beside(target);
}

void newfiles::commit() {
  std::string record = commithead;
  for (const auto& f : order()) record += lastpart(f.name) + '\0';
  record += commitend + '\0';
  if (io.unlink(marker.c_str()) != 0 && errno != ENOENT) accessfailed(marker);
  const int fd = io.open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) accessfailed(marker);
  size_t done = 0;
  bool ok = true;
  while (ok && done < record.size()) {
    const ssize_t k = io.write(fd, record.data() + done, record.size() - done);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      if (k == 0) errno = EIO;
      ok = false;
    } else {
      done += static_cast<size_t>(k);
    }
  }
  ok = ok && io.fsync(fd) == 0;
  int err = errno;
  if (io.close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && !syncdirof(io, marker)) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    (void)io.unlink(marker.c_str());
    errno = err;
    writefailed(marker);
  }
  committed = true;
}

std::vector<newfiles::one> newfiles::order() const {
  std::vector<one> v(files.begin() + 1, files.end());
  v.push_back(files.front());
  return v;
}

void newfiles::place() {
  std::vector<std::string> paths, shown;
  for (const auto& f : order()) {
    paths.push_back(beside(f.target));
    shown.push_back(f.name);
  }
  syncdirs(io, paths, shown);
  commit();
  try {
    for (const auto& f : order()) {
      if (io.rename(beside(f.target).c_str(), f.target.c_str()) != 0) accessfailed(f.name);
    }
    syncdirs(io, paths, shown);
    if (io.unlink(marker.c_str()) != 0) accessfailed(marker);
  } catch (const error& e) {
    throw placingfailed(e);
  }
  placed = true;
}

}  // namespace store

using store::newfiles;

std::string commitname(const std::string& base) { return base + ".new-commit"; }

newstate finishnew(const std::string& s, fileio& io) {
  const std::string marker = commitname(s);
  std::vector<std::string> targets;
  struct stat st;
  const bool marked = lstat(marker.c_str(), &st) == 0;
  std::vector<std::string> names = {mhname(s)};
  for (int b = 0; b < nbuckets; ++b) names.push_back(bucketname(s, b));
  // A record names only files of this base: each of its six names, or the
  // file a name that is a symbolic link leads to. Any other is no record of
  // ours, and nothing it names is renamed.
  auto ours = [&](const std::string& t) {
    for (const auto& n : names) {
      if (t == fullpath(n)) return true;
      if (char* real = realpath(n.c_str(), nullptr)) {
        const bool same = t == real;
        std::free(real);
        if (same) return true;
      }
    }
    return false;
  };
  const bool whole = marked && readcommit(marker, targets);
  for (auto& t : targets) {
    bool known = false;
    if (t.find('/') == std::string::npos) {
      // Named in the base's directory: one of the six names, under
      // whatever directory the base is reached through now.
      for (const auto& n : names) {
        if (t != lastpart(n)) continue;
        t = targetof(n);
        known = true;
        break;
      }
    } else {
      known = ours(t);
    }
    if (!known) {
      strangecommit(s, marker, t);
    }
  }
  if (whole) {
    // Committed: every file still beside its name takes it.
    std::vector<std::string> shown;
    for (const auto& t : targets) {
      shown.push_back(t);
      if (lstat(beside(t).c_str(), &st) != 0) continue;
      if (io.rename(beside(t).c_str(), t.c_str()) != 0) {
        halfreplaced(s, beside(t));
      }
    }
    syncdirs(io, targets, shown);
    if (io.unlink(marker.c_str()) != 0) accessfailed(marker);
    return newstate::completed;
  }
  // Never committed, or the record was cut short: what lies beside the
  // names is an unfinished N's, and the old files are whole.
  newstate was = newstate::none;
  for (const auto& n : names) {
    if (lstat(beside(n).c_str(), &st) != 0) continue;
    if (io.unlink(beside(n).c_str()) != 0) accessfailed(beside(n));
    was = newstate::cleared;
  }
  if (marked) {
    if (io.unlink(marker.c_str()) != 0) accessfailed(marker);
    was = newstate::cleared;
  }
  return was;
}

}  // namespace nerith
