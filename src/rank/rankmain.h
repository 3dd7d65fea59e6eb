// The nerith-rank command as a function: everything its main does, so that a
// test program can run the very same command with its own set-up around it.
#pragma once

#include "nerith/fileio.h"

namespace nerith::rankcli {

// Runs nerith-rank with the arguments, every file call through io, and
// returns the exit code.
int rank_main(int argc, char** argv, fileio& io = os_fileio());

}  // namespace nerith::rankcli
