// Fresh memory made ready at once, for a large table about to be written all
// over: its pages are faulted in, and zeroed by the system, on a few threads
// side by side instead of one fault after another on the thread that fills it.
#pragma once

#include <cstddef>

namespace nerith {

// Makes the pages of bytes of fresh memory at p present and writable. Where
// the system cannot, they fault in as they are written; nothing else changes.
void prefaultmemory(void* p, size_t bytes);

}  // namespace nerith
