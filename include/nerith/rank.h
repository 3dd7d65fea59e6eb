// Many texts ranked against many fuzzybases in one run, the bases opened
// read-only once and shared by the worker threads. What nerith-rank prints
// and what a program of one's own (the Python module among them) gets back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nerith/nerith.h"

namespace nerith {

struct rank_options {
  // The figure or measure that orders the bases ("sfreq", "l1" .. "l4", or a
  // measure's name); empty: the default (default_by()).
  std::string by;
  // Worker threads; 0: the number of cores.
  unsigned jobs = 0;
  // Stop at the first text that cannot be read instead of going on.
  bool strict = false;
  // When not empty: the file that gets, for every row in row order, the block
  // `nerith G BASE TEXT FILE` would append to FILE, byte for byte.
  std::string blocks_path;
  // Called after each text (read or not) with the texts done and the total,
  // from the thread that called rank(), at most once per text. The total is
  // 0 for texts pulled from a text_source: it is not known.
  std::function<void(size_t done, size_t total)> progress;
  // What the rows call each base, in the order of the bases. Labels given
  // are not empty and tell the bases apart (else code 2 is thrown). Empty:
  // each base's name without its directory, or, when those names do not tell
  // the bases apart, every base's name as given.
  std::vector<std::string> labels;
  // The word pass of each comparison summed in record order, as `G` sums
  // it (the figures G's very doubles), at the cost of every record of every
  // base; by default it is made from each base's totals (summing::totals).
  bool exact = false;
  // Where the bases' opening says that it waits for another run to release
  // a lock (console::notice); nothing else is shown on it. Null: quiet(). It
  // must outlive the ranker.
  console* out = nullptr;
  // How long the opening may wait, in all, for other runs to release the
  // bases' locks, in seconds; negative: for as long as it takes. See
  // fuzzybase::open.
  double timeout = -1;
  // Each base's rank model (what the measures take from the base alone) is
  // kept in the file NAME.rank beside it: read when it was made from the
  // base as it stands (checked at every opening against the base's files
  // and its master header's sums), made and written (atomically) when it is
  // missing or stale and the directory can be written. False: no such file
  // is read or written; the models are made in memory. The figures are the
  // same either way.
  bool model_files = true;
  // The calls the bases, the texts and the blocks file are read and written
  // through; null: the real system's (os_fileio()). It must outlive the
  // ranker.
  fileio* io = nullptr;
};

// One text against one base.
struct rank_row {
  std::string text;  // the path as given
  std::string base;  // the base's label
  // 1: the nearest base for this text. Bases the ordering figure cannot tell
  // apart (values equal within 1e-9 of the largest of that column for the
  // text) share a rank, the farthest place of the group (two such bases
  // nearest of three both rank 2), so a text whose nearest is not one base
  // has no rank 1; a text with no word counted has every base at the last.
  int rank = 0;
  figures fig;                   // as `nerith G` computes them
  std::vector<double> measures;  // in the order of ranker::measure_names()
  // Per value, the figures then the measures (value()'s numbering): true
  // where a total the value is taken over is empty, the base's or the
  // text's (a base that learnt nothing), so that the number says nothing.
  // Such a value ranks after every real one. Empty when none is.
  std::vector<bool> empty;
  // This row shares its rank with another base of the text, or the text had
  // no word counted.
  bool tie = false;
  // The text's lines a zero byte ended early, and their characters from the
  // zero byte on, not compared (a text in UTF-16 loses nearly all so).
  int64_t lines_zero = 0;
  int64_t chars_after_zero = 0;

  // The figures sfreq, l1 .. l4 (0 .. 4), then the measures.
  [[nodiscard]] double value(size_t i) const;
  [[nodiscard]] bool is_empty(size_t i) const { return i < empty.size() && empty[i]; }
};

// The decision for one text: its nearest base and how sure it is.
struct rank_decision {
  std::string text;     // the path as given
  std::string base;     // the base of rank 1
  double p = 0;         // that base's p, its probability given the text (NaN when empty)
  double margin = 0;    // p minus the p of the base of rank 2 (p itself when there is one base)
  bool unsure = false;  // p is below the threshold asked for, empty, or the text a tie
};

// One feature of a text that weighed for a base against another.
struct rank_feature {
  std::string kind;     // "word", "run" (a separator run), "gram" (a byte n-gram of the words) or "pair"
                        // (two characters side by side, from the pair table's slots)
  std::string feature;  // its bytes; a gram's blanks at either end are the padding of its word
  double weight = 0;    // how much it moved the default measure towards this base, in nats
};

// The features that weighed most for one of a text's nearest two bases,
// against the other.
struct rank_explanation {
  std::string text;
  std::string base;
  int rank = 0;                        // 1 or 2
  std::vector<rank_feature> features;  // heaviest first
};

// A text that could not be read or counted.
struct rank_failure {
  size_t index = 0;     // its place in the list
  std::string text;     // the path as given
  std::string message;  // "cannot read the text [path]: " and why
  int sys = 0;          // the system's error number behind it, or 0
};

// A text handed to the ranker one at a time, for texts that are not (all)
// files: a stream, records read from a pipe, strings held in memory.
struct text_item {
  std::string name;      // what its rows and blocks call it
  std::string bytes;     // the text, counted as a file of these bytes would be
  bool is_path = false;  // name is a text file to read instead; bytes unused
  // Not empty: the item could not be made into a text (a record that does
  // not parse); it fails with this message in its place in the order.
  std::string failure;
};

// Fills t with the next text and returns true, or returns false when there
// are no more. Called one call at a time, only as the window has room; it
// may block until a text comes (a pipe).
using text_source = std::function<bool(text_item& t)>;

class ranker;

// What one text of a stream comes to: its rows, or why it failed.
struct rank_outcome {
  size_t index = 0;                     // its place in the order pulled
  std::vector<rank_row> rows;           // in base order, rank filled in
  std::vector<std::string> blocks;      // when the ranker writes blocks
  std::optional<rank_failure> failure;  // set instead of rows
};

// Texts pulled from a source and ranked on the ranker's worker threads while
// the caller takes the outcomes, one by one in the order pulled. At most a
// window of a few texts per thread is held (pulled and not yet taken), so
// memory does not grow with the stream. The ranker must outlive it.
//
// Where the source is called: on the caller's thread, from next(), when
// own_thread is false (a source that must stay on one thread, such as an
// interpreter's iterator): next() keeps the window at least half full and
// otherwise hands out a ready outcome before it pulls again, so a source
// that blocks holds up a ready outcome only while fewer than half a window
// of texts are in flight.
// On a thread of the stream's own when own_thread is true (a source that
// blocks, such as a pipe): the outcomes come as they are ready whatever the
// source does.
class rank_stream {
 public:
  rank_stream(const ranker& r, text_source next, bool own_thread = false);
  // Stops the workers; outcomes not taken are dropped. A source still
  // blocked on its own thread is left to return, its text unused.
  ~rank_stream();
  rank_stream(const rank_stream&) = delete;
  rank_stream& operator=(const rank_stream&) = delete;

  // The next outcome, waiting for it; false once the source is spent and
  // every outcome taken. The source is called from here. An exception the
  // source throws ends the pulling: the outcomes of the texts before it are
  // still handed out, then next() throws it.
  [[nodiscard]] bool next(rank_outcome& out);

  struct impl;

 private:
  std::unique_ptr<impl> p_;
};

class ranker {
 public:
  // Opens every base read-only (shared lock, no byte written) and builds the
  // measures once. Throws nerith::error naming the base when one is missing
  // or damaged (code 1), and for a `by` no figure or measure has (code 2).
  ranker(const std::vector<std::string>& bases, rank_options opt);
  ~ranker();
  ranker(const ranker&) = delete;
  ranker& operator=(const ranker&) = delete;

  [[nodiscard]] const std::vector<std::string>& bases() const;
  // What the rows call the bases, in their order.
  [[nodiscard]] const std::vector<std::string>& labels() const;
  // A base's name without its directory: its label by default.
  [[nodiscard]] static std::string default_label(const std::string& base);
  [[nodiscard]] const std::vector<std::string>& measure_names() const;
  // Every column: text, base, rank, sfreq, l1, l2, l3, l4, the measures,
  // then tie.
  [[nodiscard]] const std::vector<std::string>& columns() const;
  // The bases with an empty total (one that learnt nothing): their values
  // are marked empty in every row.
  [[nodiscard]] std::vector<std::string> empty_bases() const;
  // The name that orders the bases, and whether larger values are nearer.
  [[nodiscard]] const std::string& by() const;
  [[nodiscard]] bool larger_is_nearer() const;

  // The rows of one text in base order (rank filled in), from the text's
  // counts; name is what the rows and blocks call it. blocks, when given,
  // gets the comparison blocks in the same order.
  [[nodiscard]] std::vector<rank_row> rank_counts(const text_counts& text, const std::string& name,
                                                  std::vector<std::string>* blocks = nullptr) const;
  // The same for a text file; throws nerith::error when it cannot be read.
  [[nodiscard]] std::vector<rank_row> rank_file(const std::string& path,
                                                std::vector<std::string>* blocks = nullptr) const;

  // The decision for one text's rows (as rank_counts gives them): the base
  // of rank 1 with its p and margin; unsure when p < threshold.
  [[nodiscard]] rank_decision decide(const std::vector<rank_row>& rows, double threshold = 0) const;
  // For the text and its rows: the n features that weighed most in the
  // default measure for its base of rank 1 against that of rank 2, then for
  // rank 2 against rank 1 (one explanation when there is one base).
  [[nodiscard]] std::vector<rank_explanation> explain(const text_counts& text, const std::vector<rank_row>& rows,
                                                      size_t n) const;

  // Ranks the texts on the worker threads. rows gets each text's rows, and
  // failed each text that could not be read, in the order of the list
  // whatever the number of threads, on the calling thread; blocks go to
  // blocks_path in the same order. Only a bounded window of texts is held at
  // any time. With strict, stops after the first failure. Returns the number
  // of texts that failed. An exception thrown by rows or failed, or a write
  // to the blocks file that fails (nerith::error), stops the run and comes
  // out of rank() once the threads are done.
  size_t rank(const std::vector<std::string>& texts, const std::function<void(const std::vector<rank_row>&)>& rows,
              const std::function<void(const rank_failure&)>& failed) const;

  // The same for texts pulled from next on a thread of its own (see
  // rank_stream), in the order pulled, each text's rows handed to rows as
  // soon as they are ready; progress is told a total of 0. Returns the
  // number that failed.
  size_t rank(const text_source& next, const std::function<void(const std::vector<rank_row>&)>& rows,
              const std::function<void(const rank_failure&)>& failed) const;

  [[nodiscard]] const rank_options& options() const;
  // The columns every ranker has, whatever its bases: those of columns().
  [[nodiscard]] static std::vector<std::string> all_columns();

  // The figure or measure that orders when rank_options::by is empty.
  [[nodiscard]] static std::string default_by();

  struct impl;

 private:
  std::unique_ptr<impl> p_;
};

}  // namespace nerith
