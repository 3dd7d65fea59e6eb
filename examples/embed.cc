// nerith as a library in a program of one's own: compares one text with every
// fuzzybase named after it, each opened read-only, and prints a line per
// fuzzybase: its name, then Sfreq and L1 to L4.
//
//   embed text.txt base1 [base2 ...]
#include <cstdio>

#include <nerith/nerith.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s text fuzzybase...\n", argv[0]);
    return 2;
  }
  try {
    // Counted once, compared with each fuzzybase.
    const nerith::text_counts text = nerith::count_text(argv[1]);
    for (int i = 2; i < argc; ++i) {
      nerith::fuzzybase fz = nerith::fuzzybase::open(argv[i], nerith::mode::readonly);
      const nerith::figures f = fz.compare(text, argv[1]).fig;
      std::printf("%s %.8f %.8f %.8f %.8f %.8f\n", argv[i], f.sfreq, f.l1, f.l2, f.l3, f.l4);
      fz.close();
    }
  } catch (const nerith::error& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    return e.code();
  }
  return 0;
}
