// What the process puts right before it does anything else.
#pragma once

namespace nerith {

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is
// closed: otherwise the first file the run opens would take that number, and
// console output would land in a fuzzybase file, or a keypress be read from
// one. Ignores SIGXFSZ, so that a file meeting the size limit fails its call
// with EFBIG, reported like any failed write, instead of killing the run.
void processstart();

}  // namespace nerith
