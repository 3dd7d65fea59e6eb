// The command: the banner, the command word, one row of the command table.
#include "driver/nerith_main.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/feedback.h"
#include "maint/export.h"
#include "maint/maint.h"
#include "platform/console.h"
#include "platform/startup.h"
#include "store/errors.h"
#include "store/fuzzybase.h"
#include "store/opening.h"
#include "store/say.h"
#include "text/compare.h"
#include "text/ingest.h"

using namespace nerith;

namespace {

void banner() {
  std::puts(std::string(75, '=').c_str());
  std::fputs("                      Nerith's Quorvels(tm)  V ", stdout);
  putglyph(0xE1);
  // The banner's text is fixed, whatever the version of the library.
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

// The lines the cut at 512 characters and the limit of 400 tokens shortened,
// and those a zero byte ended early (a text in UTF-16 is nearly all lost so),
// are left out silently as the pass reads; the run says once, at its end,
// how much that was.
void tellcut(const textcut& cut, const char* what) {
  if (cut.lines == 0 && cut.zerolines == 0) return;
  std::fflush(stdout);
  if (cut.lines) std::fprintf(stderr, "%s\n", cutnote(cut.lines, cut.chars, what).c_str());
  if (cut.zerolines) std::fprintf(stderr, "%s\n", zerobytenote(cut.zerolines, cut.zerochars, what).c_str());
  std::fflush(stderr);
}

// Opens fuzzybase s for writing and says the opening's report on the
// terminal, as far as the opening got when it fails.
void openbase(store::base& fz, const std::string& s, terminal& term) {
  openingstats report;
  try {
    flopen(fz, s, mode::readwrite, &report);
  } catch (...) {
    sayopening(term, report);
    throw;
  }
  sayopening(term, report);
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
    case 'N':
    case 'S':
    case 'P':
    case 'Q': break;
    case 'A':
    case 'D':
    case 'O':
      if (argc < 4) helpscreen();
      break;
    case 'G':
      if (argc < 5) helpscreen();
      // A second text would be taken for the comparison file and get a
      // block appended to it: more than G takes is refused before any file
      // is touched.
      if (argc > 5) comparesonetext();
      break;
    default: std::printf("Unknown command %s\n\n", word); helpscreen();
  }
  textcut cut;
  filelock lock, newlock;
  const bool locked = cmd == 'Q' || holdname(lock, a2, cmd == 'N' ? openfor::creating : openfor::writing, term, *fz.io);
  const int lockerr = errno;
  // A run that holds no lock could meet another one changing the same
  // files, so it stops. It says so where opening the master header would
  // have, after the command's first line, with the same words.
  auto needlock = [&] {
    if (locked) return;
    errno = lockerr;
    headerfailed(mhname(a2));
  };

  switch (cmd) {
    case 'N':
      std::puts("New fuzzybase");
      needlock();
      flnew(fz, a2, typedline, &newlock);
      return;
    case 'S':
      // Purging first leaves the sort fewer records to move.
      if (cmd2 == 'P') {
        std::puts("Purging fuzzybase");
        needlock();
        purgefzb(a2, term, *fz.io);
      }
      std::puts("Sorting fuzzybase");
      needlock();
      sortfzb(a2, term, *fz.io);
      return;
    case 'P':
      std::puts("Purging fuzzybase");
      needlock();
      purgefzb(a2, term, *fz.io);
      if (cmd2 == 'S') {
        std::puts("Sorting fuzzybase");
        sortfzb(a2, term, *fz.io);
      }
      return;
    case 'G':
      std::printf("Generating fuzzy comparison set in %s\n", argv[4]);
      needlock();
      openbase(fz, a2, term);
      refuseownset(fz, argv[4]);
      cut = appendtext(fz, argv[3], 0);
      extractset(fz, argv[3], argv[4]);
      flclose(fz);
      tellcut(cut, "compared");
      // The purge takes out again the words that only the compared text brought in.
      if (cmd2 == 'P') {
        std::puts("Purging fuzzybase");
        purgefzb(a2, term, *fz.io);
      }
      return;
    case 'A':
      std::puts("Appending");
      needlock();
      openbase(fz, a2, term);
      // Each text in turn, in the order given, into the one open base, which
      // ends as a run for each in turn leaves it.
      learntexts(fz, std::vector<std::string>(argv + 3, argv + argc), nullptr, &cut);
      flclose(fz);
      tellcut(cut, "learnt");
      if (cmd2 == 'S') {
        std::puts("Sorting fuzzybase");
        sortfzb(a2, term, *fz.io);
      }
      return;
    case 'Q': std::puts("Command not yet implemented."); return;
    case 'D': {
      std::puts("Delete Records...");
      needlock();
      openbase(fz, a2, term);
      deleterecs(fz, argv[3]);
      flclose(fz);
      if (cmd2 == 'P') {
        std::puts("Purging fuzzybase");
        purgefzb(a2, term, *fz.io);
        return;
      }
      if (term.confirm("Purge deleted records? [y/n]")) purgefzb(a2, term, *fz.io);
      return;
    }
    case 'O':
      std::puts("Extracting...");
      needlock();
      openbase(fz, a2, term);
      outputdelim(fz, argv[3], true);
      return;
  }
}

// The error as the run shows it: after everything written to standard
// output so far.
// The error of the first flush of standard output that failed: a later
// flush finds nothing left to write and says nothing.
struct outstate {
  terminal& term;
  int err = 0;
  void flush() {
    term.flushprogress();
    errno = 0;
    if (std::fflush(stdout) != 0 && err == 0) err = errno ? errno : EIO;
  }
};

void report(const error& e, outstate& o) {
  o.flush();
  if (e.where() == error::stream::out) {
    std::fputs(e.what(), stdout);
    return;
  }
  std::fprintf(stderr, "%s\n", e.what());
  std::fflush(stderr);
}

}  // namespace

int nerith_main(int argc, char** argv, fileio& io) {
  processstart();
  banner();
  std::unique_ptr<store::base> fz(new (std::nothrow) store::base());
  if (!fz) {
    std::fflush(stdout);
    const error e = startupnomemory();
    std::fprintf(stderr, "%s\n", e.what());
    return e.code();
  }
  terminal term;
  fz->out = &term;
  fz->io = &io;
  int code = 0;
  outstate out{term};
  // The one place a base left open by a failure is closed: after the
  // failure has been told, as a run that closes it in order would.
  auto failed = [&](const error& e) {
    report(e, out);
    code = e.code();
    if (fz->isopen) {
      try {
        flclose(*fz);
      } catch (const error& again) {
        report(again, out);
        fzbabandon(*fz);
      }
    }
  };
  try {
    dispatch(argc, argv, *fz, term);
  } catch (const error& e) {
    failed(e);
  } catch (const std::bad_alloc&) {
    // Memory runs out while a text is learnt (a vocabulary too large for
    // the limit): what was stored so far is whole, so the base is closed
    // as after any other failure.
    failed(nomemoryerror());
  }
  // Output that never arrived (a full disk, a closed pipe) is a failure of
  // the run too, though the base is closed and whole by now.
  out.flush();
  if (out.err || std::ferror(stdout)) {
    errno = out.err ? out.err : EIO;
    std::fprintf(stderr, "%s\n", stdoutwritefailed().what());
    std::fflush(stderr);
    if (code == 0) code = 1;
  }
  return code;
}
