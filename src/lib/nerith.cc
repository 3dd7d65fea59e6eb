// The library's face: nerith::fuzzybase over the core's open base.
#include "nerith/nerith.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "maint/export.h"
#include "maint/maint.h"
#include "platform/lock.h"
#include "store/coding.h"
#include "store/errors.h"
#include "store/fuzzybase.h"
#include "store/lookup.h"
#include "store/opened.h"
#include "store/opening.h"
#include "store/record.h"
#include "store/wordstore.h"
#include "text/compare.h"
#include "text/counttext.h"
#include "text/ingest.h"

namespace nerith {

namespace {

// Opens the base and says the opening's report on out, as far as the
// opening got when it fails.
void openreported(store::base& b, const std::string& name, mode m, console& out) {
  openingstats report;
  try {
    flopen(b, name, m, &report);
  } catch (...) {
    sayopening(out, report);
    throw;
  }
  sayopening(out, report);
}

// The statistics of the base as it stands.
statistics countstats(const store::base& b) {
  const masterheader& mh = b.master();
  statistics s;
  s.totalwords = mh.totalwords;
  s.mastersum = mh.mastersum;
  s.highestfreq = mh.highestfreq;
  s.avefreq = mh.totalwords > 0 ? static_cast<double>(mh.mastersum) / mh.totalwords : 0.0;
  int64_t sorted = 0, unsorted = 0, marked = 0;
  for (int i = 0; i < nbuckets; ++i) {
    int32_t rs, ru;
    readheader(b.bucketfile(i), rs, ru);
    sorted += rs;
    unsorted += ru;
  }
  eachrecord(b, [&](int32_t, const uint8_t* p) {
    if (!p || viewopened(p, b.readonly).marked()) ++marked;
  });
  s.sorted = static_cast<int32_t>(sorted);
  s.unsorted = static_cast<int32_t>(unsorted);
  s.marked = static_cast<int32_t>(marked);
  for (int k = 0; k < 4; ++k) s.description[k] = std::string(mh.description[k], strnlen(mh.description[k], 80));
  return s;
}

}  // namespace

struct fuzzybase::impl {
  store::base b;
  filelock lock;
  // A base opened for writing belongs to the process that opened it: a
  // child forked from it shares its files and its lock, and two processes
  // writing through one opening would store words twice.
  pid_t owner = getpid();
  // The comparisons' totals of the base, made at the first need and made
  // again once the base has changed; shared by the threads that compare.
  mutable std::mutex totalsmu;
  mutable std::shared_ptr<const comparetotals> totals;
  // A read-only base's statistics, made at the first need.
  mutable std::once_flag statsonce;
  mutable statistics statsmade;

  std::shared_ptr<const comparetotals> totalsnow() const {
    std::lock_guard lk(totalsmu);
    if (!totals || !totalsfit(*totals, b)) totals = maketotals(b);
    return totals;
  }
  // After a change that leaves the base's sums and record counts as they
  // were (a record marked): the totals are stale all the same.
  void changed() {
    std::lock_guard lk(totalsmu);
    totals.reset();
  }

  void needwritable(const char* what) const {
    if (b.readonly) readonlyrefused(b.name, what);
  }
  void needopen() const {
    if (!b.isopen) closedrefused(b.name);
    if (!b.readonly && owner != getpid()) forkedrefused(b.name, static_cast<long>(owner));
  }
  bool inchild() const { return !b.readonly && owner != getpid(); }

  // Lets go of the files and the lock without writing anything: a base a
  // failure left half closed, or one a forked child holds copies of.
  void drop() {
    fzbabandon(b);
    lock.release();
  }

  // Runs a maintenance pass over the files of the closed base and opens it
  // again: the passes replace the bucket files, which an open base maps. A
  // failure on the way leaves the base closed, as it says.
  template <class F>
  void closedfor(F&& pass) {
    needopen();
    needwritable("maintenance");
    changed();
    try {
      // Closed and opened again without a word: the pass says what it does.
      flshut(b);
      pass(b.name, *b.out, *b.io);
      flopen(b, b.name, mode::readwrite);
    } catch (...) {
      drop();
      throw;
    }
  }
};

fuzzybase::fuzzybase(std::unique_ptr<impl> p) : p_(std::move(p)) {}
fuzzybase::fuzzybase(fuzzybase&&) noexcept = default;
fuzzybase& fuzzybase::operator=(fuzzybase&&) noexcept = default;

fuzzybase::~fuzzybase() {
  if (!p_ || !p_->b.isopen) return;
  if (p_->inchild()) {
    p_->drop();
    return;
  }
  try {
    flclose(p_->b);
  } catch (const error&) {
  }
}

fuzzybase::impl& fuzzybase::self() const {
  if (!p_) movedrefused();
  return *p_;
}

fuzzybase fuzzybase::create(const std::string& name, const std::array<std::string, 4>& description, console& out,
                            fileio& io) {
  auto p = std::make_unique<impl>();
  p->b.out = &out;
  p->b.io = &io;
  // The lock of the old base, or of the directory for a new name, as the
  // command takes it; the new master header is locked before it takes the
  // name, so nothing comes between the making and the opening.
  filelock old;
  if (!holdname(old, name, openfor::creating, out, io)) headerfailed(mhname(name));
  flnew(
      p->b, name, [&](int k) { return description[static_cast<size_t>(k)].substr(0, 79); }, &p->lock);
  old.release();
  openreported(p->b, name, mode::readwrite, out);
  return fuzzybase(std::move(p));
}

fuzzybase fuzzybase::open(const std::string& name, mode m, console& out, fileio& io) {
  auto p = std::make_unique<impl>();
  p->b.out = &out;
  p->b.io = &io;
  if (!holdname(p->lock, name, m == mode::readonly ? openfor::reading : openfor::writing, out, io)) {
    // A wait cut short by open()'s timeout: the lock is held, not missing.
    if (errno == ETIMEDOUT) lockwaitended(mhname(name));
    headerfailed(mhname(name));
  }
  openreported(p->b, name, m, out);
  return fuzzybase(std::move(p));
}

fuzzybase fuzzybase::open(const std::string& name, mode m, console& out, double timeout, fileio& io) {
  lockwait bounded(timeout);
  return open(name, m, out, io);
}

const std::string& fuzzybase::name() const { return self().b.name; }

bool fuzzybase::readonly() const { return self().b.readonly; }

bool fuzzybase::closed() const noexcept { return !p_ || !p_->b.isopen; }

bool fuzzybase::holds_file(const std::string& path) const {
  self().needopen();
  return isbasefile(self().b, path);
}

statistics fuzzybase::stats() const {
  self().needopen();
  const store::base& b = self().b;
  // A base open read-only stays as it was opened (no writer gets the lock
  // meanwhile): its statistics, a pass over every record, are made once.
  if (b.readonly) {
    std::call_once(self().statsonce, [&] { self().statsmade = countstats(b); });
    return self().statsmade;
  }
  return countstats(b);
}

void fuzzybase::learn(const std::string& textpath) {
  self().needopen();
  self().needwritable("learning a text");
  self().changed();
  appendtext(self().b, textpath, 1);
}

void fuzzybase::learn_bytes(std::string_view text) {
  self().needopen();
  self().needwritable("learning a text");
  self().changed();
  appendbytes(self().b, text, 1);
}

void fuzzybase::learn(const std::vector<std::string>& textpaths, size_t* learnt) {
  if (learnt) *learnt = 0;
  self().needopen();
  self().needwritable("learning a text");
  self().changed();
  learntexts(self().b, textpaths, learnt);
}

void fuzzybase::learn_texts(const std::vector<std::string_view>& texts, size_t* learnt) {
  if (learnt) *learnt = 0;
  self().needopen();
  self().needwritable("learning a text");
  self().changed();
  learntexts(self().b, texts, learnt);
}

comparison fuzzybase::compare(const std::string& textpath, summing sum) const {
  self().needopen();
  return compare(counttextfile(textpath, quiet(), *self().b.io), textpath, sum);
}

comparison fuzzybase::compare(const text_counts& text, const std::string& textname, summing sum) const {
  self().needopen();
  const std::shared_ptr<const comparetotals> t = self().totalsnow();
  return comparecounts(self().b, *t, text, textname, sum == summing::record_order);
}

void fuzzybase::prepare_compare() const {
  self().needopen();
  (void)self().totalsnow();
}

void fuzzybase::release_pages() const {
  self().needopen();
  const store::base& b = self().b;
  if (!b.readonly) return;
  for (int i = 0; i < nbuckets; ++i) mdropresident(b.bucketfile(i));
}

void fuzzybase::sort() {
  self().closedfor([](const std::string& name, console& out, fileio& io) { sortfzb(name, out, io); });
}

void fuzzybase::purge() {
  self().closedfor([](const std::string& name, console& out, fileio& io) { purgefzb(name, out, io); });
}

void fuzzybase::mark_below(const std::string& percent) {
  self().needopen();
  self().needwritable("marking records");
  self().changed();
  deleterecs(self().b, percent);
}

void fuzzybase::export_words(const std::string& path) const {
  self().needopen();
  // The export only reads the base.
  outputdelim(const_cast<store::base&>(self().b), path, false);
}

void fuzzybase::for_each_record(const std::function<void(const record&)>& f) const {
  self().needopen();
  const store::base& b = self().b;
  eachrecord(b, [&](int32_t token, const uint8_t* p) {
    if (!p) return;
    record r;
    r.word = std::string_view(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), wordmax));
    const openedrecord v = viewopened(p, b.readonly);
    r.masterfreq = v.masterfreq;
    r.currentfreq = v.currentfreq;
    r.flag = v.flag;
    r.token = token;
    f(r);
  });
}

std::array<int32_t, 95> fuzzybase::chars() const {
  self().needopen();
  std::array<int32_t, 95> t{};
  std::memcpy(t.data(), self().b.master().cfreq, sizeof self().b.master().cfreq);
  return t;
}

std::vector<int32_t> fuzzybase::pairs() const {
  self().needopen();
  std::vector<int32_t> t(nchars * nchars);
  std::memcpy(t.data(), self().b.master().tfreq, sizeof self().b.master().tfreq);
  return t;
}

void fuzzybase::close() {
  if (!p_ || !p_->b.isopen) return;
  if (p_->inchild()) {
    p_->drop();
    return;
  }
  try {
    flclose(p_->b);
  } catch (...) {
    p_->drop();
    throw;
  }
  p_->lock.release();
}

int32_t fuzzybase::count_of(std::string_view word) const {
  p_->needopen();
  if (word.empty() || word.size() > static_cast<size_t>(wordmax) || word.find('\0') != std::string_view::npos)
    return -1;
  // The look-ups read a whole word field past the word: zero-padded here.
  char buf[wordmax + 1] = {};
  std::memcpy(buf, word.data(), word.size());
  store::base& b = const_cast<store::base&>(p_->b);
  const int32_t token = b.readonly ? findtoken(b, buf, word.size()) : findword(b, buf, 0);
  if (token < 0) return -1;
  const mapfile& m = b.bucketfile(static_cast<uint32_t>(token) >> 24);
  int32_t rs, ru;
  readheader(m, rs, ru);
  const uint8_t* p = slotbytes(m, token & 0xFFFFFF, static_cast<int64_t>(rs) + ru);
  if (!p || (storedflag(p) & deletemark) || (b.readonly && storedmaster(p) <= 0)) return -1;
  return storedmaster(p);
}

text_counts count_text(const std::string& path) { return counttextfile(path, quiet(), os_fileio()); }

text_counts count_text(const std::string& path, console& out, fileio& io) { return counttextfile(path, out, io); }

text_counts count_bytes(std::string_view bytes) { return counttextbytes(bytes); }

const char* version() { return NERITH_VERSION; }

}  // namespace nerith
