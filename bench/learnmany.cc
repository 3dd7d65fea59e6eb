// Learns many texts into one fuzzybase in one run, through the library:
//   learnmany BASE LIST            the texts whose paths LIST holds, a line
//                                  each, in one call
//   learnmany BASE LIST each       the same texts, one library call each
// BASE must exist; it is opened for writing, learnt into and closed, so that
// the whole run, flushes included, is what is timed. Nothing is shown.
// Exit code 0 on success, 1 when nerith fails (its message on standard
// error), 2 on misuse.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "nerith/nerith.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "each") != 0)) {
    std::fprintf(stderr, "usage: learnmany BASE LIST [each]\n");
    return 2;
  }
  std::vector<std::string> paths;
  std::ifstream in(argv[2]);
  if (!in) {
    std::fprintf(stderr, "learnmany: cannot read %s\n", argv[2]);
    return 2;
  }
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) paths.push_back(line);
  try {
    nerith::fuzzybase fb = nerith::fuzzybase::open(argv[1], nerith::mode::readwrite);
    if (argc == 4)
      for (const std::string& p : paths) fb.learn(p);
    else
      fb.learn(paths);
    fb.close();
  } catch (const nerith::error& e) {
    std::fprintf(stderr, "learnmany: %s\n", e.what());
    return 1;
  }
  return 0;
}
