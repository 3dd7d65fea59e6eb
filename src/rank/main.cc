// The entry point of nerith-rank.
#include "rank/rankmain.h"

int main(int argc, char** argv) { return nerith::rankcli::rank_main(argc, argv); }
