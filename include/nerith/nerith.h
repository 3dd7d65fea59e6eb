// nerith as a library: fuzzybases opened, learnt, compared and maintained
// from a program of one's own. Several fuzzybases may be open in one process;
// a fuzzybase opened read-only may be compared with texts from several
// threads at once.
//
// Every failure is thrown as nerith::error, carrying the message the nerith
// command prints for it and the exit code it ends with. Console output of the
// operations (the opening report, progress, the dots of a comparison) goes to
// a nerith::console; the default one shows nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nerith/console.h"
#include "nerith/error.h"
#include "nerith/fileio.h"
#include "nerith/results.h"

namespace nerith {

// Counts the text file at path (as `A` and `G` read it).
[[nodiscard]] text_counts count_text(const std::string& path);
// The same, showing the progress of the pass on out, as learning shows it,
// the text read through io.
[[nodiscard]] text_counts count_text(const std::string& path, console& out, fileio& io = os_fileio());
// Counts text given as bytes, read as a file of those bytes would be.
[[nodiscard]] text_counts count_bytes(std::string_view bytes);

// Opening and creating keep the promises of the nerith command: the same
// locks (so a program of one's own and a nerith run on the same base take
// turns), and what an earlier N left unfinished is completed or cleared by
// an opening that may write, as the command does (said as a notice of out),
// and refused by one that may not. A name that is empty or ends in '/' is
// refused. Within one process a base may be open read-only any number of
// times at once; any other second opening of it (a writable one beside a
// reader, two writable, create() over an open base) is refused with an
// error naming it instead of waiting for itself. A base open for writing
// belongs to the process that opened it: in a child forked from it, its
// calls throw (closing it there lets go of the child's copies and writes
// nothing); a read-only base works in both.
//
// Every file call of a base (its files, its lock, the texts it learns and
// compares, the files it writes beside it) goes through the fileio it was
// created or opened with, the real system's by default; that object must
// outlive the base.
class fuzzybase {
 public:
  // Creates the fuzzybase name (name.msf, name.00 .. name.04) with the four
  // description lines (each cut to 79 bytes), replacing one that exists, and
  // opens it for reading and writing. A creation that fails leaves the old
  // base, or for a new name no file at all.
  static fuzzybase create(const std::string& name, const std::array<std::string, 4>& description,
                          console& out = quiet(), fileio& io = os_fileio());
  // Opens the fuzzybase name. Read-only: read-only mappings and a shared lock
  // (readers together, no writer meanwhile), and no byte of it is written;
  // an operation that would write throws. Read-write: the exclusive lock, and
  // the opening scan as `nerith` makes it. Either waits while another run
  // holds the lock the other way, saying so once as a notice of out. A lock
  // that cannot be had (ENOLCK, say) is an error.
  static fuzzybase open(const std::string& name, mode m = mode::readonly, console& out = quiet(),
                        fileio& io = os_fileio());
  // The same, waiting for another run's lock at most timeout seconds in all
  // (negative: for as long as it takes; 0: not at all). A wait cut short
  // throws nerith::error "Gave up waiting for another run on NAME.msf to
  // finish" (code 1, sys EWOULDBLOCK).
  static fuzzybase open(const std::string& name, mode m, console& out, double timeout, fileio& io = os_fileio());

  // The object moved from is closed: its calls throw, close() does nothing.
  fuzzybase(fuzzybase&&) noexcept;
  fuzzybase& operator=(fuzzybase&&) noexcept;
  ~fuzzybase();  // closes it if open; errors at that point are swallowed: call close() to see them

  // True once the base is closed: by close(), by a sort() or purge() that
  // failed, or by a move. Its calls then throw.
  [[nodiscard]] bool closed() const noexcept;

  [[nodiscard]] const std::string& name() const;
  // True when path leads to one of the base's own files, under whatever
  // name: a file written beside the base must not be one of them.
  [[nodiscard]] bool holds_file(const std::string& path) const;
  [[nodiscard]] bool readonly() const;
  [[nodiscard]] statistics stats() const;

  // Learns a text as `A` does.
  void learn(const std::string& textpath);
  void learn_bytes(std::string_view text);
  // Learns many texts in one go: the text files at textpaths, or texts held
  // in memory, in the order given. Each is learnt as a text of its own (its
  // own pass: no character pair or line spans two texts), so the base ends
  // with exactly the bytes that learning them one by one, or an `A` run for
  // each in turn, stores; only what those would repeat for every text (the
  // pass's tables and threads, the write-back of changed pages) is done once.
  // The console shows each text's pass as learn() shows it. A failure stops
  // at the text that failed, which is thrown, the texts before it learnt, as
  // a loop of learn() calls leaves them. learnt, when given, is set to the
  // number of texts learnt in full, whether the call returns or throws (a
  // failure is then the text at that index).
  void learn(const std::vector<std::string>& textpaths, size_t* learnt = nullptr);
  void learn_texts(const std::vector<std::string_view>& texts, size_t* learnt = nullptr);

  // Compares a text with the fuzzybase and changes nothing: the figures and
  // the block are those `G` gives on a copy of the fuzzybase (and a text `G`
  // would refuse is refused with its error). textname is what the block's
  // "SOURCE TEXT" line shows; the path when not given. On a fuzzybase opened
  // read-only it may be called from any number of threads at once; on one
  // open for writing, from one thread at a time. Nothing is shown on the
  // console.
  // The block is G's byte for byte either way; the figures are as sum says.
  [[nodiscard]] comparison compare(const std::string& textpath, summing sum = summing::totals) const;
  [[nodiscard]] comparison compare(const text_counts& text, const std::string& textname,
                                   summing sum = summing::totals) const;
  // Makes the totals compare() reads (one pass over the records) now, not at
  // the first comparison. Made again after the base changes.
  void prepare_compare() const;
  // For a base opened read-only: gives back to the system the pages of its
  // files that reading them has brought into the process's memory (the
  // opening, prepare_compare() and stats() read every record). The base
  // stays open and whole; a record read later is read from the file again.
  // For a caller that reads few records from then on, such as comparisons
  // of short texts. Any thread may call it, comparisons going on meanwhile.
  // Nothing for a base open for writing.
  void release_pages() const;

  // The maintenance commands: `S`, `P`, `D` without its question (percent
  // read as `D` reads its argument), `O`. sort() and purge() close the files,
  // rebuild them and open the fuzzybase again (its report not shown); when
  // either throws, the base is left closed. All but export_words() need a
  // fuzzybase open for writing.
  void sort();
  void purge();
  void mark_below(const std::string& percent);
  void export_words(const std::string& path) const;

  // Every record in bucket and slot order.
  void for_each_record(const std::function<void(const record&)>& f) const;
  // The count of word in the texts learnt, or -1 when no record holds it or
  // its record is marked for deletion. Changes nothing; on a fuzzybase opened
  // read-only it may be called from any number of threads at once.
  [[nodiscard]] int32_t count_of(std::string_view word) const;
  // The stored character and character-pair tables (row-major, 95 x 95).
  [[nodiscard]] std::array<int32_t, 95> chars() const;
  [[nodiscard]] std::vector<int32_t> pairs() const;

  // Writes everything back, brings it to stable storage and closes; throws
  // when any of it fails. The object is closed afterwards either way.
  void close();

  struct impl;

 private:
  explicit fuzzybase(std::unique_ptr<impl> p);
  impl& self() const;  // throws for an object moved from
  std::unique_ptr<impl> p_;
};

// The version of the library, such as "1.0.0".
[[nodiscard]] const char* version();

}  // namespace nerith
