// The entry point: the banner, the command word, one row of the command table.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "driver/feedback.h"
#include "maint/export.h"
#include "maint/maint.h"
#include "platform/console.h"
#include "platform/lock.h"
#include "store/fuzzybase.h"
#include "store/say.h"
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

// A description line of a new fuzzybase, typed after its prompt.
std::string typedline(int) {
  std::fflush(stdout);
  char line[80];
  if (!std::fgets(line, sizeof line, stdin)) line[0] = 0;
  return std::string(line, strnlen(line, sizeof line));
}

void dispatch(int argc, char** argv, store::base& fz, terminal& term) {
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
  if (cmd != 'Q') (void)lockfile(lock, mhname(a2), cmd == 'N');

  switch (cmd) {
    case 'N':
      std::puts("New fuzzybase");
      flnew(fz, a2, typedline);
      return;
    case 'S':
      // Purging first leaves the sort fewer records to move.
      if (cmd2 == 'P') {
        std::puts("Purging fuzzybase");
        purgefzb(a2, term);
      }
      std::puts("Sorting fuzzybase");
      sortfzb(a2, term);
      return;
    case 'P':
      std::puts("Purging fuzzybase");
      purgefzb(a2, term);
      if (cmd2 == 'S') {
        std::puts("Sorting fuzzybase");
        sortfzb(a2, term);
      }
      return;
    case 'G':
      std::printf("Generating fuzzy comparison set in %s\n", argv[4]);
      appendtofzb(fz, a2, argv[3], 0);
      extractset(fz, argv[3], argv[4]);
      flclose(fz);
      // The purge takes out again the words that only the compared text brought in.
      if (cmd2 == 'P') {
        std::puts("Purging fuzzybase");
        purgefzb(a2, term);
      }
      return;
    case 'A':
      std::puts("Appending");
      appendtofzb(fz, a2, argv[3], 1);
      flclose(fz);
      if (cmd2 == 'S') {
        std::puts("Sorting fuzzybase");
        sortfzb(a2, term);
      }
      return;
    case 'Q':
      std::puts("Command not yet implemented.");
      return;
    case 'D': {
      std::puts("Delete Records...");
      flopen(fz, a2);
      deleterecs(fz, argv[3]);
      flclose(fz);
      if (cmd2 == 'P') {
        std::puts("Purging fuzzybase");
        purgefzb(a2, term);
        return;
      }
      if (term.confirm("Purge deleted records? [y/n]")) purgefzb(a2, term);
      return;
    }
    case 'O':
      std::puts("Extracting...");
      flopen(fz, a2);
      outputdelim(fz, argv[3], true);
      return;
  }
}

// The error as the run shows it: after everything written to standard
// output so far.
void report(const error& e) {
  std::fflush(stdout);
  if (e.where() == error::stream::out) {
    std::fputs(e.what(), stdout);
    return;
  }
  std::fprintf(stderr, "%s\n", e.what());
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  banner();
  std::unique_ptr<store::base> fz(new (std::nothrow) store::base());
  if (!fz) {
    std::fflush(stdout);
    std::fprintf(stderr, "Not enough memory to start up.: %s\n", std::strerror(ENOMEM));
    return 2;
  }
  terminal term;
  fz->out = &term;
  int code = 0;
  try {
    dispatch(argc, argv, *fz, term);
  } catch (const error& e) {
    report(e);
    code = e.code();
    // The one place a base left open by a failure is closed: after the
    // failure has been told, as a run that closes it in order would.
    if (fz->isopen) {
      try {
        flclose(*fz);
      } catch (const error& again) {
        report(again);
        fzbabandon(*fz);
      }
    }
  }
  std::fflush(stdout);
  return code;
}
