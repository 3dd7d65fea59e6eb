#include "maint/tempbucket.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "maint/maint.h"
#include "platform/dirsync.h"
#include "store/errors.h"

namespace nerith {

// One name serves every bucket: each temporary file has taken its bucket's
// name before the next one is made.
std::string tempname(const std::string& s) { return s + ".tmp"; }

tempbucket::~tempbucket() {
  if (armed) (void)f.io->unlink(f.path.c_str());
}

void tempcreate(tempbucket& t, const std::string& name, const mapfile& bucket) {
  if (!mcreatenew(t.f, *bucket.io, name)) tempcreatefailed(name);
  t.armed = true;
  // The file becomes the bucket file, so it keeps the bucket's permissions;
  // failing to copy them costs nothing but that.
  struct stat st;
  if (fstat(bucket.fd, &st) == 0) (void)fchmod(t.f.fd, st.st_mode & 07777);
}

void tempreplace(tempbucket& t, const std::string& fname) {
  const std::string tname = t.f.path;
  // The copy is on disk, cut to its records, before it takes the bucket's
  // name: a power cut after the rename finds the new bucket whole.
  if (!mclosesync(t.f)) writefailed(tname);
  if (t.f.io->rename(tname.c_str(), fname.c_str()) != 0) tempreplacefailed(fname, tname);
  t.armed = false;
  // The rename itself lasts only once the directory is on disk.
  if (!syncdirof(*t.f.io, fname)) writefailed(fname);
}

void bucketdone(mapfile& f) {
  const std::string name = f.path;
  if (!mclose(f)) accessfailed(name);
}

}  // namespace nerith
