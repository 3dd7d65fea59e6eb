// The entry point of the nerith command.
#include "driver/nerith_main.h"

int main(int argc, char** argv) { return nerith_main(argc, argv); }
