#include "store/fuzzybase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/lock.h"
#include "store/coding.h"
#include "store/commit.h"
#include "store/errors.h"
#include "store/held.h"
#include "store/say.h"

namespace nerith {

namespace {

void rule(console& out, int n) { sayline(out, std::string(static_cast<size_t>(n), '=')); }

// Why a new file of a fuzzybase could not take the name: 0 when it can. A
// name held by a directory or by something other than a plain file, or by a
// file the user may not write, is refused as creating it in place would be.
int unplaceable(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (access(name.c_str(), W_OK) != 0) return errno;
  return 0;
}

}  // namespace

void flnew(store::base& fz, const std::string& s, const linesource& line, filelock* newlock) {
  console& out = *fz.out;
  std::string mname = mhname(s);
  fileio& io = *fz.io;
  store::newfiles fresh(io, s);
  mapfile header;
  {
    const int why = unplaceable(mname);
    if (why) errno = why;
    if (!why) {
      const std::string temp = fresh.add(mname);
      // A name the file system cannot hold is the temporary one's fault:
      // the master header's own name may fit.
      if (!mcreatenew(header, io, temp)) headerfailed(errno == ENAMETOOLONG ? temp : mname);
      // Locked before it takes the name: a run that comes to the name
      // after the rename waits until this one has done all it does.
      if (newlock && !lockmade(*newlock, io, header.fd)) headerfailed(mname);
    } else {
      headerfailed(mname);
    }
  }
  rule(out, 71);
  say(out, "I'm about to create fuzzybase %s.\n", s.c_str());
  rule(out, 71);
  sayline(out, "Please enter four lines of text that describe this fuzzybase.");
  sayline(out, "The text you enter now will be displayed whenever you open this");
  sayline(out, "fuzzybase");
  masterheader& mh = store::held(fz).mh;
  std::memset(&mh, 0, sizeof mh);
  for (int k = 0; k < 4; ++k) {
    say(out, "%d>", k + 1);
    const std::string typed = line(k);
    // A zero byte typed in the line ends its text; nothing after it may
    // reach the file.
    const size_t n = std::min(strnlen(typed.c_str(), typed.size()), size_t{79});
    std::memcpy(mh.description[k], typed.data(), n);
  }
  sayline(out, "Thank you.");
  rule(out, 71);
  // The record is all zero but for the description: totals, tables and both
  // token-pair lists start empty.
  for (int b = 0; b < nbuckets; ++b) {
    std::string name = bucketname(s, b);
    mapfile f;
    const int why = unplaceable(name);
    if (why) errno = why;
    if (why) accessfailed(name);
    const std::string temp = fresh.add(name);
    if (!mcreatenew(f, io, temp)) accessfailed(errno == ENAMETOOLONG ? temp : name);
    if (!mgrow(f, bucketheader)) writefailed(name);
    writeheader(f, 0, 0);
    if (!mclosesync(f)) writefailed(name);
  }
  if (!mgrow(header, mhsize)) writefailed(mname);
  encodemh(header.base, mh);
  if (!mclosesync(header)) writefailed(mname);
  fresh.place();
}

}  // namespace nerith
