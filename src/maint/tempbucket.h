// The temporary file that a rewritten bucket is built in before it takes the
// bucket file's name. Until then the bucket file stays as it was, so a run
// that ends or is killed half-way never loses a record.
#pragma once

#include <string>

#include "platform/mapfile.h"

namespace nerith {

struct tempbucket {
  mapfile f;
  bool armed = false;  // the file is ours to remove

  tempbucket() = default;
  tempbucket(const tempbucket&) = delete;
  tempbucket& operator=(const tempbucket&) = delete;
  // Removes the file unless it has taken the bucket's place.
  ~tempbucket();
};

// Creates the temporary file name empty, with the permissions of bucket and
// its calls (bucket.io);
// reports "ERROR ACCESSING TEMP FUZZYBASE [name]:" and ends the run with exit
// code 1 when it cannot.
void tempcreate(tempbucket& t, const std::string& name, const mapfile& bucket);

// Puts the finished temporary file on disk and renames it over the bucket
// file fname in one step. On failure the error is reported, the bucket file
// keeps its old contents and the run ends with exit code 1.
void tempreplace(tempbucket& t, const std::string& fname);

// Closes a bucket file that was only read.
void bucketdone(mapfile& f);

}  // namespace nerith
