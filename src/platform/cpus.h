// How many processors this process may run on.
#pragma once

namespace nerith {

// The processors in the process's affinity mask (so that a run confined to
// one processor works on one thread), or what the system reports when the
// mask cannot be read; at least 1.
[[nodiscard]] int usablecpus();

}  // namespace nerith
