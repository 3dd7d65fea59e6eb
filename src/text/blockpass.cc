#include "text/blockpass.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/cpus.h"
#include "store/charcount.h"
#include "store/chartables.h"
#include "store/coding.h"
#include "store/errors.h"
#include "store/fuzzybase.h"
#include "store/lookup.h"
#include "store/wordbytes.h"
#include "store/wordstore.h"
#include "text/blockread.h"
#include "text/knownwords.h"
#include "text/linesplit.h"
#include "text/textblock.h"
#include "text/textsample.h"

namespace nerith {

namespace {

constexpr int64_t countmax = std::numeric_limits<int32_t>::max();
constexpr size_t ahead = 12;                   // tokens between a record's prefetch and its store
constexpr int32_t aheadfrom = 1 << 16;         // words in the fuzzybase from which records are asked for ahead
constexpr size_t keepwords = size_t{1} << 18;  // words a pass on one thread numbers before it starts again
// Threads a pass uses at most, the reader and this one included. One thread
// takes every token into the fuzzybase, and a tokenizer takes about four
// times as long over a block: six of them keep it busy on a loaded machine.
constexpr int maxthreads = 8;
// The blocks of a pass on several threads. Each block in flight holds
// several times its bytes in tokens, and the ring holds two more than the
// workers: blocks this size keep the ring's memory near that of one block of
// the pass on one thread, and a text of a few megabytes fills the ring as a
// long one does, so the run's memory does not grow with the text. A block
// still holds whole runs of lines, and enough of them that the tokenizer's
// counting by byte pairs repays its fold.
constexpr size_t pipeblock = size_t{384} << 10;
// The first block of such a pass: the store waits for it to be read and
// tokenized, and a small one lets it start sooner.
constexpr size_t firstblock = size_t{64} << 10;

// Which occurrence of its word in the block each token is, and how often
// each word occurs in it: the count each token's store leaves is known
// before the store, on the thread that tokenized the block.
struct occurrences {
  std::vector<uint32_t> nth;    // by token: 1 for the first occurrence of its word in the block
  std::vector<uint32_t> tally;  // by word number: its occurrences in the block
};

void countoccurrences(const blocktokens& k, occurrences& o) {
  o.tally.assign(k.words.size(), 0);
  o.nth.resize(k.ids.size());
  uint32_t* tally = o.tally.data();
  uint32_t* nth = o.nth.data();
  const uint32_t* ids = k.ids.data();
  for (size_t i = 0, n = k.ids.size(); i < n; ++i) nth[i] = ++tally[ids[i]];
}

int64_t highestcell(const int32_t* single, const int32_t* pair) {
  int32_t high = 0;
  for (int s = 0; s < nchars; ++s) high = std::max(high, single[s]);
  for (int q = 0; q < nchars * nchars; ++q) high = std::max(high, pair[q]);
  return high;
}

// Takes blocks into the fuzzybase in text order.
class applier {
 public:
  // keeps: the blocks may number their words as the block before did (a
  // pass on one thread, which numbers no occurrences ahead).
  applier(store::base& fz, const passsource& t, int16_t masterflag, bool keeps)
      : fz_(fz),
        mh_(fz.master()),
        out_(*fz.out),
        text_(&t),
        master_(masterflag != 0),
        keeps_(keeps),
        scantails_(!t.series) {
    const passcells cells = passtables(fz, master_);
    single_ = cells.single;
    pair_ = cells.pair;
    if (master_) {
      // The master header file holds the same tables at the same offsets;
      // they reach it before the words of their lines.
      tables_.emplace(fz);
      single_ = tables_->single();
      pair_ = tables_->pair();
    }
    high_ = highestcell(single_, pair_);
  }
  applier(const applier&) = delete;
  applier& operator=(const applier&) = delete;

  // False once the pass has taken its last piece.
  bool apply(const textblock& b, const occurrences& o) {
    const blocktokens& k = b.toks;
    // On one thread the tokens are not numbered ahead: the tokenizer's work
    // and the stores follow one another anyway.
    const uint32_t* nth = keeps_ ? nullptr : o.nth.data();
    // While no cell can reach the limit, the block's counts go in unchecked.
    charfit fit = charfit::fits;
    const int64_t chars = static_cast<int64_t>(k.chars->chars);
    if (high_ + chars <= countmax)
      addcountsfit(*k.chars, single_, pair_);
    else
      fit = addcounts(*k.chars, single_, pair_);
    high_ += chars;
    const bool byline = fit != charfit::fits;
    if (!byline) storecells();
    // Words numbered as in the block before keep their tokens; only those
    // numbered since are new to the pass.
    if (k.numbering != numbering_) {
      resolved_.clear();
      repeats_.clear();
    }
    const size_t fresh = resolved_.size();
    numbering_ = k.numbering;
    resolved_.resize(k.words.size(), -1);
    repeats_.resize(k.words.size());
    known_.clear();
    if (blocks_++ == 0 && b.last && scantails_) {
      // A text of one block has few words against what a large base may
      // hold in its unsorted tails: they are looked for in one scan of the
      // tails rather than through indexes of every record there.
      std::vector<wordquery> q;
      q.reserve(k.words.size());
      for (const blockword& w : k.words) q.push_back(wordquery{k.word(w), w.len, w.key});
      known_.resize(k.words.size());
      findwords(fz_, q.data(), q.size(), known_.data());
      reservenew(fz_, q.data(), q.size(), known_.data());
    }
    if (known_.empty()) findknown(k, fresh);
    // The records of a small vocabulary stay in the caches, where asking
    // for them ahead costs more than it saves.
    const bool farther = mh_.totalwords >= aheadfrom;
    const char* p = b.buf.get();
    const char* end = p + b.n;
    char scratch[piecemax + blockpad];
    size_t next = 0;
    int64_t from = b.pos;  // where the piece of l starts in the file
    // The progress of the block's lines is drawn in one go, before anything
    // else reaches the console and before the pass ends there: the console
    // sees what a drawing line by line would show, in the same order.
    ends_.resize(k.lines.size());
    undrawn drawing{out_, text_->size, ends_.data()};
    if (!byline && !farther) return applyruns(b, k, nth, drawing);
    for (const blockline& l : k.lines) {
      // Only a piece longer than the cut, with more tokens than the pass
      // takes or with a zero byte can lose characters: the others cost one
      // comparison.
      if (l.end - from > static_cast<int64_t>(linecutat) || l.toomany >= 0 || l.zero) lost(b, from, l);
      from = l.end;
      if (byline) {
        // A cell of the block would pass the limit: the lines are counted
        // one by one again, so that the run ends at the very line that
        // brings it there, with the lines and tokens before it stored.
        textpiece piece = nextpiece(p, end, scratch, piecemax, true);
        p += piece.bytes;
        size_t cut = piece.len < linecutat ? piece.len : linecutat;
        size_t len = strnlen(piece.s, cut);
        fit = addline(reinterpret_cast<const uint8_t*>(piece.s), len, single_, pair_);
        if (fit != charfit::fits) charoverflow(fit);
        storecells();
      }
      meetline(k, l, drawing);
      // The records and the index of a large vocabulary lie beyond the
      // caches: what the next line's tokens need is asked for now, so that
      // the misses overlap this line's work.
      const uint32_t* ids = k.ids.data();
      const int32_t* res = resolved_.data();
      const size_t after = next + l.ntok;
      const size_t aheadto = farther ? std::min(k.ids.size(), after + ahead) : after;
      for (size_t t = after; t < aheadto; ++t) {
        const uint32_t id = ids[t];
        if (res[id] >= 0) {
          recordahead(fz_, res[id]);
        } else {
          // A word the block has not stored yet goes through the lookup.
          const blockword& w = k.words[id];
          lookupahead(fz_, k.word(w), w.len, w.key);
        }
      }
      // Runs of words the block has stored already go in one call; the
      // first occurrence of a word goes through take.
      try {
        while (next < after) {
          next += addrepeats(fz_, ids + next, nth ? nth + next : nullptr, after - next, repeats_.data(), master_);
          if (next < after) {
            take(k, ids[next], nth ? nth[next] : 0);
            ++next;
          }
        }
      } catch (const error&) {
        // A word refused ends the pass on this line: the tables hold the
        // lines up to it, as a pass line by line leaves them.
        if (!byline) untilline(b, l);
        throw;
      }
      // A file read past the size it had at the start is read no further.
      if (text_->size >= 0 && l.end >= text_->size) {
        drawing.draw();
        return false;
      }
    }
    return endblock(b, drawing);
  }

  // A line whose tokens are about to be stored: the message of a line of too
  // many tokens, then its place in the progress and in the pass.
  template <class Drawing>
  void meetline(const blocktokens& k, const blockline& l, Drawing& drawing) {
    if (l.toomany >= 0) {
      drawing.draw();
      // The split buffer would show its first token.
      out_.write(toomanywords(k.firsts[static_cast<size_t>(l.toomany)]));
    }
    drawing.add(l.end);
    pos_ = l.end;
    open_ = l.open;
    ++lines_;
  }

  // A block's lines all stored: the progress drawn to its end and a read
  // that failed in it reported; true while blocks follow.
  template <class Drawing>
  bool endblock(const textblock& b, Drawing& drawing) {
    drawing.draw();
    if (b.err) {
      errno = b.err;
      textreadfailed(text_->name);
    }
    return !b.last;
  }

  // apply for a block whose characters fit and whose records stay in the
  // caches: nothing between one line's stores and the next line's needs
  // doing, so the tokens of a run of lines go in together, a run ending
  // before a line with too many tokens (its message follows the stores
  // before it) and at a line that reaches the size of the file.
  template <class Drawing>
  bool applyruns(const textblock& b, const blocktokens& k, const uint32_t* nth, Drawing& drawing) {
    const blockline* lines = k.lines.data();
    const size_t nl = k.lines.size();
    const uint32_t* ids = k.ids.data();
    size_t next = 0;
    int64_t from = b.pos;  // where the piece of line li starts in the file
    size_t li = 0;
    bool reached = false;  // the run's last line reaches the size of the file
    while (li < nl) {
      const size_t first = li;
      const size_t firsttoken = next;
      size_t after = next;
      for (; li < nl; ++li) {
        const blockline& l = lines[li];
        if (l.toomany >= 0 && li > first) break;
        if (l.end - from > static_cast<int64_t>(linecutat) || l.toomany >= 0 || l.zero) lost(b, from, l);
        from = l.end;
        meetline(k, l, drawing);
        after += l.ntok;
        if (text_->size >= 0 && l.end >= text_->size) {
          reached = true;
          ++li;
          break;
        }
      }
      bool inrepeats = false;
      int64_t before = 0;
      try {
        while (next < after) {
          inrepeats = true;
          before = master_ ? mh_.mastersum : mh_.csum;
          next += addrepeats(fz_, ids + next, nth ? nth + next : nullptr, after - next, repeats_.data(), master_);
          inrepeats = false;
          if (next < after) {
            take(k, ids[next], nth ? nth[next] : 0);
            ++next;
          }
        }
      } catch (...) {
        // A word refused ends the pass on its line: the progress shows the
        // lines up to it, and the tables hold them, as a pass line by line
        // leaves them. The runs of repeats raise the sum they keep by one a
        // token, so its change tells which token was refused.
        size_t refused = next;
        if (inrepeats) refused += static_cast<size_t>((master_ ? mh_.mastersum : mh_.csum) - before);
        size_t at = first;
        for (size_t t = firsttoken + lines[at].ntok; t <= refused && at + 1 < li; t += lines[at].ntok) ++at;
        drawing.to = at + 1;
        drawing.draw();
        // Memory that runs out leaves the tables as they are, as it does
        // line by line.
        try {
          throw;
        } catch (const error&) {
          untilline(b, lines[at]);
          throw;
        }
      }
      if (reached) {
        drawing.draw();
        return false;
      }
    }
    return endblock(b, drawing);
  }

  // After the last piece, what the pass draws to end with.
  void finish() {
    // The reader reads once more, and finds the end of the file, when no
    // read has found it yet and the size (when known) is not reached: an
    // empty line, drawn like any other. That is always so for an empty file.
    if (lines_ == 0 || (!open_ && (text_->size < 0 || pos_ < text_->size))) out_.progress(pos_, text_->size, false);
    // A file that ends before the size it had when opened was cut by someone
    // else while it was read: what was counted is a prefix of it, and the run
    // says so instead of calling the pass complete.
    if (text_->size >= 0 && pos_ < text_->size) {
      textchanged(text_->name, text_->size, pos_);
    }
    out_.progress(pos_, text_->size, true);
  }

  [[nodiscard]] const textcut& cut() const { return cut_; }

  // The next text of a series, passed over as a pass of its own: its
  // lines, progress and losses start afresh, while the words the texts
  // before stored keep their tokens and records (nothing else changes the
  // base in between).
  void nexttext(const passsource& t) {
    text_ = &t;
    pos_ = 0;
    lines_ = 0;
    open_ = false;
    cut_ = textcut{};
  }

 private:
  // Line ends whose progress is not drawn yet; a pass that ends on an error
  // draws them as it leaves the block.
  struct undrawn {
    console& out;
    int64_t size;
    int64_t* ends;
    size_t from = 0, to = 0;
    void add(int64_t end) { ends[to++] = end; }
    void draw() {
      const size_t was = from;
      from = to;
      if (to > was) out.progresslines(ends + was, to - was, size);
    }
    ~undrawn() {
      try {
        draw();
      } catch (...) {
        // The error that ends the pass is the one to report.
      }
    }
  };

  // The occurrence nth of word id in its block, the first with no repeat;
  // 0 when the block's tokens are not numbered.
  void take(const blocktokens& k, uint32_t id, uint32_t nth) {
    int32_t& token = resolved_[id];
    const int32_t mf = master_ ? 1 : 0;
    const int32_t cf = master_ ? 0 : 1;
    if (!master_) raisecurrentsum(fz_);
    try {
      const blockword& w = k.words[id];
      if (token >= 0) {
        addagain(fz_, token, mf, cf);
      } else {
        entry e;
        setword(e.word, k.word(w), w.len);
        e.masterfreq = mf;
        e.currentfreq = cf;
        e.flag = 0;
        if (known_.empty()) {
          token = addword(fz_, e, w.len, w.key);
          tokens_.note(w.key, token);
        } else if (known_[id] >= 0) {
          token = addfound(fz_, e, known_[id]);
        } else {
          token = addnew(fz_, e, w.len, w.key);
        }
      }
    } catch (const error&) {
      // The refused word is not part of the text counted.
      if (!master_) lowercurrentsum(fz_);
      throw;
    }
    // The words of a block are distinct, and so are their records: where
    // each is and its count are kept beside its token from here on.
    repeats_[id] = repeatof(fz_, token, master_);
    repeats_[id].count -= static_cast<int32_t>(nth);
  }

  // The words of the block that earlier blocks stored, found by their keys
  // before the block's first token is stored: their repeats are set, and
  // all their occurrences, the first too, go in with the runs of repeats.
  // Blocks number their words afresh, and a lookup of each block word would
  // be the dearest part of the block. A word not found is looked up where it
  // first occurs.
  // Words numbered before fresh have their tokens from the blocks before.
  void findknown(const blocktokens& k, size_t fresh) {
    const size_t n = k.words.size();
    if (n <= fresh || blocks_ == 1) return;
    constexpr size_t cellsahead = 16, recordsahead = 8;
    found_.resize(n);
    const blockword* words = k.words.data();
    const int32_t* res = resolved_.data();
    for (size_t i = fresh; i < n; ++i) {
      if (i + cellsahead < n) tokens_.ahead(words[i + cellsahead].key);
      found_[i] = res[i] >= 0 ? -1 : tokens_.find(words[i].key);
    }
    for (size_t i = fresh; i < n; ++i) {
      if (i + recordsahead < n && found_[i + recordsahead] >= 0) recordahead(fz_, found_[i + recordsahead], true);
      const int32_t token = found_[i];
      if (token < 0) continue;
      const blockword& w = words[i];
      if (!repeatfor(fz_, token, k.word(w), w.len, master_, repeats_[i])) continue;
      // The file was marked changed when the word got its token; marked
      // again, it stays so whatever flushed it since.
      touchbucket(fz_, repeats_[i].bucket);
      resolved_[i] = token;
    }
  }

  // Counts what the piece of l, which starts at from in the file, loses to
  // the cut and the token limit, as the pass line by line counts it: the
  // characters up to its first zero byte, less those up to the cut or, when
  // it has too many tokens, up to the end of the last token taken; and
  // apart from those, what it loses to a zero byte.
  void lost(const textblock& b, int64_t from, const blockline& l) {
    const char* p = b.buf.get() + (from - b.pos);
    char scratch[piecemax + blockpad];
    const textpiece piece = nextpiece(p, b.buf.get() + b.n, scratch, piecemax, true);
    const size_t was = strnlen(piece.s, piece.len);
    cut_.zero(piece.len, was);
    size_t kept = was < linecutat ? was : linecutat;
    if (l.toomany >= 0) {
      // The split is made again on the line as the pass line by line hands
      // it over; a line of too many tokens is rare.
      char line[linecutat + 1 + wordmax] = {};
      std::memcpy(line, piece.s, kept);
      tokspan tok[splitmax];
      int32_t ntok = 0, first = 0;
      (void)splitline(line, static_cast<int32_t>(kept), tok, ntok, first);
      if (ntok > 0) kept = static_cast<size_t>(tok[ntok - 1].start) + tok[ntok - 1].len;
    }
    if (kept < was) {
      ++cut_.lines;
      cut_.chars += static_cast<int64_t>(was - kept);
    }
  }

  // Takes the lines of b after l back out of the tables.
  void untilline(const textblock& b, const blockline& l) {
    const char* p = b.buf.get() + (l.end - b.pos);
    const char* end = b.buf.get() + b.n;
    auto later = std::make_unique<charcounts>();
    clearcounts(*later);
    char scratch[piecemax + blockpad];
    while (p < end) {
      textpiece piece = nextpiece(p, end, scratch, piecemax, true);
      p += piece.bytes;
      size_t cut = piece.len < linecutat ? piece.len : linecutat;
      countline(*later, reinterpret_cast<const uint8_t*>(piece.s), strnlen(piece.s, cut));
    }
    takecounts(*later, single_, pair_);
    storecells();
  }

  // The tables as counted so far, into the master header file.
  void storecells() {
    if (tables_) tables_->store();
  }

  store::base& fz_;
  const masterheader& mh_;
  console& out_;
  const passsource* text_;
  bool master_;
  bool keeps_;
  bool scantails_;  // a text of one block looks its words up by a scan of the tails
  int32_t* single_ = nullptr;
  int32_t* pair_ = nullptr;
  std::optional<mastertables> tables_;  // learning
  int64_t high_ = 0;                    // no cell of single_ and pair_ holds more
  int64_t pos_ = 0;
  int64_t lines_ = 0;              // pieces taken
  bool open_ = false;              // the last of them ran into the end of the file
  std::vector<int32_t> resolved_;  // token of each word of the block; -1: not yet stored
  std::vector<repeat> repeats_;    // of each word with a token: its record and its count before the block
                                   // (with keeps_, its count as it stands)
  knownwords tokens_;              // of the words the pass stored, by key
  std::vector<int32_t> found_;     // tokens_'s answer for each word of the block
  std::vector<int64_t> ends_;      // where the block's lines end, for their progress
  std::vector<int32_t> known_;     // when not empty: findword's token of each word of the block, or -1
  int64_t blocks_ = 0;             // blocks taken
  uint64_t numbering_ = 0;         // blocktokens::numbering of the last block
  textcut cut_;                    // what the pieces taken lost
};

void passalone(const passsource& t, applier& a, size_t blockbytes) {
  blockreader reader(*t.io, t.fd, blockbytes);
  blocktokenizer tokenizer;
  textblock b;
  const occurrences none;
  bool more = true;
  while (more) {
    reader.next(b);
    // On one thread the words keep their numbers from block to block, so a
    // word is looked up once per pass rather than once per block, until so
    // many have been met that their table would take more room than it saves.
    tokenizer.run(b.buf.get(), b.n, b.pos, b.toks, b.toks.words.size() < keepwords);
    more = a.apply(b, none);
  }
  a.finish();
}

// The blocks in flight, in a ring: the reader fills a free slot, a worker
// tokenizes the oldest filled one, the applier takes them in order and frees
// them. A block of a large vocabulary holds several times its bytes in
// words and tokens, so the ring holds no more than keeps every worker busy.
//
// The applier is the bound of the pass, so it never takes the lock the
// reader and the workers share: a slot's phase is its own atomic, which the
// applier waits on and sets. Only the reader and the applier ever wait on a
// slot, so a change of phase wakes at most those two.
class pipeline {
 public:
  // The first block holds firstbytes (at most blockbytes), the others blockbytes.
  pipeline(const passsource& t, int workers, size_t blockbytes, size_t firstbytes)
      : reader_(*t.io, t.fd, firstbytes), blockbytes_(blockbytes), slots_(static_cast<size_t>(workers + 2)) {
    for (auto& s : slots_) {
      s.b = std::make_unique<textblock>();
      // Room for what a block of text of any common kind holds, asked for
      // once: lists grown block by block, on whichever worker, would leave
      // the room they grew out of behind them, and the run's memory would
      // creep with the length of the text. Room never written costs nothing.
      blocktokens& k = s.b->toks;
      // A block holds up to a piece more than blockbytes: the tokenizer asks
      // for a token every two bytes of what it holds.
      const size_t most = blockbytes + piecemax + 1;
      k.ids.reserve(most / 2);
      s.o.nth.reserve(most / 2);
      s.o.tally.reserve(blockbytes / 16);
      k.lines.reserve(blockbytes / 16);
      k.words.reserve(blockbytes / 16);
      k.text.reserve(blockbytes / 2);
    }
    try {
      threads_.emplace_back([this] { guarded([this] { readall(); }); });
      for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { guarded([this] { work(); }); });
    } catch (const std::system_error&) {
      // The system gives no more threads (under a limit on address space,
      // say): those that started are stopped, and the run ends as it ends
      // when memory runs out, before anything is stored.
      shutdown();
      nomemory();
    }
  }

  ~pipeline() { shutdown(); }

  void run(applier& a) {
    bool more = true;
    for (int64_t i = 0; more; ++i) {
      slot& s = at(i);
      if (!await(s, done)) {
        std::lock_guard<std::mutex> l(m_);
        std::rethrow_exception(failure_);
      }
      more = a.apply(*s.b, s.o);
      set(s, empty);
    }
    a.finish();
  }

 private:
  // stopped: the pass ends, every wait on the slot with it.
  enum phase : uint32_t { empty, filled, working, done, stopped };
  struct slot {
    std::unique_ptr<textblock> b;
    occurrences o;
    std::atomic<uint32_t> state{empty};
  };

  slot& at(int64_t i) { return slots_[static_cast<size_t>(i) % slots_.size()]; }

  // Waits until s is in phase p: false when the pass stops instead.
  static bool await(slot& s, phase p) {
    for (uint32_t v; (v = s.state.load(std::memory_order_acquire)) != p;) {
      if (v == stopped) return false;
      s.state.wait(v, std::memory_order_acquire);
    }
    return true;
  }

  static void set(slot& s, phase p) {
    s.state.store(p, std::memory_order_release);
    s.state.notify_all();
  }

  // Ends every wait: those on the lock and those on the slots.
  void stopall() {
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    cv_.notify_all();
    for (slot& s : slots_) set(s, stopped);
  }

  void shutdown() {
    stopall();
    for (auto& th : threads_) th.join();
    threads_.clear();
  }

  template <class F>
  void guarded(F f) {
    try {
      f();
    } catch (...) {
      {
        std::lock_guard<std::mutex> l(m_);
        if (!failed_) failure_ = std::current_exception();
        failed_ = true;
      }
      stopall();
    }
  }

  void readall() {
    for (int64_t i = 0;; ++i) {
      slot& s = at(i);
      if (!await(s, empty)) return;
      reader_.next(*s.b);
      if (i == 0) reader_.resize(blockbytes_);
      const bool last = s.b->last;
      {
        std::lock_guard<std::mutex> l(m_);
        if (stop_) return;
        s.state.store(filled, std::memory_order_relaxed);
        read_ = i + 1;
        if (last) lastread_ = true;
      }
      // One block wakes one worker; the last lets all of them end.
      if (last) {
        cv_.notify_all();
        return;
      }
      cv_.notify_one();
    }
  }

  void work() {
    blocktokenizer tokenizer;
    for (;;) {
      int64_t i;
      {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return claimed_ < read_ || stop_ || lastread_; });
        if (stop_ || claimed_ >= read_) return;
        i = claimed_++;
        at(i).state.store(working, std::memory_order_relaxed);
      }
      slot& s = at(i);
      textblock& b = *s.b;
      tokenizer.run(b.buf.get(), b.n, b.pos, b.toks);
      countoccurrences(b.toks, s.o);
      // A pass that stopped meanwhile keeps its slots stopped.
      uint32_t was = working;
      if (s.state.compare_exchange_strong(was, done, std::memory_order_release, std::memory_order_relaxed))
        s.state.notify_all();
    }
  }

  blockreader reader_;
  size_t blockbytes_;
  std::vector<slot> slots_;
  std::vector<std::thread> threads_;
  std::mutex m_;  // over what follows, for the reader and the workers
  std::condition_variable cv_;
  int64_t read_ = 0;     // blocks read
  int64_t claimed_ = 0;  // blocks taken by a worker
  bool lastread_ = false;
  bool stop_ = false;
  bool failed_ = false;
  std::exception_ptr failure_;
};

}  // namespace

struct passseries::state {
  state(store::base& fz, int16_t masterflag, const passsource& first) : a(fz, first, masterflag, true) {}
  applier a;
  blocktokenizer tokenizer;
  textblock b;
  bool started = false;
};

passseries::passseries(store::base& fz, int16_t masterflag) : fz_(fz), masterflag_(masterflag) {}
passseries::~passseries() = default;

textcut passseries::pass(const passsource& t) {
  if (!s_)
    s_ = std::make_unique<state>(fz_, masterflag_, t);
  else
    s_->a.nexttext(t);
  // Every text is read through blocks of one size, so the block's buffer
  // is made once for the series.
  blockreader reader(*t.io, t.fd, passblock);
  const occurrences none;
  bool more = true;
  while (more) {
    reader.next(s_->b);
    s_->tokenizer.run(s_->b.buf.get(), s_->b.n, s_->b.pos, s_->b.toks, s_->b.toks.words.size() < keepwords);
    more = s_->a.apply(s_->b, none);
  }
  s_->a.finish();
  return s_->a.cut();
}

bool fewrepeats(int fd) {
  textsample s;
  return sampletext(fd, s) && fewrepeatsin(s);
}

textcut passover(store::base& fz, const passsource& t, int16_t masterflag, int threads, size_t blockbytes) {
  if (threads <= 0) threads = t.size >= threadedfrom ? std::min(usablecpus(), maxthreads) : 1;
  // The reader of a pipe may wait in a read for as long as the writer
  // likes, so a run that ends early could not wait for it to finish: a text
  // of unknown size is read on the thread that takes it in.
  if (t.size < 0) threads = 1;
  applier a(fz, t, masterflag, threads == 1);
  if (threads == 1) {
    passalone(t, a, blockbytes ? blockbytes : passblock);
  } else {
    pipeline p(t, threads - 1, blockbytes ? blockbytes : pipeblock, blockbytes ? blockbytes : firstblock);
    p.run(a);
  }
  return a.cut();
}

}  // namespace nerith
