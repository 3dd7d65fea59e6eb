// A file mapped into memory for reading and writing (MAP_SHARED), so a record
// read or write is a copy in memory that the kernel carries to the file.
//
// The file keeps a logical length. Growing it reserves disk space ahead with
// posix_fallocate, so a full disk shows up as a failed call here and never as
// a fault on a mapped page; closing cuts the file back to its logical length.
// A run killed in between leaves the file longer than its contents, never
// shorter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "nerith/fileio.h"

namespace nerith {

// The flush of a file made on a thread of its own while its writer goes on
// (see mflushahead).
struct flushahead;
struct flushaheadend {
  void operator()(flushahead* a) const;  // waits for its flush
};
// The readying of a file's pages ahead of its end on a thread of its own.
struct readyworker;
struct readyworkerend {
  void operator()(readyworker* w) const;  // waits for its work
};

struct mapfile {
  fileio* io = &os_fileio();  // the calls on fd, set by the opening
  int fd = -1;
  uint8_t* base = nullptr;  // start of the mapping, null while nothing is mapped
  uint64_t cap = 0;         // the file's size on disk, all of it mapped
  uint64_t span = 0;        // bytes of address space the mapping takes, at least cap
  uint64_t ready = 0;       // bytes from the start whose pages are already mapped for writing
  uint64_t length = 0;      // logical length of the file
  uint32_t reserved = 0;    // times space was reserved ahead since the file was opened
  bool dirty = false;       // changed since opened: closing must flush it
  std::string path;
  bool readonly = false;                                 // opened by mopenread: mapped for reading only
  std::unique_ptr<flushahead, flushaheadend> ahead;      // set once mflushahead has been asked
  std::unique_ptr<readyworker, readyworkerend> readier;  // for a file flushed ahead

  mapfile() = default;
  mapfile(const mapfile&) = delete;
  mapfile& operator=(const mapfile&) = delete;
  mapfile(mapfile&& o) noexcept;
  mapfile& operator=(mapfile&& o) noexcept;
  ~mapfile();

  bool isopen() const { return fd >= 0; }
};

// Opens an existing file for reading and writing and maps all of it; every
// call on it from then on goes through io.
// populate maps every page of a file of a few megabytes at once, for a
// caller about to read the whole file: one call instead of a fault for every
// few pages. False with errno set when it cannot be opened or mapped.
[[nodiscard]] bool mopen(mapfile& f, fileio& io, const std::string& path, bool populate = false);

// Opens an existing file for reading only and maps all of it read-only; the
// file is never written, grown or cut. populate as for mopen. False with
// errno set when it cannot be opened or mapped.
[[nodiscard]] bool mopenread(mapfile& f, fileio& io, const std::string& path, bool populate = false);

// Creates the file (cut to length 0 if it exists) for reading and writing.
[[nodiscard]] bool mcreate(mapfile& f, fileio& io, const std::string& path);

// Creates a file of the run's own under a fixed name, for reading and
// writing: whatever holds the name is unlinked first (a symbolic link, not
// the file it leads to), and the file is then made exclusively, so a file or
// link planted under the name is never written through. False with errno set
// (EEXIST when the name was taken again in between).
[[nodiscard]] bool mcreatenew(mapfile& f, fileio& io, const std::string& path);

// Notes that the caller wrote through the mapping, so closing with
// mclosesync flushes the file. Growing, mwriteat and creating note it
// themselves.
inline void mmarkdirty(mapfile& f) { f.dirty = true; }

// Makes the logical length at least len, reserving space on disk ahead of it.
// False with errno set (ENOSPC for a full disk); the file is then unchanged.
[[nodiscard]] bool mgrow(mapfile& f, uint64_t len);

// Reserves room on disk for the file to grow to exactly len bytes and readies
// its pages, leaving the logical length as it is: for a caller that knows
// how far a run will grow the file, which then needs no reservation ahead
// and no cut at close. A run that stops short of len leaves the file longer
// than its contents, as a reservation ahead does. False with errno set when
// the room cannot be had; the file is then unchanged.
[[nodiscard]] bool mreserve(mapfile& f, uint64_t len);

// mgrow for a file that grows a record at a time: most steps find their
// room reserved and its pages ready, and cost no call.
[[nodiscard]] inline bool mextend(mapfile& f, uint64_t len) {
  if (len <= f.length) return true;
  if (len <= f.cap && len <= f.ready && !f.readonly) {
    f.length = len;
    f.dirty = true;
    return true;
  }
  return mgrow(f, len);
}

// Sets the logical length exactly (growing or shrinking).
[[nodiscard]] bool msetlength(mapfile& f, uint64_t len);

// Writes n bytes from src at offset off (at most the logical length, which
// grows to off + n when that is more) through the file instead of the
// mapping: the pages of a fresh file are made without a fault each. False
// with errno set when the file cannot grow or a write fails.
[[nodiscard]] bool mwriteat(mapfile& f, uint64_t off, const void* src, uint64_t n);

// Maps every page of the logical length writable at once, for a caller about
// to write all over the file; where the system cannot, the pages fault in as
// they are written.
void mprefault(mapfile& f);

// Maps every page of the logical length for reading at once, for a caller
// about to read the whole file; where the system cannot, the pages fault in
// as they are read.
void mprefetch(const mapfile& f);

// Starts carrying the changed pages of bytes [from, to) of the logical length
// to disk without waiting for them, so that the flush at close finds them
// written or on their way: for a file that grows at its end, behind the
// front where nothing more is written. Whole pages only, those the range
// touches. False with errno set when the write-back cannot be started.
[[nodiscard]] bool mwriteback(mapfile& f, uint64_t from, uint64_t to);

// Gives back the space reserved past the logical length, for a caller about
// to hand the file's end to write-back: a cut made after that would wait for
// the disk to write the page it cuts. Growing again reserves anew. False with
// errno set when the file cannot be cut; it is then unchanged.
[[nodiscard]] bool mtrim(mapfile& f);

// Starts putting the file's changes on stable storage on a thread of its
// own, and returns without waiting: for a file that grows by megabytes, and
// a disk that keeps what it is given in a cache of its own until a flush
// asks for it, the flush at close would otherwise find all of it still to
// be written. A request made while a flush is under way is served by one
// more flush after it. Closing waits for the flush under way; a flush that
// failed makes the file's close fail with its error, as its own flush would
// (the system reports the failure of a write-back once). False with errno
// set when an earlier flush of the file failed.
[[nodiscard]] bool mflushahead(mapfile& f);

// Cuts the file to its logical length, unmaps and closes it. False with errno
// set when any step fails; the file is closed either way.
[[nodiscard]] bool mclose(mapfile& f);

// As mclose, but a file that was changed is first put on stable storage: its
// mapped pages, then its cut length. False with errno set when any step fails
// (the contents may then not be on disk); the file is closed either way. A
// file that was only read costs no flush.
[[nodiscard]] bool mclosesync(mapfile& f);

// As mclosesync for each of n files, the write-back of all of them started
// before the first flush waits, each flushed in turn. errs[i] is 0 when
// file i is closed with its changes on stable storage, else the error number
// of its first step that failed; every file is closed either way.
void mclosesyncall(mapfile* const* files, size_t n, int* errs);

// True when path names the file f has open (the same file, by any name).
[[nodiscard]] bool msamefile(const mapfile& f, const std::string& path);

// Flushes the mapped contents and the file to stable storage.
[[nodiscard]] bool msync_file(mapfile& f);

// Gives back the pages of a file mapped read-only that reading has made
// resident: the mapping stays whole, and a later read takes its page from
// the page cache (or the disk) again, the file's bytes as they stand. For a
// reader that has been through all of the file and from then on reads a few
// of its records. Nothing for a file mapped for writing, whose pages are its
// changes until they are written.
void mdropresident(const mapfile& f);

}  // namespace nerith
