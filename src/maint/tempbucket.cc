#include "maint/tempbucket.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "maint/maint.h"
#include "store/errors.h"

namespace nerith {

// One name serves every bucket: each temporary file has taken its bucket's
// name before the next one is made.
std::string tempname(const std::string& s) { return s + ".tmp"; }

tempbucket::~tempbucket() {
  if (armed) ::unlink(f.path.c_str());
}

void tempcreate(tempbucket& t, const std::string& name, const mapfile& bucket) {
  if (!mcreate(t.f, name)) failsys(1, "ERROR ACCESSING TEMP FUZZYBASE [" + name + "]:");
  t.armed = true;
  // The file becomes the bucket file, so it keeps the bucket's permissions;
  // failing to copy them costs nothing but that.
  struct stat st;
  if (fstat(bucket.fd, &st) == 0) (void)fchmod(t.f.fd, st.st_mode & 07777);
}

void tempreplace(tempbucket& t, const std::string& fname) {
  const std::string tname = t.f.path;
  // Closing cuts off the space reserved ahead of the records, so the flush
  // comes after it: what takes the bucket's name is on disk exactly as written.
  if (!mclose(t.f)) writefailed(tname);
  if (!mopen(t.f, tname) || !msync_file(t.f) || !mclose(t.f)) writefailed(tname);
  if (std::rename(tname.c_str(), fname.c_str()) != 0)
    failsys(1, "ERROR REPLACING FUZZYBASE [" + fname + "] WITH [" + tname + "]");
  t.armed = false;
}

void bucketdone(mapfile& f) {
  const std::string name = f.path;
  if (!mclose(f)) accessfailed(name);
}

}  // namespace nerith
