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
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nerith {

// The one error type of the library.
class error : public std::runtime_error {
 public:
  // message: the text nerith prints (without its final line end); code: the
  // exit code nerith ends with; sys: the system's error number behind it, or 0.
  error(int code, const std::string& message, int sys = 0);
  // Where nerith shows the message: as a line on the error stream (nearly
  // always), or on standard output exactly as it stands.
  enum class stream { err, out };
  error(int code, const std::string& message, int sys, stream where);
  [[nodiscard]] int code() const noexcept { return code_; }
  [[nodiscard]] int sys() const noexcept { return sys_; }
  [[nodiscard]] stream where() const noexcept { return where_; }

 private:
  int code_;
  int sys_;
  stream where_;
};

// Where an operation's console output goes. The nerith command binds it to
// its terminal; a library user passes quiet() or a console of its own.
class console {
 public:
  virtual ~console() = default;
  // Bytes meant for standard output: messages, the opening report, dots.
  virtual void write(std::string_view bytes) = 0;
  // The progress of a pass over a text: pos bytes read of size (size < 0:
  // not known). last marks the final drawing of the pass.
  virtual void progress(int64_t pos, int64_t size, bool last) = 0;
  // The progress after each of n pieces of a text read one after the other,
  // which end at ends[0] < ... < ends[n - 1]: the same as progress(ends[i],
  // size, false) for each in turn (the default), which a console may draw
  // in one go.
  virtual void progresslines(const int64_t* ends, size_t n, int64_t size);
  // A yes/no question answered by one key; true for yes.
  virtual bool confirm(std::string_view prompt) = 0;
  // A line about the run rather than output of it, such as that it waits
  // for another run to release a fuzzybase's lock. The default writes it,
  // with its line end, to standard error (standard output flushed first, so
  // the two streams keep their order), as the nerith command shows it.
  virtual void notice(std::string_view line);
};

// A console that shows nothing, not even a notice, and answers no. Shared,
// stateless.
console& quiet();

enum class mode { readwrite, readonly };

// The four figures of a comparison, at full precision. sfreq is the undivided
// sum the block's "Sfreq:" line shows; l2 is sfreq divided by the records met.
struct figures {
  double sfreq = 0;
  double l1 = 0;
  double l2 = 0;
  double l3 = 0;
  double l4 = 0;
};

// How a comparison adds the word terms of the base's records. totals: from
// the base's totals, made once, adjusted for the text's words, so a
// comparison costs the text, not the base; the sum is the true sum of the
// terms rounded once, within 1e-9 (relative) of G's, and equal to it as G
// prints it. record_order: every record's term in G's order, the sum G
// makes, its very double; a comparison then costs every record of the base.
enum class summing { totals, record_order };

// A comparison's figures and the block `G` appends to its comparison file.
struct comparison {
  figures fig;
  std::string block;
};

// A text counted the way learning and comparing count it, held in memory:
// its tokens (words and separator runs, as stored: at most 56 bytes) with
// their counts in the order of their first occurrence, and its character and
// character-pair tables. Counting it once serves comparisons with any number
// of fuzzybases.
struct text_counts {
  std::vector<std::pair<std::string, int32_t>> tokens;  // first-occurrence order
  int64_t total = 0;                                   // tokens counted (csum)
  std::array<int32_t, 95> chars{};                     // by character slot
  std::vector<int32_t> pairs = std::vector<int32_t>(95 * 95);  // row-major
  int64_t lines_cut = 0;       // lines whose tail past the cut was not counted
  int64_t chars_dropped = 0;   // characters not counted: the tails past the cut
  // A zero byte ends a line as it is read: the lines that held one, and
  // their characters from the zero byte on, which were not counted (a text
  // in UTF-16 loses nearly all of its characters so).
  int64_t lines_zero = 0;
  int64_t chars_after_zero = 0;
  // Where each token first occurs: the number of tokens before it.
  std::vector<int64_t> first;
  // A text that learning or `G` would refuse whatever the fuzzybase (a count
  // past 2147483647): the tokens counted before the refusal (counting stops
  // there) and the refusal's message; -1 when none. A comparison with it is
  // refused the same way, unless the fuzzybase refuses a word before that.
  int64_t refused_at = -1;
  std::string refusal;
};

// Counts the text file at path (as `A` and `G` read it).
[[nodiscard]] text_counts count_text(const std::string& path);
// The same, showing the progress of the pass on out, as learning shows it.
[[nodiscard]] text_counts count_text(const std::string& path, console& out);
// Counts text given as bytes, read as a file of those bytes would be.
[[nodiscard]] text_counts count_bytes(std::string_view bytes);

// What an opening finds.
struct statistics {
  int32_t totalwords = 0;  // records, marked ones included
  int32_t sorted = 0;
  int32_t unsorted = 0;
  int32_t marked = 0;
  int32_t mastersum = 0;
  int32_t highestfreq = 0;
  double avefreq = 0;
  std::array<std::string, 4> description;
};

// One stored record, as the opening scan sees it.
struct record {
  std::string_view word;  // up to its terminator, at most 56 bytes
  int32_t masterfreq = 0;
  int32_t currentfreq = 0;
  uint8_t flag = 0;  // bit 0: marked for deletion
  int32_t token = 0; // bucket << 24 | slot
};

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
class fuzzybase {
 public:
  // Creates the fuzzybase name (name.msf, name.00 .. name.04) with the four
  // description lines (each cut to 79 bytes), replacing one that exists, and
  // opens it for reading and writing. A creation that fails leaves the old
  // base, or for a new name no file at all.
  static fuzzybase create(const std::string& name, const std::array<std::string, 4>& description,
                          console& out = quiet());
  // Opens the fuzzybase name. Read-only: read-only mappings and a shared lock
  // (readers together, no writer meanwhile), and no byte of it is written;
  // an operation that would write throws. Read-write: the exclusive lock, and
  // the opening scan as `nerith` makes it. Either waits while another run
  // holds the lock the other way, saying so once as a notice of out. A lock
  // that cannot be had (ENOLCK, say) is an error.
  static fuzzybase open(const std::string& name, mode m = mode::readonly, console& out = quiet());
  // The same, waiting for another run's lock at most timeout seconds in all
  // (negative: for as long as it takes; 0: not at all). A wait cut short
  // throws nerith::error "Gave up waiting for another run on NAME.msf to
  // finish" (code 1, sys EWOULDBLOCK).
  static fuzzybase open(const std::string& name, mode m, console& out, double timeout);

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
