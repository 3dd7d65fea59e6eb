// The nerith command as a function: everything main does, so that a test
// program can run the very same command with its own set-up around it.
#pragma once

// Runs the command the arguments name and returns the exit code.
int nerith_main(int argc, char** argv);
