// The commit protocol of a new fuzzybase: its files are written beside the
// old ones and take their names only once a commit record on disk says all
// six are ready; finishnew (store/fuzzybase.h) completes or clears what an
// earlier run left.
#pragma once

#include <string>
#include <vector>

#include "nerith/fileio.h"
#include "store/fuzzybase.h"

namespace nerith::store {

// The files of a new fuzzybase, written beside those of an old one under
// names of their own and put in place only when all six are complete and on
// disk: a creation that fails half-way, on a full disk say, leaves the old
// fuzzybase as it was. The names end in ".new", which no file of any
// fuzzybase does. Before the first rename a commit record (the base name
// and ".new-commit") says that all six are ready; from then on the new
// fuzzybase is decided, and a run that stops between the renames leaves
// the rest to the next run on the name, which completes them (finishnew).
struct newfiles {
  struct one {
    std::string name;    // as the messages show it
    std::string target;  // the file that takes the new contents
  };
  fileio& io;
  std::string marker;      // the commit record
  std::vector<one> files;  // in the order made
  bool committed = false;
  bool placed = false;

  newfiles(fileio& io, const std::string& base) : io(io), marker(commitname(base)) {}
  newfiles(const newfiles&) = delete;
  newfiles& operator=(const newfiles&) = delete;
  ~newfiles();

  // A name that is a symbolic link keeps it: the new contents go to the file
  // it leads to, as writing through the name would have put them.
  std::string add(const std::string& name);

  // Writes the commit record and puts it on disk: until it is, nothing has
  // been renamed and a failure removes it with the new files.
  void commit();

  // The buckets first and the master header last: the master header file
  // was made first, and a base whose header is new then has none but new
  // buckets even to a run that ignores the commit record.
  std::vector<one> order() const;

  // Flushes the directories of the new files (each already on disk, closed
  // with mclosesync), commits, renames them over the old files, flushes the
  // directories the renames changed and removes the commit record.
  void place();
};

}  // namespace nerith::store
