#include "text/ingest.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "store/chartables.h"
#include "store/errors.h"
#include "store/fuzzybase.h"
#include "store/lookup.h"
#include "store/record.h"
#include "store/say.h"
#include "store/wordbytes.h"
#include "store/wordstore.h"
#include "text/blockpass.h"
#include "text/pass.h"
#include "text/recentwords.h"
#include "text/textfile.h"
#include "text/textsample.h"

namespace nerith {

namespace {

void start(store::base& fz, int16_t masterflag) { beginpass(fz, masterflag != 0); }

// handover: the pass's changed pages go to write-back at its end (false
// when another pass follows at once and does it for both).
textcut pass(store::base& fz, textfile& t, const std::string& fntext, int16_t masterflag, bool handover) {
  const int64_t size = tsize(t);
  entry e;
  std::memset(&e, 0, sizeof e);
  // A few cells hold the separators and short words that recur line after line.
  recentwords recent(64);
  std::optional<mastertables> tables;
  if (masterflag) tables.emplace(fz);
  const textcut cut = passtext(
      t, size, fntext, *fz.out,
      [&](const uint8_t* line, size_t was) {
        if (!*line) return;
        if (tables)
          tables->count(line, was < static_cast<size_t>(linecut) ? was : static_cast<size_t>(linecut));
        else
          cfreq(fz, reinterpret_cast<const char*>(line), masterflag);
      },
      [&](const char* line, const tokspan* tok, int32_t ntok, auto&& length) {
        // The index of a large vocabulary lies far beyond the caches: the
        // cells of all the line's words are asked for at once, so that their
        // misses overlap instead of following one another.
        uint32_t keys[splitmax];
        for (int32_t i = 0; i < ntok; ++i) {
          const char* w = line + tok[i].start;
          keys[i] = wordkey(w, length(i));
          lookupahead(fz, w, length(i), keys[i]);
        }
        const int32_t mf = masterflag ? 1 : 0;
        const int32_t cf = masterflag ? 0 : 1;
        for (int32_t i = 0; i < ntok; ++i) {
          size_t len = length(i);
          const char* w = line + tok[i].start;
          const int32_t known = recent.find(w, len, keys[i]);
          auto store = [&] {
            if (known >= 0) {
              addagain(fz, known, mf, cf);
              return;
            }
            setword(e.word, w, len);
            e.flag = 0;
            e.masterfreq = mf;
            e.currentfreq = cf;
            recent.note(w, len, keys[i], addword(fz, e, len, keys[i]));
          };
          if (masterflag) {
            store();
            continue;
          }
          raisecurrentsum(fz);
          try {
            store();
          } catch (const error&) {
            // The refused word is not part of the text counted.
            lowercurrentsum(fz);
            throw;
          }
        }
      });
  // The tables are whole before the pages go to write-back.
  tables.reset();
  if (handover) ewritebackall(fz);
  sayline(*fz.out, masterflag ? "Append operation completed." : "Pass 1 completed.");
  return cut;
}

// Most words of a text whose start has few repeats are new: the lookup of
// each bucket is given room for as many as the start promises for the whole
// text, at the rate of distinct words the sample showed.
void reservefor(store::base& fz, const textsample& s, int64_t size) {
  const double scale = static_cast<double>(size) / static_cast<double>(s.bytes);
  for (int32_t b = 0; b < nbuckets; ++b) {
    if (s.inbucket[b] == 0) continue;
    lookupreserve(fz, b, static_cast<uint64_t>(static_cast<double>(s.inbucket[b]) * scale));
  }
}

}  // namespace

void cfreq(store::base& fz, const char* c, int16_t masterflag) {
  const uint8_t* line = reinterpret_cast<const uint8_t*>(c);
  if (!*line) return;
  if (masterflag) {
    countmaster(fz, line);
    return;
  }
  const passcells cells = passtables(fz, false);
  countcells(line, cells.single, cells.pair);
}

namespace {

// appendtext over the text file t, open at its start.
textcut passfile(store::base& fz, textfile& t, const std::string& fntext, int16_t masterflag, int threads,
                 bool handover, bool series) {
  // Left to choose, a large text of mostly distinct words is taken in line
  // by line: the two passes store the same bytes and say the same things.
  textsample s;
  if (threads == 0 && tsize(t) >= threadedfrom && sampletext(t.fd, s) && fewrepeatsin(s)) {
    threads = -1;
    reservefor(fz, s, tsize(t));
  }
  if (threads < 0) return pass(fz, t, fntext, masterflag, handover);
  textcut cut;
  const int64_t size = tsize(t);
  try {
    // A short text is read in one block of its own size: a block of the
    // usual megabyte would cost its mapping and unmapping for a few pages.
    const size_t blockbytes =
        size >= 0 && size < static_cast<int64_t>(passblock) ? (static_cast<size_t>(size) | 4095) + 1 : 0;
    cut = passover(fz, passsource{t.io, t.fd, size, fntext, series}, masterflag, threads, blockbytes);
  } catch (const std::bad_alloc&) {
    nomemory();
  }
  // A text shorter than a block changes a few pages of each file: handing
  // them to write-back here (cutting the room reserved ahead first) would
  // only repeat what the close does a moment later for every file at once.
  if (handover && (size < 0 || size >= static_cast<int64_t>(passblock))) ewritebackall(fz);
  sayline(*fz.out, masterflag ? "Append operation completed." : "Pass 1 completed.");
  return cut;
}

}  // namespace

textcut appendtext(store::base& fz, const std::string& fntext, int16_t masterflag, int threads, bool handover,
                   bool series) {
  start(fz, masterflag);
  textfile t;
  passopen(t, fntext, *fz.io);
  return passfile(fz, t, fntext, masterflag, threads, handover, series);
}

void appendbytes(store::base& fz, std::string_view bytes, int16_t masterflag, bool handover) {
  start(fz, masterflag);
  textfile t;
  if (!topenbytes(t, bytes)) nomemory();
  (void)pass(fz, t, "", masterflag, handover);
}

void learntexts(store::base& fz, const std::vector<std::string>& paths, size_t* learnt, textcut* cut) {
  // Texts too short for threads of their own are passed over in one series,
  // their words looked up once for all of them; a longer one is passed over
  // as appendtext would, and the series starts again after it. A text alone
  // is passed over as appendtext passes over it: no index pays for one.
  std::unique_ptr<passseries> series;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) asreopened(fz);
    const bool last = i + 1 == paths.size();
    start(fz, 1);
    textfile t;
    passopen(t, paths[i], *fz.io);
    const int64_t size = tsize(t);
    if (size < 0 || size >= threadedfrom || paths.size() == 1) {
      series.reset();
      const textcut c = passfile(fz, t, paths[i], 1, 0, last, paths.size() > 1);
      if (cut) *cut += c;
      if (learnt) *learnt = i + 1;
      continue;
    }
    try {
      if (!series) series = std::make_unique<passseries>(fz, 1);
      const textcut c = series->pass(passsource{t.io, t.fd, size, paths[i], true});
      if (cut) *cut += c;
    } catch (const std::bad_alloc&) {
      nomemory();
    }
    if (last) ewritebackall(fz);
    sayline(*fz.out, "Append operation completed.");
    if (learnt) *learnt = i + 1;
  }
}

void learntexts(store::base& fz, const std::vector<std::string_view>& texts, size_t* learnt) {
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) asreopened(fz);
    appendbytes(fz, texts[i], 1, i + 1 == texts.size());
    if (learnt) *learnt = i + 1;
  }
}

void appendtofzb(store::base& fz, const std::string& fnfzb, const std::string& fntext, int16_t masterflag,
                 int threads) {
  flopen(fz, fnfzb);
  (void)appendtext(fz, fntext, masterflag, threads);
}

}  // namespace nerith
