// The nerith command as a function: everything main does, so that a test
// program can run the very same command with its own set-up around it.
#pragma once

#include "nerith/fileio.h"

// Runs the command the arguments name, every file call through io, and
// returns the exit code.
int nerith_main(int argc, char** argv, nerith::fileio& io = nerith::os_fileio());
