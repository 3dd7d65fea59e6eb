// The work done ahead of a mapped file's writer: the pages past its end
// readied for writing (on a thread of its own for a file flushed ahead), and
// the flush ahead on a thread of its own. Shared by the mapping
// (platform/mapfile.cc), its reservation (platform/mapreserve.cc) and the
// work ahead (platform/mapahead.cc); callers see only platform/mapfile.h.
#pragma once

#include "platform/mapfile.h"

namespace nerith::mapping {

// Waits until nothing is readied ahead of the file's end behind the
// caller's back, for a caller about to remap the file, change its size or
// write past its ready mark; what was readied is forgotten.
void quiet(mapfile& f);

// A file that grows a record at a time would take a page fault, and for a
// shared mapping a second one when the page is first written, every few
// records; the pages ahead of its end are made writable in one call instead.
// A file flushed ahead, which grows by megabytes, has the next step readied
// on a thread of its own while it fills this one.
void readyahead(mapfile& f);

// Ends the file's flush ahead, if any, before its descriptor closes: the
// error number of a flush that failed, or 0.
int endflush(mapfile& f);

}  // namespace nerith::mapping
