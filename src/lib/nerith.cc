// The library's face: nerith::fuzzybase over the core's open base.
#include "nerith/nerith.h"

#include <cstring>
#include <memory>

#include "maint/export.h"
#include "maint/maint.h"
#include "platform/lock.h"
#include "store/coding.h"
#include "store/errors.h"
#include "store/fuzzybase.h"
#include "store/lookup.h"
#include "store/record.h"
#include "text/compare.h"
#include "text/ingest.h"

namespace nerith {

struct fuzzybase::impl {
  store::base b;
  std::unique_ptr<filelock> lock = std::make_unique<filelock>();

  void needwritable(const char* what) const {
    if (b.readonly) readonlyrefused(b.name, what);
  }
  void needopen() const {
    if (!b.isopen) closedrefused(b.name);
  }

  // Runs a maintenance pass over the files of the closed base and opens it
  // again: the passes replace the bucket files, which an open base maps.
  template <class F>
  void closedfor(F&& pass) {
    needopen();
    needwritable("maintenance");
    console& out = *b.out;
    b.out = &quiet();
    try {
      flclose(b);
    } catch (...) {
      b.out = &out;
      throw;
    }
    b.out = &out;
    pass(b.name, out);
    b.out = &quiet();
    try {
      flopen(b, b.name, mode::readwrite);
    } catch (...) {
      b.out = &out;
      throw;
    }
    b.out = &out;
  }
};

namespace {

// The records of an opened base as its opening scan leaves them: a base
// opened read-only is not written, so what the scan would have written is
// applied as the records are read.
bool isanymarked(const store::base& b, const uint8_t* p) {
  return (p[at_flag] & deletemark) || (b.readonly && get32(p + at_masterfreq) <= 0);
}

}  // namespace

fuzzybase::fuzzybase(std::unique_ptr<impl> p) : p_(std::move(p)) {}
fuzzybase::fuzzybase(fuzzybase&&) noexcept = default;
fuzzybase& fuzzybase::operator=(fuzzybase&&) noexcept = default;

fuzzybase::~fuzzybase() {
  if (!p_ || !p_->b.isopen) return;
  try {
    flclose(p_->b);
  } catch (const error&) {
  }
}

fuzzybase fuzzybase::create(const std::string& name, const std::array<std::string, 4>& description, console& out) {
  auto p = std::make_unique<impl>();
  p->b.out = &out;
  (void)lockfile(*p->lock, mhname(name), true, out);
  flnew(p->b, name, [&](int k) { return description[static_cast<size_t>(k)].substr(0, 79); });
  // The new files took the old names: the lock that keeps runs apart is the
  // one on the file the name leads to now.
  p->lock = std::make_unique<filelock>();
  (void)lockfile(*p->lock, mhname(name), false, out);
  flopen(p->b, name, mode::readwrite);
  return fuzzybase(std::move(p));
}

fuzzybase fuzzybase::open(const std::string& name, mode m, console& out) {
  auto p = std::make_unique<impl>();
  p->b.out = &out;
  if (m == mode::readonly)
    (void)lockshared(*p->lock, mhname(name), out);
  else
    (void)lockfile(*p->lock, mhname(name), false, out);
  flopen(p->b, name, m);
  return fuzzybase(std::move(p));
}

const std::string& fuzzybase::name() const { return p_->b.name; }

bool fuzzybase::readonly() const { return p_->b.readonly; }

bool fuzzybase::holds_file(const std::string& path) const {
  p_->needopen();
  return isbasefile(p_->b, path);
}

statistics fuzzybase::stats() const {
  p_->needopen();
  const store::base& b = p_->b;
  statistics s;
  s.totalwords = b.mh.totalwords;
  s.mastersum = b.mh.mastersum;
  s.highestfreq = b.mh.highestfreq;
  s.avefreq = b.mh.totalwords > 0 ? static_cast<double>(b.mh.mastersum) / b.mh.totalwords : 0.0;
  int64_t sorted = 0, unsorted = 0, marked = 0;
  for (const store::bucket& bk : b.buckets) {
    int32_t rs, ru;
    readheader(bk.f, rs, ru);
    sorted += rs;
    unsorted += ru;
    const int64_t count = static_cast<int64_t>(rs) + ru;
    for (int64_t j = 0; j < count; ++j) {
      const uint8_t* p = slotbytes(bk.f, j, count);
      if (!p || isanymarked(b, p)) ++marked;
    }
  }
  s.sorted = static_cast<int32_t>(sorted);
  s.unsorted = static_cast<int32_t>(unsorted);
  s.marked = static_cast<int32_t>(marked);
  for (int k = 0; k < 4; ++k) s.description[k] = std::string(b.mh.description[k], strnlen(b.mh.description[k], 80));
  return s;
}

void fuzzybase::learn(const std::string& textpath) {
  p_->needopen();
  p_->needwritable("learning a text");
  appendtext(p_->b, textpath, 1);
}

void fuzzybase::learn_bytes(std::string_view text) {
  p_->needopen();
  p_->needwritable("learning a text");
  appendbytes(p_->b, text, 1);
}

comparison fuzzybase::compare(const std::string& textpath) const {
  p_->needopen();
  return comparecounts(p_->b, count_text(textpath), textpath);
}

comparison fuzzybase::compare(const text_counts& text, const std::string& textname) const {
  p_->needopen();
  return comparecounts(p_->b, text, textname);
}

void fuzzybase::sort() {
  p_->closedfor([](const std::string& name, console& out) { sortfzb(name, out); });
}

void fuzzybase::purge() {
  p_->closedfor([](const std::string& name, console& out) { purgefzb(name, out); });
}

void fuzzybase::mark_below(const std::string& percent) {
  p_->needopen();
  p_->needwritable("marking records");
  deleterecs(p_->b, percent);
}

void fuzzybase::export_words(const std::string& path) const {
  p_->needopen();
  // The export only reads the base.
  outputdelim(const_cast<store::base&>(p_->b), path, false);
}

void fuzzybase::for_each_record(const std::function<void(const record&)>& f) const {
  p_->needopen();
  const store::base& b = p_->b;
  for (int i = 0; i < nbuckets; ++i) {
    const mapfile& m = b.buckets[i].f;
    int32_t rs, ru;
    readheader(m, rs, ru);
    const int64_t count = static_cast<int64_t>(rs) + ru;
    for (int64_t j = 0; j < count; ++j) {
      const uint8_t* p = slotbytes(m, j, count);
      if (!p) continue;
      record r;
      r.word = std::string_view(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), wordmax));
      r.masterfreq = get32(p + at_masterfreq);
      r.currentfreq = b.readonly ? 0 : get32(p + at_currentfreq);
      r.flag = p[at_flag];
      if (b.readonly && r.masterfreq <= 0) r.flag = deletemark;
      r.token = static_cast<int32_t>(static_cast<uint32_t>(i) << 24) | static_cast<int32_t>(j);
      f(r);
    }
  }
}

std::array<int32_t, 95> fuzzybase::chars() const {
  std::array<int32_t, 95> t{};
  std::memcpy(t.data(), p_->b.mh.cfreq, sizeof p_->b.mh.cfreq);
  return t;
}

std::vector<int32_t> fuzzybase::pairs() const {
  std::vector<int32_t> t(nchars * nchars);
  std::memcpy(t.data(), p_->b.mh.tfreq, sizeof p_->b.mh.tfreq);
  return t;
}

void fuzzybase::close() {
  if (!p_ || !p_->b.isopen) return;
  try {
    flclose(p_->b);
  } catch (...) {
    fzbabandon(p_->b);
    p_->lock.reset();
    throw;
  }
  p_->lock.reset();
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
  const mapfile& m = b.buckets[static_cast<uint32_t>(token) >> 24].f;
  int32_t rs, ru;
  readheader(m, rs, ru);
  const uint8_t* p = slotbytes(m, token & 0xFFFFFF, static_cast<int64_t>(rs) + ru);
  if (!p || isanymarked(b, p)) return -1;
  return get32(p + at_masterfreq);
}

const char* version() { return NERITH_VERSION; }

}  // namespace nerith
