// How far ahead of its end a mapped file takes disk space, and the blocks an
// opened file is given before it is written. Shared by the mapping
// (platform/mapfile.cc) and its reservation (platform/mapreserve.cc);
// callers see only platform/mapfile.h.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "nerith/fileio.h"
#include "platform/mapfile.h"

namespace nerith::mapping {

// Space is reserved in steps, so a file that grows record by record costs a
// system call only now and then. A small file's step is sized to it (its
// length to the next power of two), not to the largest step: a run that adds
// a few words to a small base then reserves, readies and cuts back a few
// kilobytes, not a megabyte for each of its six files, and a file size limit
// is met only by a file that really comes near it.
constexpr uint64_t minstep = 1 << 20;
constexpr uint64_t smallstep = 1 << 12;

// Takes disk space for a logical length of len past the file's size on
// disk, and as far ahead as the steps allow: cap is then the file's new size
// on disk. False with errno set (ENOSPC for a full disk); the file's size on
// disk is then as it was.
[[nodiscard]] bool reserveahead(mapfile& f, uint64_t len, uint64_t& cap);

// Gives every byte of the opened file fd (as st) its block on disk unless it
// has them all: the error number that refuses the opening (a full disk, a
// file too large), else 0.
[[nodiscard]] int giveblocks(fileio& io, int fd, const struct stat& st);

}  // namespace nerith::mapping
