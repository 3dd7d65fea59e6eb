#include "store/opening.h"

#include <sys/stat.h>

#include <cerrno>

#include "store/errors.h"
#include "store/fuzzybase.h"
#include "store/layout.h"

namespace nerith {

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// True when an earlier N on the name s left its commit record or any of
// its new files.
bool leftnew(const std::string& s) {
  if (exists(commitname(s)) || exists(mhname(s) + ".new")) return true;
  for (int b = 0; b < nbuckets; ++b)
    if (exists(bucketname(s, b) + ".new")) return true;
  return false;
}

void finish(const std::string& s, fileio& io, console& out) {
  if (finishnew(s, io) == newstate::completed) out.notice(finishednote(s));
}

// A reader finishes nothing: a commit record means the files are a mix of
// old and new until a writer completes them. Any N that is still placing
// its files holds the lock the reader took, so a record met under it is
// one no run is working on.
bool holdtoread(filelock& lock, const std::string& s, fileio& io, console& out) {
  const std::string m = mhname(s);
  for (;;) {
    if (lockshared(lock, io, m, out)) {
      if (!exists(commitname(s))) return true;
      lock.release();
      unfinishednew(s, commitname(s));
    }
    if (errno == EDEADLK) alreadyopen(s);
    if (errno != ENOENT || !exists(commitname(s))) return false;
    // An N of a new name places its files under the directory's lock: once
    // it has it, that N is done or gone.
    const int why = errno;
    if (!lockdirof(lock, io, m, out)) {
      // A directory that cannot be locked tells nothing: the record stands.
      if (exists(m)) continue;
      unfinishednew(s, commitname(s));
    }
    const bool made = exists(m);
    lock.release();
    if (made) continue;
    if (!exists(commitname(s))) {
      errno = why;
      return false;
    }
    unfinishednew(s, commitname(s));
  }
}

}  // namespace

std::string finishednote(const std::string& s) {
  return "Fuzzybase " + s + ": completed the new fuzzybase an earlier N had made and not put wholly in place.";
}

bool holdname(filelock& lock, const std::string& s, openfor how, console& out, fileio& io) {
  if (s.empty() || s.back() == '/') emptyname();
  if (how == openfor::reading) return holdtoread(lock, s, io, out);
  const bool creating = how == openfor::creating;
  const std::string m = mhname(s);
  for (;;) {
    if (lockfile(lock, io, m, false, out)) break;
    if (errno == EDEADLK) alreadyopen(s);
    if (errno != ENOENT) return false;
    if (!creating && !leftnew(s)) {
      errno = ENOENT;
      return false;
    }
    if (!lockdirof(lock, io, m, out)) return false;
    // Made by another run while this one waited: its own lock then counts.
    if (exists(m)) {
      lock.release();
      continue;
    }
    if (creating) break;
    // Only the earlier N's files: once completed, the master header exists;
    // once cleared, there is still no base.
    finish(s, io, out);
    lock.release();
    if (exists(m)) continue;
    errno = ENOENT;
    return false;
  }
  finish(s, io, out);
  return true;
}

}  // namespace nerith
