#include "text/compare.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/sysio.h"
#include "store/coding.h"
#include "store/digest.h"
#include "store/errors.h"
#include "store/fuzzybase.h"
#include "store/lookup.h"
#include "store/opened.h"
#include "store/pieces.h"
#include "store/record.h"
#include "store/reserved.h"
#include "store/say.h"
#include "store/wordbytes.h"
#include "text/exactsum.h"
#include "text/ordersum.h"

namespace nerith {

namespace {

constexpr int64_t countmax = std::numeric_limits<int32_t>::max();

struct fileclose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

long double lsqrtl(long double x) { return sqrtl(x); }

long double lpowl(long double x, long double y) {
  if (y == 2.0L) return x * x;
  return powl(x, y);
}

// The exponent of every square, a single-precision constant.
constexpr float two = 2.0f;

// A share of a total; a share of nothing is nothing.
double share(int32_t part, int32_t total) {
  return total != 0 ? static_cast<double>(part) / static_cast<double>(total) : 0.0;
}

long double lshare(int32_t part, int64_t total) {
  return static_cast<long double>(part) / static_cast<long double>(total);
}

// What the comparison looks at besides the records.
struct inputs {
  int32_t mastersum;
  int32_t csum;
  const tokfreq* toklist;   // ten of the base
  const tokfreq* ctoklist;  // ten of the text
  const int32_t* mcfreq;    // the base's tables
  const int32_t* mtfreq;
  const int32_t* ccfreq;  // the text's tables
  const int32_t* ctfreq;
};

// The record scan, in bucket and slot order; both ways of comparing feed it
// the same records in the same order, so their sums are the same numbers.
struct tally {
  double sfreq = 0;
  int32_t ccfreq = 0;
  std::string block;  // the notes the scan writes
};

// What an unmarked record adds to the sum, and its two shares.
inline double recordterm(const inputs& in, int32_t masterfreq, int32_t currentfreq, double& mfreq, double& cfreq) {
  mfreq = in.mastersum != 0 ? share(masterfreq, in.mastersum) : 0;
  cfreq = in.csum != 0 ? share(currentfreq, in.csum) : 0;
  return std::sqrt(std::fabs(std::pow(mfreq, two) - std::pow(cfreq, two)));
}

// Adds the record at slot j of its bucket; the mark the console shows for
// it, or 0 for none.
inline char tallyrecord(tally& t, const inputs& in, int64_t j, int32_t masterfreq, int32_t currentfreq, bool marked) {
  if (marked) return ':';
  if (j == 0) {
    if (in.mastersum == 0) t.block += "Master Freq is empty!\n";
    if (in.csum == 0) t.block += "Current Freq is empty!\n";
  }
  double mfreq, cfreq;
  t.sfreq += recordterm(in, masterfreq, currentfreq, mfreq, cfreq);
  t.ccfreq += 1;
  return mfreq != 0 && cfreq != 0 ? '.' : 0;
}

// The digest of slots lo up to hi of bucket b as the records stand: the
// opening's bytes where they are still true, the records' own otherwise.
void digest(const store::base& fz, const recorddigest* d, int32_t b, int64_t count, int64_t lo, int64_t hi,
            uint8_t* code) {
  const mapfile& f = fz.bucketfile(b);
  int64_t from = hi, to = hi;  // the part the search's bytes cover
  if (d && d->code[b]) {
    from = std::max(lo, d->from[b]);
    to = std::min(hi, d->to[b]);
    if (from >= to) from = to = hi;
  }
  for (int64_t j = lo; j < hi; ++j) {
    if (j == from) {
      std::memcpy(code + (j - lo), d->code[b].get() + (j - d->from[b]), static_cast<size_t>(to - from));
      j = to - 1;
      continue;
    }
    const uint8_t* p = slotbytes(f, j, count);
    code[j - lo] = p ? digestcode(p, j) : readrecord;
  }
  if (!d || from == to) return;
  // The records the pass may have stored into are read again.
  const int32_t first = static_cast<int32_t>(static_cast<uint32_t>(b) << 24) | static_cast<int32_t>(from);
  for (auto t = std::lower_bound(d->found.begin(), d->found.end(), first);
       t != d->found.end() && (static_cast<uint32_t>(*t) >> 24) == static_cast<uint32_t>(b) && (*t & 0x00FFFFFF) < to;
       ++t)
    code[(*t & 0x00FFFFFF) - lo] = readrecord;
}

// The first of the codes from i on, up to n, that is not a master count (a
// record to read or a marked one), or n. Eight codes are looked at a time.
int64_t runend(const uint8_t* code, int64_t i, int64_t n) {
  for (; i + 8 <= n; i += 8) {
    const uint64_t v = load8(code + i);
    if (const uint64_t z = zerobytes(v) | zerobytes(~v)) return i + static_cast<int64_t>(firstzero(z));
  }
  while (i < n && code[i] - 1u < static_cast<unsigned>(mostdigested)) ++i;
  return i;
}

// The opening's digest, when no record it describes has changed since: the
// current counts of the records the tail search found and of the new ones
// after them account for the whole growth of the current sum, and the master
// sum has not moved (see store/digest.h). Null otherwise.
const recorddigest* trusted(const store::base& fz) {
  const recorddigest* d = fz.digest();
  if (!d || fz.master().mastersum != d->mastersum) return nullptr;
  int64_t now = 0;
  for (int b = 0; b < nbuckets; ++b) {
    const mapfile& f = fz.bucketfile(b);
    int32_t rs, ru;
    readheader(f, rs, ru);
    if (rs != d->rs[b] || ru < d->ru[b]) return nullptr;
    const int64_t count = static_cast<int64_t>(rs) + ru;
    for (int64_t j = static_cast<int64_t>(d->rs[b]) + d->ru[b]; j < count; ++j) {
      const uint8_t* p = slotbytes(f, j, count);
      if (!p) return nullptr;
      now += storedcurrent(p);
    }
  }
  for (const int32_t t : d->found) now += currentof(fz, t);
  return now == static_cast<int64_t>(fz.master().csum) - d->csum ? d : nullptr;
}

// The record scan of extractset, in bucket and slot order. The records are
// digested on a few threads, a piece at a time (from the opening's bytes
// where those are still true), and summed here in order: the
// sum of doubles must be made in the one order to give the same figures, and
// so is the only part left on one thread. The marks the console shows go out
// a piece at a time, between the lines that name the buckets as the scan
// reaches them.
void foldrecords(const store::base& fz, const inputs& in, tally& t) {
  console& out = *fz.out;
  // What a digested record adds, by its master count: the same function of
  // the same numbers the record itself would give.
  double term[256] = {};
  for (int32_t m = 1; m <= mostdigested; ++m) {
    double mfreq, cfreq;
    term[m] = recordterm(in, m, 0, mfreq, cfreq);
  }
  int64_t from[nbuckets] = {}, to[nbuckets] = {};
  int64_t records = 0;
  for (int b = 0; b < nbuckets; ++b) {
    int32_t rs, ru;
    readheader(fz.bucketfile(b), rs, ru);
    to[b] = static_cast<int64_t>(rs) + ru;
    records += to[b];
  }
  const std::vector<piece> pc = cutpieces(from, to);
  const recorddigest* d = trusted(fz);
  // Records the digest covers cost a copy of their bytes: only the others
  // are worth threads of their own.
  int64_t toread = records;
  if (d) {
    for (int b = 0; b < nbuckets; ++b)
      if (d->code[b]) toread -= std::max<int64_t>(0, std::min(to[b], d->to[b]) - d->from[b]);
  }
  int said = 0;  // buckets named so far
  std::string marks;
  auto upto = [&](int b) {
    for (; said <= b && said < nbuckets; ++said) say(out, "Scanning: %i/%i  \r", said + 1, 6);
  };
  // A piece the digest covers whole, with no record the pass may have
  // stored into, is summed from the digest itself.
  std::vector<uint8_t> direct(pc.size(), 0);
  if (d) {
    for (size_t k = 0; k < pc.size(); ++k) {
      const piece& p = pc[k];
      if (!d->code[p.bucket] || p.lo < d->from[p.bucket] || p.hi > d->to[p.bucket]) continue;
      const int32_t first = static_cast<int32_t>(static_cast<uint32_t>(p.bucket) << 24) | static_cast<int32_t>(p.lo);
      const int32_t last = static_cast<int32_t>(static_cast<uint32_t>(p.bucket) << 24) | static_cast<int32_t>(p.hi - 1);
      const auto t = std::lower_bound(d->found.begin(), d->found.end(), first);
      direct[k] = t == d->found.end() || *t > last;
    }
  }
  inorder(
      pc.size(), scanthreads(toread), static_cast<size_t>(piecerecords),
      [&](size_t k, uint8_t* code) {
        const piece& p = pc[k];
        if (!direct[k]) digest(fz, d, p.bucket, to[p.bucket], p.lo, p.hi, code);
      },
      [&](size_t k, const uint8_t* made) {
        const piece& p = pc[k];
        upto(p.bucket);
        const uint8_t* code = direct[k] ? d->code[p.bucket].get() + (p.lo - d->from[p.bucket]) : made;
        const mapfile& f = fz.bucketfile(p.bucket);
        double sfreq = t.sfreq;
        int32_t counted = t.ccfreq;
        const int64_t n = p.hi - p.lo;
        for (int64_t i = 0; i < n; ++i) {
          // A run of digested records is summed in one go, in its order.
          const int64_t run = runend(code, i, n);
          if (run > i) {
            sfreq = ordersum(sfreq, term, code + i, static_cast<size_t>(run - i));
            counted += static_cast<int32_t>(run - i);
            i = run - 1;
            continue;
          }
          if (code[i] == markedrecord) {
            marks += ':';
            continue;
          }
          t.sfreq = sfreq;
          t.ccfreq = counted;
          entry e;
          eread(f, static_cast<int32_t>(p.lo + i), e);
          const char mark = tallyrecord(t, in, p.lo + i, e.masterfreq, e.currentfreq, (e.flag & deletemark) != 0);
          if (mark) marks += mark;
          sfreq = t.sfreq;
          counted = t.ccfreq;
        }
        t.sfreq = sfreq;
        t.ccfreq = counted;
        if (!marks.empty()) out.write(marks);
        marks.clear();
      });
  upto(nbuckets);
}

void put(std::string& block, const char* fmt, double v) {
  char line[128];
  int n = std::snprintf(line, sizeof line, fmt, v);
  if (n > 0) block.append(line, std::min(static_cast<size_t>(n), sizeof line - 1));
}

}  // namespace

// The character pairs, and the 64-bit words of a bit for each.
constexpr int npairs = nchars * nchars;
constexpr int pairwords = (npairs + 63) / 64;

// What a comparison needs of a base besides the text's own records: made
// once, read by any number of comparisons at once.
struct comparetotals {
  // What the totals were made of: a base changed since is seen by them.
  int32_t mastersum = 0;
  int32_t totalwords = 0;
  int32_t rs[nbuckets] = {}, ru[nbuckets] = {};
  int64_t records[nbuckets] = {};
  // The word pass of a text with no word: the sum of every counted record's
  // term, kept exactly, the records counted and which buckets count slot 0.
  exactsum words;
  int32_t counted = 0;
  bool slot0[nbuckets] = {};
  // The character tables' sums, and each pair's term for a text without
  // that pair (valid while ctmsum > 0).
  int64_t cmsum = 0, ctmsum = 0;
  std::vector<long double> pairalone;
  // The base's side of each character's and each pair's term (its share
  // squared), and which pairs the base has, a bit each.
  long double charsq[nchars] = {};
  std::vector<long double> pairsq;
  uint64_t pairsin[pairwords] = {};
  // What the base's pair terms of each word of pairsin add, in whole steps,
  // to a pair sum in each binade from pairlo on (see pairstep): -1 where
  // they cannot be added so.
  static constexpr int pairlo = -24, pairbinades = 26;
  std::vector<int64_t> pairsteps;  // by binade, a word each
  // Each record's byte as the opening leaves it (see store/digest.h): the
  // record-order sum runs over these, a run of small master counts at a time,
  // or a block of them at a time where the blocks allow (each code's term,
  // the share of its master count, is the same whatever the text).
  std::vector<uint8_t> code[nbuckets];
  double term[256] = {};
  orderblocks blocks[nbuckets];
};

namespace {

// What `sum += t` adds to a double sum in [2^e, 2^(e+1)) for a long double
// term t, so long as the sum stays below 2^(e+1): the long double sum's
// rounding (on a grid that s, a whole number of steps, keeps even) and then
// the double's, a whole number of the sum's steps 2^(e-52). -1 where that
// depends on the sum (t ends half-way between two steps) or t is not below 2^e.
int64_t pairstep(long double t, int e) {
  const long double q = std::ldexp(t, 52 - e);  // in steps, exactly
  if (!(q >= 0 && q < 0x1p52L)) return -1;
  constexpr int extra = std::numeric_limits<long double>::digits - 53;
  static_assert(extra >= 0);
  if constexpr (extra == 0) {
    if (q - std::floor(q) == 0.5L) return -1;
    return static_cast<int64_t>(std::nearbyint(q));
  } else {
    const long double a = std::nearbyint(std::ldexp(q, extra));  // the long double sum, ties to even
    const long double whole = std::floor(std::ldexp(a, -extra));
    const long double rest = a - std::ldexp(whole, extra), half = std::ldexp(1.0L, extra - 1);  // exact
    if (rest == half) return -1;
    return static_cast<int64_t>(whole) + (rest > half ? 1 : 0);
  }
}

// A bit for each pair the text has, 64 pairs a word.
void pairsof(const int32_t* count, uint64_t* has) {
  int k = 0;
#if defined(__SSE2__)
  // Four counts a compare: a bit per count with no branch and no shift each.
  const __m128i zero = _mm_setzero_si128();
  for (int w = 0; w < npairs / 64; ++w) {
    uint64_t bits = 0;
    for (int q = 0; q < 16; ++q, k += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(count + k));
      const auto none = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, zero))));
      bits |= static_cast<uint64_t>(~none & 0xF) << (4 * q);
    }
    has[w] = bits;
  }
#endif
  for (int w = k / 64; w < pairwords; ++w) {
    uint64_t bits = 0;
    for (int j = 0; j < 64 && k < npairs; ++j, ++k) bits |= uint64_t{count[k] != 0} << j;
    has[w] = bits;
  }
}

// The character terms as finish() adds them, in the same order, each pair
// that neither the base nor the text has left out (it adds 0); the base's
// term for a pair the text lacks taken from the totals. Bit for bit the
// figures of the full loop.
void charterms(const inputs& in, const comparetotals* bt, int64_t& cmsum, int64_t& ccsum, int64_t& ctmsum,
               int64_t& ctcsum, double& charfreq, double& chartouple) {
  if (bt) {
    cmsum = bt->cmsum;
    ctmsum = bt->ctmsum;
  } else {
    for (int i = 0; i < nchars; ++i) cmsum += in.mcfreq[i];
    for (int k = 0; k < nchars * nchars; ++k) ctmsum += in.mtfreq[k];
  }
  for (int i = 0; i < nchars; ++i) ccsum += in.ccfreq[i];
  if (bt) {
    // The base's squares made once; the pairs either side has, in order.
    for (int k = 0; k < npairs; ++k) ctcsum += in.ctfreq[k];
    uint64_t has[pairwords];
    pairsof(in.ctfreq, has);
    if (cmsum > 0 && ccsum > 0)
      for (int i = 0; i < nchars; ++i)
        charfreq += lsqrtl(std::fabs(bt->charsq[i] - lpowl(lshare(in.ccfreq[i], ccsum), two)));
    if (!(ctmsum > 0 && ctcsum > 0)) return;
    double sum = chartouple;
    for (int w = 0; w < pairwords; ++w) {
      const uint64_t text = has[w];
      // A word of pairs the text lacks: the base's terms added at once, in
      // the whole steps each adds while the sum stays in its binade.
      if (!text && sum >= 0x1p-1000 && std::isfinite(sum)) {
        int e;
        (void)std::frexp(sum, &e);
        e -= 1;  // sum lies in [2^e, 2^(e+1))
        if (e >= comparetotals::pairlo && e < comparetotals::pairlo + comparetotals::pairbinades) {
          const int64_t add =
              bt->pairsteps[static_cast<size_t>(e - comparetotals::pairlo) * pairwords + static_cast<size_t>(w)];
          const auto room = static_cast<int64_t>((std::ldexp(1.0, e + 1) - sum) * std::ldexp(1.0, 52 - e));
          if (add >= 0 && add < room) {
            sum += static_cast<double>(add) * std::ldexp(1.0, e - 52);
            continue;
          }
        }
      }
      for (uint64_t bits = bt->pairsin[w] | text; bits; bits &= bits - 1) {
        const int j = std::countr_zero(bits);
        const auto k = static_cast<size_t>(w * 64 + j);
        if (!((text >> j) & 1)) {
          sum += bt->pairalone[k];
          continue;
        }
        sum += lsqrtl(std::fabs(bt->pairsq[k] - lpowl(lshare(in.ctfreq[k], ctcsum), two)));
      }
    }
    chartouple = sum;
    return;
  }
  for (int k = 0; k < nchars * nchars; ++k) ctcsum += in.ctfreq[k];
  if (cmsum > 0 && ccsum > 0)
    for (int i = 0; i < nchars; ++i)
      charfreq += lsqrtl(std::fabs(lpowl(lshare(in.mcfreq[i], cmsum), two) - lpowl(lshare(in.ccfreq[i], ccsum), two)));
  if (!(ctmsum > 0 && ctcsum > 0)) return;
  for (int k = 0; k < nchars * nchars; ++k) {
    const int32_t m = in.mtfreq[k], c = in.ctfreq[k];
    if (m == 0 && c == 0) continue;
    if (bt && c == 0) {
      chartouple += bt->pairalone[static_cast<size_t>(k)];
      continue;
    }
    chartouple += lsqrtl(std::fabs(lpowl(lshare(m, ctmsum), two) - lpowl(lshare(c, ctcsum), two)));
  }
}

comparison finish(tally& t, const inputs& in, const std::string& s, const std::string& txt,
                  const comparetotals* bt = nullptr) {
  comparison r;
  std::string& block = t.block;
  double sfreq = t.sfreq, touplefreq = 0, charfreq = 0, chartouple = 0;
  int32_t ctouplefreq = 0;
  // Wider than a count: the tables of a large text can sum past 32 bits.
  int64_t cmsum = 0, ccsum = 0, ctmsum = 0, ctcsum = 0;
  r.fig.sfreq = sfreq;
  put(block, "Sfreq: %10.8f\n", sfreq);
  if (t.ccfreq != 0) {
    sfreq = sfreq / t.ccfreq;
  } else {
    block += "No words matched in token list [level 2]\n";
    sfreq = 0;
  }

  for (int i = 0; i < 10; ++i) {
    const tokfreq& c = in.ctoklist[i];
    for (int j = 0; j < 10; ++j) {
      const tokfreq& m = in.toklist[j];
      if (c.token1 != m.token1 || c.token2 != m.token2) continue;
      double p = share(m.freq, in.mastersum);
      double q = share(c.freq, in.csum);
      double d = std::fabs(std::pow(p, two) - std::pow(q, two));
      long double weight = 1.0L - static_cast<long double>(std::abs(i - j)) / 10.0L;
      touplefreq += lsqrtl(d) * weight;
      ctouplefreq += 1;
    }
  }
  if (ctouplefreq != 0)
    touplefreq = touplefreq / ctouplefreq;
  else
    touplefreq = 0;

  // The two sums are apart, so the character terms and the pair terms may
  // be added in loops of their own, each in its order.
  charterms(in, bt, cmsum, ccsum, ctmsum, ctcsum, charfreq, chartouple);
  charfreq = charfreq / 96;
  chartouple = chartouple / 9216;

  block += "SOURCE TEXT: " + txt + "\n";
  block += "FUZZYBASE  : " + s + "\n";
  if (cmsum == 0) block += "Oops! Master  Char Sum is Empty!";
  if (ccsum == 0) block += "Oops! Current Char Sum is Empty!";
  if (ctmsum == 0) block += "Oops! Master  Touple Char Sum is Empty!";
  if (ctcsum == 0) block += "Oops! Current Touple Char Sum is Empty!";
  put(block, "L1: %10.8f deg of closeness  [TOKEN TOUPLES]\n", touplefreq);
  put(block, "L2: %10.8f deg of difference [TOKEN FREQ   ]\n", sfreq);
  put(block, "L3: %10.8f deg of difference [CHAR  TOUPLES]\n", chartouple);
  put(block, "L4: %10.8f deg of difference [CHAR  FREQ   ]\n", charfreq);
  block += "\n";
  r.fig.l1 = touplefreq;
  r.fig.l2 = sfreq;
  r.fig.l3 = chartouple;
  r.fig.l4 = charfreq;
  r.block = std::move(block);
  return r;
}

// The text's word as a lookup reads it: 56 readable bytes.
struct padded {
  char w[wordmax + 8] = {};
  padded() = default;
  explicit padded(const std::string& s) { set(s); }
  void set(const std::string& s) { std::memcpy(w, s.data(), std::min(s.size(), sizeof w - 1)); }
};

}  // namespace

void extractset(store::base& fz, const std::string& txt, const std::string& cmpf) {
  console& out = *fz.out;
  const masterheader& mh = fz.master();
  refuseownset(fz, cmpf);
  std::unique_ptr<std::FILE, fileclose> set(openstream(*fz.io, cmpf.c_str(), "a", true));
  if (!set) setopenfailed();
  const inputs in{mh.mastersum, mh.csum,         mh.toklist,          mh.ctoklist,
                  mh.cfreq,     &mh.tfreq[0][0], fz.current().ccfreq, &fz.current().ctfreq[0][0]};
  tally t;
  foldrecords(fz, in, t);
  const comparison r = finish(t, in, fz.name, txt);
  // Closing the stream puts the file on disk before the run says it is done.
  if (std::fputs(r.block.c_str(), set.get()) < 0 || std::fclose(set.release()) != 0) setwritefailed(cmpf);
  sayline(out, "Done.");
}

void refuseownset(const store::base& fz, const std::string& cmpf) {
  if (isreservedname(fz, cmpf)) setisbasefile(cmpf);
}

namespace {

// Where each word of a text goes: a record the lookup finds (its current
// count becomes the word's count, its mark goes), or a new record after the
// last of its bucket, in the order of first occurrence, as the pass would
// append it. A new record the pass would refuse refuses the comparison,
// unless the text itself is refused before that word.
struct placed {
  struct hit {
    int32_t token;
    int32_t count;
  };
  std::vector<hit> hits;  // by token
  std::vector<int32_t> fresh[nbuckets];
  int64_t records[nbuckets];
  int32_t csum = 0;
};

placed place(const store::base& fz, const text_counts& text) {
  placed r;
  for (int b = 0; b < nbuckets; ++b) {
    int32_t rs, ru;
    readheader(fz.bucketfile(b), rs, ru);
    r.records[b] = static_cast<int64_t>(rs) + ru;
  }
  int64_t words = fz.master().totalwords;
  // The words before a refusal, looked up together.
  size_t n = text.tokens.size();
  if (text.refused_at >= 0)
    for (size_t i = 0; i < n; ++i)
      if ((i < text.first.size() ? text.first[i] : 0) >= text.refused_at) {
        n = i;
        break;
      }
  std::vector<padded> keys(n);
  std::vector<const char*> key(n);
  std::vector<size_t> len(n);
  std::vector<int32_t> tokens(n);
  for (size_t i = 0; i < n; ++i) {
    const std::string& word = text.tokens[i].first;
    keys[i].set(word);
    key[i] = keys[i].w;
    len[i] = std::min(word.size(), static_cast<size_t>(wordmax));
  }
  findtokens(fz, key.data(), len.data(), n, tokens.data());
  r.hits.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const int32_t count = text.tokens[i].second;
    const int32_t token = tokens[i];
    if (token >= 0) {
      r.hits.push_back({token, count});
      continue;
    }
    const int b = ahash(key[i], nbuckets);
    const int64_t slot = r.records[b] + static_cast<int64_t>(r.fresh[b].size());
    if (slot >= slotlimit) throw bucketfullerror(fz.bucketfile(b).path, slot, slotlimit);
    if (words == countmax) throw overflowerror("the number of words");
    ++words;
    r.fresh[b].push_back(count);
  }
  if (text.refused_at >= 0) throw plainerror(1, text.refusal);
  std::sort(r.hits.begin(), r.hits.end(), [](const placed::hit& a, const placed::hit& b) { return a.token < b.token; });
  r.csum = static_cast<int32_t>(text.total);
  return r;
}

// A stored record as the comparison reads it: its master count, and whether
// it stays out of the sums unless the text has its word.
struct stored {
  int32_t masterfreq;
  bool marked;
};
inline stored readstored(const mapfile& f, int64_t j, int64_t count) {
  const uint8_t* p = slotbytes(f, j, count);
  const int32_t masterfreq = p ? storedmaster(p) : 0;
  return {masterfreq, !p || markedonopen(masterfreq, storedflag(p))};
}

// The word pass over every record in bucket and slot order, as G makes it.
void recordorder(const store::base& fz, const placed& w, const inputs& in, tally& t) {
  auto next = w.hits.begin();
  for (int b = 0; b < nbuckets; ++b) {
    const mapfile& f = fz.bucketfile(b);
    const int64_t count = w.records[b];
    for (int64_t j = 0; j < count; ++j) {
      stored r = readstored(f, j, count);
      int32_t currentfreq = 0;
      const int32_t token = static_cast<int32_t>(static_cast<uint32_t>(b) << 24) | static_cast<int32_t>(j);
      for (; next != w.hits.end() && next->token == token; ++next) {
        currentfreq += next->count;
        r.marked = false;
      }
      (void)tallyrecord(t, in, j, r.masterfreq, currentfreq, r.marked);
    }
    for (size_t k = 0; k < w.fresh[b].size(); ++k)
      (void)tallyrecord(t, in, count + static_cast<int64_t>(k), 0, w.fresh[b][k], false);
  }
}

// The same pass over the base's record bytes, the records of the text's
// words and the records no byte describes read one by one: the same terms
// added in the same order, so the same double.
void recordcodes(const store::base& fz, const comparetotals& bt, const placed& w, const inputs& in, tally& t) {
  const double* term = bt.term;
  constexpr auto block = static_cast<int64_t>(orderblocks::block);
  // Slots lo up to hi of bucket b, none of them a record of the text's words:
  // whole blocks where they add whole steps, the rest run by run.
  const auto fold = [&](int b, int64_t lo, int64_t hi) {
    const uint8_t* code = bt.code[b].data();
    const orderblocks& blocks = bt.blocks[b];
    const mapfile& f = fz.bucketfile(b);
    for (int64_t i = lo; i < hi;) {
      if (i % block == 0) {
        auto at = static_cast<size_t>(i);
        t.sfreq = blocks.skip(t.sfreq, at, static_cast<size_t>(hi), t.ccfreq);
        i = static_cast<int64_t>(at);
        if (i >= hi) break;
      }
      const int64_t end = std::min(hi, (i / block + 1) * block);
      for (; i < end; ++i) {
        const int64_t run = runend(code, i, end);
        if (run > i) {
          t.sfreq = ordersum(t.sfreq, term, code + i, static_cast<size_t>(run - i), &blocks);
          t.ccfreq += static_cast<int32_t>(run - i);
          i = run - 1;
          continue;
        }
        if (code[i] == markedrecord) continue;
        const stored r = readstored(f, i, w.records[b]);
        (void)tallyrecord(t, in, i, r.masterfreq, 0, r.marked);
      }
    }
  };
  auto h = w.hits.begin();
  for (int b = 0; b < nbuckets; ++b) {
    const int64_t count = w.records[b];
    int64_t at = 0;
    for (; h != w.hits.end() && (static_cast<uint32_t>(h->token) >> 24) == static_cast<uint32_t>(b);) {
      const int32_t token = h->token;
      const int64_t j = token & 0x00FFFFFF;
      int32_t currentfreq = 0;
      for (; h != w.hits.end() && h->token == token; ++h) currentfreq += h->count;
      fold(b, at, j);
      const stored r = readstored(fz.bucketfile(b), j, count);
      (void)tallyrecord(t, in, j, r.masterfreq, currentfreq, false);
      at = j + 1;
    }
    fold(b, at, count);
    for (size_t k = 0; k < w.fresh[b].size(); ++k)
      (void)tallyrecord(t, in, count + static_cast<int64_t>(k), 0, w.fresh[b][k], false);
  }
}

// The same pass from the base's totals: the records of the text's words
// taken out of the exact sum of a text with no word and put back with their
// counts, the text's new words added. The sum is the true sum of the very
// terms G adds, rounded once; G's own rounds at every record, so the two
// differ by less than a rounding per record (see within()).
void fromtotals(const store::base& fz, const comparetotals& bt, const placed& w, const inputs& in, tally& t) {
  exactsum sum = bt.words;
  int32_t counted = bt.counted;
  bool slot0[nbuckets];
  std::copy(std::begin(bt.slot0), std::end(bt.slot0), slot0);
  double mfreq, cfreq;
  for (auto h = w.hits.begin(); h != w.hits.end();) {
    const int32_t token = h->token;
    int32_t currentfreq = 0;
    for (; h != w.hits.end() && h->token == token; ++h) currentfreq += h->count;
    const int b = static_cast<int>(static_cast<uint32_t>(token) >> 24);
    const int64_t j = token & 0x00FFFFFF;
    const stored r = readstored(fz.bucketfile(b), j, w.records[b]);
    if (r.marked) {
      counted += 1;
      if (j == 0) slot0[b] = true;
    } else {
      sum.sub(recordterm(in, r.masterfreq, 0, mfreq, cfreq));
    }
    sum.add(recordterm(in, r.masterfreq, currentfreq, mfreq, cfreq));
  }
  for (int b = 0; b < nbuckets; ++b) {
    if (w.records[b] == 0 && !w.fresh[b].empty()) slot0[b] = true;
    for (const int32_t c : w.fresh[b]) sum.add(recordterm(in, 0, c, mfreq, cfreq));
    counted += static_cast<int32_t>(w.fresh[b].size());
  }
  for (int b = 0; b < nbuckets; ++b) {
    if (!slot0[b]) continue;
    if (in.mastersum == 0) t.block += "Master Freq is empty!\n";
    if (in.csum == 0) t.block += "Current Freq is empty!\n";
  }
  t.sfreq = sum.finite() ? sum.value() : std::numeric_limits<double>::quiet_NaN();
  t.ccfreq = counted;
}

std::string printed(const char* fmt, double v) {
  std::string s;
  put(s, fmt, v);
  return s;
}

// Whether "%10.8f" prints a and b (a <= b) alike. Printing rounds the value
// times 10^8 to a whole number, so two values whose scaled doubles lie
// clearly on one side of the same half-way point print alike; any nearer to
// one, or outside the plain range, are printed and compared.
bool printalike(double a, double b) {
  if (!std::signbit(a) && !std::signbit(b) && b < 1e6) {
    const double x = a * 1e8, y = b * 1e8;  // within a rounding of the exact products
    const double wx = std::floor(x), wy = std::floor(y);
    const double fx = x - wx, fy = y - wy;  // exact
    const double margin = y * 0x1p-48 + 0x1p-40;
    if (std::fabs(fx - 0.5) > margin && std::fabs(fy - 0.5) > margin && wx + (fx > 0.5 ? 1 : 0) == wy + (fy > 0.5 ? 1 : 0))
      return true;
  }
  return printed("%10.8f", a) == printed("%10.8f", b);
}

// Whether G's sum, which lies within a rounding per record of the true sum
// s of n non-negative terms, prints as s does in both lines that show it.
bool within(double s, int32_t n) {
  if (!std::isfinite(s)) return false;
  if (n == 0) return true;
  const double slack = s * (static_cast<double>(n) + 4) * 0x1p-52;
  const double lo = s - slack, hi = s + slack;
  return printalike(lo, hi) && printalike(lo / n, hi / n);
}

}  // namespace

std::shared_ptr<const comparetotals> maketotals(const store::base& fz) {
  auto bt = std::make_shared<comparetotals>();
  const masterheader& mh = fz.master();
  bt->mastersum = mh.mastersum;
  bt->totalwords = mh.totalwords;
  const tokfreq none[10] = {};
  const inputs in{mh.mastersum, 0, mh.toklist, none, mh.cfreq, &mh.tfreq[0][0], nullptr, nullptr};
  double mfreq, cfreq;
  for (int b = 0; b < nbuckets; ++b) {
    const mapfile& f = fz.bucketfile(b);
    readheader(f, bt->rs[b], bt->ru[b]);
    const int64_t count = static_cast<int64_t>(bt->rs[b]) + bt->ru[b];
    bt->records[b] = count;
    bt->code[b].reserve(static_cast<size_t>(count));
    for (int64_t j = 0; j < count; ++j) {
      const stored r = readstored(f, j, count);
      bt->code[b].push_back(r.marked                                 ? markedrecord
                            : r.masterfreq <= mostdigested && j != 0 ? static_cast<uint8_t>(r.masterfreq)
                                                                     : readrecord);
      if (r.marked) continue;
      if (j == 0) bt->slot0[b] = true;
      bt->words.add(recordterm(in, r.masterfreq, 0, mfreq, cfreq));
      bt->counted += 1;
    }
  }
  for (int32_t m = 1; m <= mostdigested; ++m) bt->term[m] = recordterm(in, m, 0, mfreq, cfreq);
  for (int b = 0; b < nbuckets; ++b) bt->blocks[b] = orderblocks(bt->term, bt->code[b].data(), bt->code[b].size());
  for (int i = 0; i < nchars; ++i) bt->cmsum += mh.cfreq[i];
  const int32_t* mt = &mh.tfreq[0][0];
  for (int k = 0; k < nchars * nchars; ++k) bt->ctmsum += mt[k];
  bt->pairalone.assign(static_cast<size_t>(nchars) * nchars, 0.0L);
  bt->pairsq.assign(static_cast<size_t>(nchars) * nchars, 0.0L);
  if (bt->cmsum > 0)
    for (int i = 0; i < nchars; ++i) bt->charsq[i] = lpowl(lshare(mh.cfreq[i], bt->cmsum), two);
  for (int k = 0; k < npairs; ++k)
    if (mt[k] != 0) bt->pairsin[k / 64] |= uint64_t{1} << (k % 64);
  if (bt->ctmsum > 0)
    for (int k = 0; k < nchars * nchars; ++k) {
      bt->pairsq[static_cast<size_t>(k)] = lpowl(lshare(mt[k], bt->ctmsum), two);
      bt->pairalone[static_cast<size_t>(k)] =
          lsqrtl(std::fabs(lpowl(lshare(mt[k], bt->ctmsum), two) - lpowl(lshare(0, 1), two)));
    }
  bt->pairsteps.assign(static_cast<size_t>(comparetotals::pairbinades) * pairwords, -1);
  if (bt->ctmsum > 0)
    for (int x = 0; x < comparetotals::pairbinades; ++x)
      for (int w = 0; w < pairwords; ++w) {
        int64_t add = 0;
        for (uint64_t bits = bt->pairsin[w]; bits && add >= 0; bits &= bits - 1) {
          const int64_t d = pairstep(bt->pairalone[static_cast<size_t>(w * 64 + std::countr_zero(bits))],
                                     comparetotals::pairlo + x);
          add = d < 0 ? -1 : add + d;
        }
        bt->pairsteps[static_cast<size_t>(x) * pairwords + static_cast<size_t>(w)] = add;
      }
  return bt;
}

bool totalsfit(const comparetotals& bt, const store::base& fz) {
  if (bt.mastersum != fz.master().mastersum || bt.totalwords != fz.master().totalwords) return false;
  for (int b = 0; b < nbuckets; ++b) {
    int32_t rs, ru;
    readheader(fz.bucketfile(b), rs, ru);
    if (rs != bt.rs[b] || ru != bt.ru[b]) return false;
  }
  return true;
}

namespace {

// What both ways of comparing read: the base's totals and tables, the
// text's, and no token pairs on the text's side.
inputs inputsof(const masterheader& mh, const placed& w, const text_counts& text) {
  static const tokfreq none[10] = {};
  return inputs{mh.mastersum, w.csum,          mh.toklist,        none,
                mh.cfreq,     &mh.tfreq[0][0], text.chars.data(), text.pairs.data()};
}

}  // namespace

comparison comparecounts(const store::base& fz, const text_counts& text, const std::string& txt) {
  const placed w = place(fz, text);
  const inputs in = inputsof(fz.master(), w, text);
  tally t;
  recordorder(fz, w, in, t);
  return finish(t, in, fz.name, txt);
}

comparison comparecounts(const store::base& fz, const comparetotals& bt, const text_counts& text,
                         const std::string& txt, bool exact) {
  const placed w = place(fz, text);
  const inputs in = inputsof(fz.master(), w, text);
  tally t;
  if (exact) {
    recordcodes(fz, bt, w, in, t);
    return finish(t, in, fz.name, txt, &bt);
  }
  fromtotals(fz, bt, w, in, t);
  if (within(t.sfreq, t.ccfreq)) return finish(t, in, fz.name, txt, &bt);
  // Too near a last printed digit to be sure of it (a few texts in a
  // hundred, against a base of a million records): the sum is made in G's
  // order, so that the figures print as G's do.
  tally g;
  recordcodes(fz, bt, w, in, g);
  return finish(g, in, fz.name, txt, &bt);
}

}  // namespace nerith
