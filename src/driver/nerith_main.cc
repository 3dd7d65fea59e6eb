// The command: the banner, the command word, one row of the command table.
#include "driver/nerith_main.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "driver/feedback.h"
#include "maint/export.h"
#include "maint/maint.h"
#include "platform/console.h"
#include "platform/lock.h"
#include "platform/startup.h"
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

  // Every command that opens or changes the fuzzybase holds its lock for the
  // whole run; Q and the help screen touch nothing.
  switch (cmd) {
    case 'N': case 'S': case 'P': case 'Q': break;
    case 'A': case 'D': case 'O': if (argc < 4) helpscreen(); break;
    case 'G': if (argc < 5) helpscreen(); break;
    default:
      std::printf("Unknown command %s\n\n", word);
      helpscreen();
  }
  filelock lock;
  const bool locked = cmd == 'Q' || lockfile(lock, mhname(a2), cmd == 'N');
  const int lockerr = errno;
  // A run that holds no lock could meet another one changing the same
  // files, so it stops. It says so where opening the master header would
  // have, after the command's first line, with the same words.
  auto needlock = [&] {
    if (locked) return;
    errno = lockerr;
    errreport("ERROR ACCESSING FUZZYBASE MASTER HEADER [" + mhname(a2) + "] FILE\n");
    die(1);
  };

  switch (cmd) {
    case 'N':
      std::puts("New fuzzybase");
      needlock();
      flnew(a2);
      return;
    case 'S':
      // Purging first leaves the sort fewer records to move.
      if (cmd2 == 'P') {
        std::puts("Purging fuzzybase");
        needlock();
        purgefzb(a2);
      }
      std::puts("Sorting fuzzybase");
      needlock();
      sortfzb(a2);
      return;
    case 'P':
      std::puts("Purging fuzzybase");
      needlock();
      purgefzb(a2);
      if (cmd2 == 'S') {
        std::puts("Sorting fuzzybase");
        sortfzb(a2);
      }
      return;
    case 'G':
      std::printf("Generating fuzzy comparison set in %s\n", argv[4]);
      needlock();
      appendtofzb(a2, argv[3], 0);
      extractset(a2, argv[3], argv[4]);
      flclose();
      // The purge takes out again the words that only the compared text brought in.
      if (cmd2 == 'P') {
        std::puts("Purging fuzzybase");
        purgefzb(a2);
      }
      return;
    case 'A':
      std::puts("Appending");
      needlock();
      appendtofzb(a2, argv[3], 1);
      flclose();
      if (cmd2 == 'S') {
        std::puts("Sorting fuzzybase");
        sortfzb(a2);
      }
      return;
    case 'Q':
      std::puts("Command not yet implemented.");
      return;
    case 'D': {
      std::puts("Delete Records...");
      needlock();
      flopen(a2);
      deleterecs(argv[3]);
      if (cmd2 == 'P') {
        std::puts("Purging fuzzybase");
        purgefzb(a2);
        return;
      }
      std::fputs("Purge deleted records? [y/n]", stdout);
      const int key = readkey();
      if (key == 'Y' || key == 'y') purgefzb(a2);
      return;
    }
    case 'O':
      std::puts("Extracting...");
      needlock();
      flopen(a2);
      outputdelim(argv[3]);
      return;
  }
}

}  // namespace

int nerith_main(int argc, char** argv) {
  processstart();
  banner();
  // Cleared, though opening or creating a fuzzybase fills it: the sort and the
  // purge never do, and their record writes still look at highestfreq.
  std::unique_ptr<masterheader> record(new (std::nothrow) masterheader());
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
