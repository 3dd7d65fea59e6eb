// What the process puts right before it does anything else.
#pragma once

namespace nerith {

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is
// closed: otherwise the first file the run opens would take that number, and
// console output would land in a fuzzybase file, or a keypress be read from
// one. Ignores SIGXFSZ, so that a file meeting the size limit fails its call
// with EFBIG, reported like any failed write, instead of killing the run.
void processstart();

// From now on a fault in reading a mapped file (SIGBUS: a file cut short
// under the mapping by a program that ignores the lock) writes message to
// standard error and ends the process with status 1, instead of a bare
// kill by the signal. Nothing is unwound: the process ends where it stood.
// message must live as long as the process.
void mappingfaultsays(const char* message);

}  // namespace nerith
