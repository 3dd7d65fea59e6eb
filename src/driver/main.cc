// The entry point: the banner, the command word, one row of the command table.
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "driver/feedback.h"
#include "maint/export.h"
#include "platform/console.h"
#include "store/fatal.h"
#include "store/fuzzybase.h"
#include "text/compare.h"
#include "text/ingest.h"

using namespace nerith;

namespace {

void banner() {
  std::puts(std::string(75, '=').c_str());
  std::fputs("                      Nerith's Quorvels(tm)  V ", stdout);
  putglyph(0xE1);
  std::puts("eta 1.0.0");
  std::puts("               PUBLIC ALPHA/BETA TEST VERSION.  BEWARE OF BUGS!!!");
  std::puts(std::string(75, '-').c_str());
  std::puts("Copyright (c) 2026 the nerith developers. No warranty of any kind.");
  std::puts("Questions and reports of bugs: the nerith project's issue tracker.");
  std::puts("");
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void dispatch(int argc, char** argv) {
  if (argc < 3) helpscreen();
  const char* word = argv[1];
  const char* letters = (word[0] == '-' || word[0] == '/') ? word + 1 : word;
  char cmd = upper(letters[0]);
  char cmd2 = cmd ? upper(letters[1]) : 0;
  std::string a2 = argv[2];

  switch (cmd) {
    case 'N':
      std::puts("New fuzzybase");
      flnew(a2);
      return;
    case 'G':
      if (argc < 5) helpscreen();
      std::printf("Generating fuzzy comparison set in %s\n", argv[4]);
      appendtofzb(a2, argv[3], 0);
      extractset(a2, argv[3], argv[4]);
      flclose();
      // chained step: see maint.h
      return;
    case 'A':
      // Without a text there is nothing to learn; no file is touched.
      if (argc < 4) helpscreen();
      std::puts("Appending");
      appendtofzb(a2, argv[3], 1);
      flclose();
      // chained step: see maint.h
      return;
    case 'Q':
      std::puts("Command not yet implemented.");
      return;
    case 'O':
      if (argc < 4) helpscreen();
      std::puts("Extracting...");
      flopen(a2);
      outputdelim(argv[3]);
      return;
    default:
      std::printf("Unknown command %s\n\n", word);
      helpscreen();
  }
  (void)cmd2;
}

}  // namespace

int main(int argc, char** argv) {
  banner();
  std::unique_ptr<masterheader> record(new (std::nothrow) masterheader);
  if (!record) {
    errreport("Not enough memory to start up.");
    return 2;
  }
  mh = record.get();
  int code = 0;
  try {
    dispatch(argc, argv);
  } catch (const fatal_exit& f) {
    code = f.code;
    if (fzbisopen()) {
      try {
        flclose();
      } catch (const fatal_exit&) {
        fzbabandon();
      }
    }
  }
  std::fflush(stdout);
  mh = nullptr;
  return code;
}
