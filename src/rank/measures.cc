// The measures that rank candidate fuzzybases for a text, beside the four
// figures of a comparison:
//
//   nb       naive Bayes: the mean log-probability of the text's tokens under
//            each base's token counts, plus half the mean log-probability of
//            the character n-grams (1 to 4 bytes) of its words under the
//            n-grams rebuilt from the base's words; Lidstone smoothing.
//   fwnb     the same token model over the 300 most frequent tokens of the
//            candidates only, every other token counted as one token "other":
//            style rather than subject matter.
//   cosdelta Cosine Delta over the 1000 most frequent words of the candidates,
//            z-scored across them.
//   blend    nb, fwnb and the Cosine Delta over the 100 most frequent words,
//            each z-scored across the candidates for the text: nb weighs
//            1 - s, fwnb 0.7 s and Cosine Delta 0.3 s, s = N / (N + 300) for
//            a text of N tokens. The character n-grams carry a short text,
//            the frequent tokens and words a long one.
//   bayes    naive Bayes as a log-likelihood (sums, not means): the text's
//            tokens under the base's token counts, plus 0.25 times its
//            words' n-grams (1 to 4 bytes) under the base's n-grams, 0.5
//            times its separator runs' n-grams under the base's runs' and
//            0.1 times its character pairs under the base's pair table,
//            giving way, as the text grows, to fwnb's sum over the frequent
//            tokens plus 0.25 times the pairs: weights 1 - s and s,
//            s = g N / (N + 300), where g, from 0 to 1, grows with how alike
//            the candidates' frequent tokens are (candidates that differ in
//            style only). The default.
//   p        the probability of each base given the text: bayes divided by
//            a temperature that grows with the text, normalised over the
//            candidates (softmax), so that it sums to 1 over a text's bases.
//            The temperature was fitted on held-out texts of the benchmark.
//
// What the measures take from one base alone (its tokens, words and
// n-grams with their counts) is that base's rank model (rank/model.h),
// read from the file beside the base or made from its records; what they
// take from the candidates together (the vocabulary sizes, the frequent
// tokens and words, Cosine Delta's means) is made at opening by merging the
// models. Per text the cost is one lookup per base for each distinct token
// and each n-gram of its words, and a few array reads per base: it grows
// with the text, not with the bases' size. The formulas, their parameters
// and why these values are in the benchmark's notes
// (bench/accuracy/MEASURES.md); the benchmark's Python reference gives the
// same values.
#include "rank/measures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "rank/keys.h"
#include "rank/model.h"
#include "rank/pieces.h"
#include "rank/tables.h"
#include "rank/tolerance.h"

namespace nerith::rank {

namespace {

// Chosen on the tune split of the benchmark.
constexpr double word_alpha = 1.0;   // Lidstone constant of the token model
constexpr double gram_alpha = 0.1;   // Lidstone constant of the n-gram model
constexpr double gram_weight = 0.5;  // weight of the n-gram model in nb
constexpr size_t fw_size = 300;      // frequent tokens of fwnb
constexpr double fw_alpha = 0.5;     // Lidstone constant of fwnb
constexpr size_t mfw_size = 1000;    // most frequent words of Cosine Delta
// A token's place among them is kept in 16 bits: one of the largest tables.
static_assert(fw_size <= INT16_MAX && mfw_size <= INT16_MAX);
// blend, chosen by leaving texts out over the learn and tune splits of all
// the benchmark's tasks at once.
constexpr double blend_n0 = 300;     // text tokens at which blend weighs nb and the rest alike
constexpr double blend_delta = 0.3;  // Cosine Delta's share of the rest (fwnb has the remainder)
constexpr size_t blend_mfw = 100;    // blend's Cosine Delta: the first of the most frequent words

// bayes, chosen by leaving one family of the benchmark's texts out at a
// time; its n-grams are nb's (the same constant, the same table).
constexpr double bayes_alpha = 0.2;         // Lidstone constant of its token model
constexpr double bayes_gram_weight = 0.25;  // weight of the words' n-grams' log-likelihood
constexpr double bayes_n0 = 300;            // text tokens at which fwnb weighs as much
// The separator runs' n-grams (1 .. gram_max bytes of each run, unpadded),
// a table of their own: indentation and punctuation a run the base never
// had still shares with the runs it had.
constexpr double bayes_sep_weight = 0.5;
constexpr double sep_alpha = 0.1;  // Lidstone constant of the runs' n-grams
// The character pairs (the base's 95 x 95 table, across word boundaries) as
// a chain, log (pair(x, y) + pair_alpha) / (row(x) + 95 pair_alpha): in the
// content model and, beside fwnb's sum, in the style model.
constexpr double bayes_pair_weight = 0.1;
constexpr double bayes_pair_style = 0.25;
constexpr double pair_alpha = 0.5;
constexpr size_t pair_cells = 95 * 95;
// fwnb's share is gated by how alike the candidates' frequent tokens are
// (their overlap, see frequent_overlap): none up to gate_lo, all from
// gate_lo + gate_width. Candidates that differ in subject or language
// differ in their frequent tokens too, and want the content model; those
// that differ in style only share them, and want fwnb.
constexpr double bayes_gate_lo = 0.8;
constexpr double bayes_gate_width = 0.1;
// p = softmax(bayes / T), T = p_scale * (1 + N)^p_power for a text of N
// tokens: the longer the text, the more its naive sums overstate their
// certainty. Fitted on the benchmark's tune texts.
constexpr double p_scale = 0.707107;
constexpr double p_power = 0.75;
// fwnb's share of bayes for a text of n tokens, for candidates whose gate
// (bayes_gate) is g.
[[nodiscard]] double bayes_share(int64_t n, double g) {
  return g * static_cast<double>(n) / (static_cast<double>(n) + bayes_n0);
}

// The gate of fwnb's share for candidates whose frequent tokens overlap by o.
[[nodiscard]] double bayes_gate(double o) { return std::clamp((o - bayes_gate_lo) / bayes_gate_width, 0.0, 1.0); }

// How alike the candidates' frequent tokens are: over every pair of bases,
// the mean of sum_i min(p_a(i), p_b(i)), p_x(i) the share of frequent token
// i among base x's frequent tokens (0 for a base with none). 1 for bases
// alike (and for a single one), 0 for bases with no frequent token in
// common. counts[i * nbases + b]: the count of frequent token i in base b.
// The sum over pairs is, token by token, the shares in ascending order each
// times the number of shares after it.
[[nodiscard]] double frequent_overlap(const std::vector<int64_t>& counts, size_t nfw, size_t nbases) {
  if (nbases < 2) return 1.0;
  std::vector<int64_t> head(nbases, 0);
  for (size_t i = 0; i < nfw; ++i)
    for (size_t b = 0; b < nbases; ++b) head[b] += counts[i * nbases + b];
  std::vector<double> share(nbases);
  double sum = 0;
  for (size_t i = 0; i < nfw; ++i) {
    for (size_t b = 0; b < nbases; ++b)
      share[b] = head[b] > 0 ? static_cast<double>(counts[i * nbases + b]) / static_cast<double>(head[b]) : 0.0;
    std::sort(share.begin(), share.end());
    for (size_t j = 0; j < nbases; ++j) sum += share[j] * static_cast<double>(nbases - 1 - j);
  }
  return sum / (static_cast<double>(nbases) * static_cast<double>(nbases - 1) / 2);
}

// A standard deviation at the level of rounding (identical values whose
// mean is not exactly one of them) is none.
[[nodiscard]] double spread(double sd, double scale) { return sd > rounding_share * scale ? sd : 0.0; }

// Each value's distance from the mean over the candidates, in standard
// deviations (all 0 when the values are all alike).
[[nodiscard]] std::vector<double> zscores(const std::vector<double>& v) {
  const auto k = static_cast<double>(v.size());
  double sum = 0, scale = 0;
  for (double x : v) {
    sum += x;
    scale = std::max(scale, std::fabs(x));
  }
  const double mean = v.empty() ? 0.0 : sum / k;
  double ss = 0;
  for (double x : v) ss += (x - mean) * (x - mean);
  const double sd = v.empty() ? 0.0 : spread(std::sqrt(ss / k), scale);
  std::vector<double> z(v.size(), 0.0);
  if (sd > 0)
    for (size_t i = 0; i < v.size(); ++i) z[i] = (v[i] - mean) / sd;
  return z;
}

// Calls f(order, packed) for every n-gram of a separator run as it is (no
// padding: a run is all separators), orders 1 .. gram_max.
template <class F>
void for_each_run_gram(std::string_view run, F&& f) {
  for (int n = 1; n <= gram_max; ++n) {
    if (static_cast<size_t>(n) > run.size()) break;
    for (size_t i = 0; i + static_cast<size_t>(n) <= run.size(); ++i) {
      uint32_t packed = 0;
      for (size_t k = 0; k < static_cast<size_t>(n); ++k) packed = packed << 8 | static_cast<unsigned char>(run[i + k]);
      f(n, packed);
    }
  }
}

// A run's n-gram as one key: its order above its packed bytes.
[[nodiscard]] uint64_t run_gram_key(int n, uint32_t packed) { return static_cast<uint64_t>(n) << 32 | packed; }

// A separator run's n-gram in one base, with its count.
struct run_gram {
  uint64_t key;  // run_gram_key()
  int64_t count;
};

// The byte n-grams of one base's separator runs (for_each_run_gram), each
// weighted by the run's count: all that bayes's part of the runs needs of a
// base, from its tokens alone (a base has a few hundred distinct runs among
// its tokens). Sorted by key.
std::vector<run_gram> separator_grams(const base_model& base) {
  std::unordered_map<uint64_t, int64_t> c;
  const size_t n = base.size(base_model::tokens);
  for (size_t i = 0; i < n; ++i) {
    const keyed e = base.at(base_model::tokens, i);
    if (e.key.empty() || is_word(e.key)) continue;
    for_each_run_gram(e.key, [&](int order, uint32_t packed) { c[run_gram_key(order, packed)] += e.count; });
  }
  std::vector<run_gram> out;
  out.reserve(c.size());
  for (const auto& [key, count] : c) out.push_back({key, count});
  std::sort(out.begin(), out.end(), [](const run_gram& x, const run_gram& y) { return x.key < y.key; });
  return out;
}

// One base's character pairs (its master header's 95 x 95 table, row-major)
// as a chain: log P(y | x) = log (pair(x, y) + pair_alpha) -
// log (row(x) + 95 pair_alpha).
std::vector<double> pair_chain(const std::vector<int32_t>& pairs) {
  constexpr size_t k = 95;
  std::vector<double> out(pair_cells, 0.0);
  for (size_t x = 0; x < k && (x + 1) * k <= pairs.size(); ++x) {
    int64_t row = 0;
    for (size_t y = 0; y < k; ++y) row += pairs[x * k + y];
    const double den = std::log(static_cast<double>(row) + pair_alpha * static_cast<double>(k));
    for (size_t y = 0; y < k; ++y) out[x * k + y] = std::log(static_cast<double>(pairs[x * k + y]) + pair_alpha) - den;
  }
  return out;
}

// Tokens in the order first met, with their summed counts.
struct counted {
  std::vector<std::pair<std::string, int64_t>> items;
  std::unordered_map<std::string, size_t> where;
  void add(std::string key, int64_t c) {
    auto it = where.find(key);
    if (it != where.end()) {
      items[it->second].second += c;
      return;
    }
    where.emplace(key, items.size());
    items.emplace_back(std::move(key), c);
  }
};


// log(c + alpha) for a count c, the small counts (most of them) from a
// table made once: the same doubles as the expression itself.
class log_table {
 public:
  explicit log_table(double alpha) : alpha_(alpha), v_(4096) {
    for (size_t c = 0; c < v_.size(); ++c) v_[c] = std::log(static_cast<double>(c) + alpha);
  }
  [[nodiscard]] double operator()(int64_t c) const {
    return c >= 0 && static_cast<size_t>(c) < v_.size() ? v_[static_cast<size_t>(c)]
                                                        : std::log(static_cast<double>(c) + alpha_);
  }

 private:
  double alpha_;
  std::vector<double> v_;
};

// A key chosen by its mean share over the candidates.
struct kept {
  double share;
  std::string_view key;
  std::vector<int64_t> counts;  // by base
};
// Larger share first, ties by the key's bytes.
[[nodiscard]] bool kept_before(const kept& a, const kept& b) {
  if (a.share != b.share) return a.share > b.share;
  return a.key < b.key;
}

// The pieces the hash space is cut into for the passes over every key of
// the candidates: each piece's keys are merged on a thread of their own.
constexpr unsigned piece_bits = 8;

// Calls f(piece, key, counts) once for every key of table t of any of the
// models (counts[b]: its count in base b, 0 for a base without it), the
// keys of a piece of the hash space in (hash, bytes) order, pieces spread
// over threads. Keys are one when their bytes are: equal hashes alone are
// not taken for one key.
template <class F>
void each_key_of_all(const std::vector<const base_model*>& models, base_model::table t, unsigned threads, const F& f) {
  const size_t nb = models.size();
  const size_t pieces = size_t{1} << piece_bits;
  in_pieces(
      pieces, threads,
      [&](size_t lo, size_t hi) {
        std::vector<size_t> cur(nb), end(nb);
        std::vector<keyed> at(nb);
        std::vector<int64_t> counts(nb);
        for (size_t piece = lo; piece < hi; ++piece) {
          const uint64_t from = static_cast<uint64_t>(piece) << (32 - piece_bits);
          for (size_t b = 0; b < nb; ++b) {
            cur[b] = models[b]->lower_bound(t, static_cast<uint32_t>(from));
            end[b] = piece + 1 == pieces ? models[b]->size(t)
                                         : models[b]->lower_bound(
                                               t, static_cast<uint32_t>(from + (uint64_t{1} << (32 - piece_bits))));
            if (cur[b] < end[b]) at[b] = models[b]->at(t, cur[b]);
          }
          for (;;) {
            const keyed* least = nullptr;
            for (size_t b = 0; b < nb; ++b) {
              if (cur[b] >= end[b]) continue;
              if (!least || at[b].hash < least->hash || (at[b].hash == least->hash && at[b].key < least->key))
                least = &at[b];
            }
            if (!least) break;
            const uint32_t h = least->hash;
            const std::string_view key = least->key;
            for (size_t b = 0; b < nb; ++b) {
              counts[b] = 0;
              if (cur[b] < end[b] && at[b].hash == h && at[b].key == key) {
                counts[b] = at[b].count;
                if (++cur[b] < end[b]) at[b] = models[b]->at(t, cur[b]);
              }
            }
            f(piece, key, counts);
          }
        }
      },
      1);
}

// How many keys table t of the models has in all (when asked), and its
// first n keys by mean share over the candidates (share of base b: count /
// totals[b]; largest first, ties by the keys' bytes).
//
// The keys each base counts most (its model lists a few thousand) give a
// floor: the nth largest of their exact shares, which no key of the first n
// is below. When every base's listed keys reach below the floor (a key it
// does not list has a share there under it), no other key can be among
// the first n, and the rest of the keys need not be read. Otherwise every
// key is read, and only those at or above the floor are weighed: each
// piece keeps its first n in a heap, and only those are sorted.
struct union_keys {
  size_t size = 0;
  std::vector<std::string_view> first;
  std::vector<std::vector<int64_t>> counts;  // of each of the first, by base
};
union_keys keys_of_all(const std::vector<const base_model*>& models, base_model::table t,
                       const std::vector<int64_t>& totals, size_t n, bool need_size, unsigned threads) {
  const size_t nb = models.size();
  const auto k = static_cast<double>(nb);
  // The key's mean share, and whether any base has it.
  const auto share_of = [&](const std::vector<int64_t>& counts, bool& seen) {
    seen = false;
    double share = 0;
    for (size_t b = 0; b < nb; ++b) {  // bases in order, as the sums were defined
      if (counts[b] == 0) continue;
      seen = true;
      if (totals[b] > 0) share += static_cast<double>(counts[b]) / static_cast<double>(totals[b]) / k;
    }
    return share;
  };

  std::vector<kept> heads;
  {
    std::unordered_set<std::string_view> met;
    std::vector<int64_t> counts(nb);
    for (size_t b = 0; b < nb && n > 0; ++b)
      for (size_t r = 0; r < models[b]->tops(t); ++r) {
        const keyed e = models[b]->top(t, r);
        if (e.key.empty() || !met.insert(e.key).second) continue;
        for (size_t x = 0; x < nb; ++x) counts[x] = x == b ? e.count : models[x]->count(t, e.key, e.hash);
        bool seen = false;
        const double share = share_of(counts, seen);
        if (seen) heads.push_back({share, e.key, counts});
      }
  }
  double floor = -INFINITY;
  bool covered = false;
  if (n > 0 && heads.size() >= n) {
    std::vector<double> shares;
    for (const kept& h : heads) shares.push_back(h.share);
    std::nth_element(shares.begin(), shares.begin() + static_cast<std::ptrdiff_t>(n - 1), shares.end(),
                     std::greater<>());
    floor = shares[n - 1];
    covered = true;
    for (size_t b = 0; b < nb; ++b) {
      const size_t listed = models[b]->tops(t);
      if (listed >= models[b]->size(t) || totals[b] <= 0) continue;
      if (listed == 0) {
        covered = false;
        continue;
      }
      const int64_t least = models[b]->top(t, listed - 1).count;
      // A margin far above the rounding of a sum of nb shares.
      if (!(static_cast<double>(least) / static_cast<double>(totals[b]) < floor * (1 - 1e-9))) covered = false;
    }
  }
  union_keys u;
  const auto first_of = [n, &u](std::vector<kept>& all) {
    const size_t keep = std::min(n, all.size());
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(keep), all.end(), kept_before);
    for (size_t i = 0; i < keep; ++i) {
      u.first.push_back(all[i].key);
      u.counts.push_back(std::move(all[i].counts));
    }
  };
  if (covered && !need_size) {
    first_of(heads);
    return u;
  }

  const size_t pieces = size_t{1} << piece_bits;
  std::vector<size_t> sizes(pieces, 0);
  std::vector<std::vector<kept>> heaps(pieces);  // each its front the last of the piece's first n
  each_key_of_all(models, t, threads, [&](size_t piece, std::string_view key, const std::vector<int64_t>& counts) {
    ++sizes[piece];
    bool seen = false;
    const double share = share_of(counts, seen);
    if (!seen || n == 0 || share < floor) return;
    std::vector<kept>& heap = heaps[piece];
    kept c{share, key, {}};
    if (heap.size() < n) {
      c.counts = counts;
      heap.push_back(std::move(c));
      std::push_heap(heap.begin(), heap.end(), kept_before);
    } else if (kept_before(c, heap.front())) {
      c.counts = counts;
      std::pop_heap(heap.begin(), heap.end(), kept_before);
      heap.back() = std::move(c);
      std::push_heap(heap.begin(), heap.end(), kept_before);
    }
  });
  std::vector<kept> all;
  for (size_t p = 0; p < pieces; ++p) {
    u.size += sizes[p];
    all.insert(all.end(), heaps[p].begin(), heaps[p].end());
  }
  first_of(all);
  return u;
}

// How many n-grams of order n the models have in all.
size_t grams_of_all(const std::vector<const base_model*>& models, int n, unsigned threads) {
  const size_t nb = models.size();
  if (n <= 2) {
    const size_t lo = n == 1 ? 0 : 256, hi = n == 1 ? 256 : 256 + 65536;
    size_t count = 0;
    for (size_t i = lo; i < hi; ++i)
      for (size_t b = 0; b < nb; ++b)
        if (models[b]->short_gram(i) != 0) {
          ++count;
          break;
        }
    return count;
  }
  const size_t pieces = size_t{1} << piece_bits;
  std::vector<size_t> sizes(pieces, 0);
  in_pieces(
      pieces, threads,
      [&](size_t lo, size_t hi) {
        std::vector<size_t> cur(nb), end(nb);
        for (size_t piece = lo; piece < hi; ++piece) {
          const uint64_t from = static_cast<uint64_t>(piece) << (32 - piece_bits);
          for (size_t b = 0; b < nb; ++b) {
            cur[b] = models[b]->gram_lower_bound(n, static_cast<uint32_t>(from));
            end[b] = piece + 1 == pieces ? models[b]->grams(n)
                                         : models[b]->gram_lower_bound(
                                               n, static_cast<uint32_t>(from + (uint64_t{1} << (32 - piece_bits))));
          }
          for (;;) {
            bool any = false;
            uint32_t least = 0;
            for (size_t b = 0; b < nb; ++b)
              if (cur[b] < end[b]) {
                const uint32_t k = models[b]->mixed_gram(n, cur[b]);
                if (!any || k < least) least = k;
                any = true;
              }
            if (!any) break;
            ++sizes[piece];
            for (size_t b = 0; b < nb; ++b)
              while (cur[b] < end[b] && models[b]->mixed_gram(n, cur[b]) == least) ++cur[b];
          }
        }
      },
      1);
  size_t count = 0;
  for (size_t s : sizes) count += s;
  return count;
}

}  // namespace

struct measures::model {
  std::vector<measure_info> info;
  size_t nbases = 0;

  // Each candidate's own model, read from its file or made here.
  std::vector<std::unique_ptr<base_model>> owned;
  std::vector<const base_model*> bases;

  // Tokens: log(count + a) - den[base] for a base that has the token,
  // log(a) - den[base] (tok_unseen) for the others and for a token no
  // candidate has.
  log_table tok_log{word_alpha};
  std::vector<double> tok_den, tok_unseen;  // [base]
  // bayes: the same tokens with its own constant.
  log_table bayes_log{bayes_alpha};
  std::vector<double> bayes_den, bayes_unseen;  // [base]
  double bayes_gate = 1;                        // of fwnb's share (bayes_gate())

  // n-grams of all orders, each order with its own vocabulary and totals.
  log_table gram_log{gram_alpha};
  std::vector<std::array<double, gram_max + 1>> gram_den, gram_unseen;  // [base][order]

  // bayes's separator runs' n-grams: an id for every key (run_gram_key) of
  // the candidates' runs; values [id * nbases + base]; unseen [base][order].
  std::unordered_map<uint64_t, uint32_t> run_gram_id;
  std::vector<double> run_gram_logp;
  std::vector<std::array<double, gram_max + 1>> run_gram_unseen;
  // bayes's character pairs: [base * pair_cells + pair] (pair_chain()).
  std::vector<double> pair_logp;
  // The log-probabilities of a run's n-gram in every base, or null when no
  // candidate has it (then run_gram_unseen).
  [[nodiscard]] const double* run_gram_values(int n, uint32_t packed) const {
    const auto it = run_gram_id.find(run_gram_key(n, packed));
    return it == run_gram_id.end() ? nullptr : &run_gram_logp[static_cast<size_t>(it->second) * nbases];
  }

  // fwnb: a frequent token's place among the frequent tokens.
  string_table fw_tokens;
  std::vector<double> fw_logp;   // [frequent index * nbases + base]
  std::vector<double> fw_other;  // [base]

  // Cosine Delta.
  string_table delta_words;  // lower-cased word -> feature index
  std::vector<double> mu, sd;
  std::vector<std::vector<double>> z;  // [base][feature]
  std::vector<double> znorm;           // [base]
  std::vector<double> znorm_head;      // [base], over the first blend_mfw features

  // A token's log-probabilities in base b, by the count of the token there
  // (0: none).
  [[nodiscard]] double tok_logp(size_t b, int64_t c) const { return c > 0 ? tok_log(c) - tok_den[b] : tok_unseen[b]; }
  [[nodiscard]] double bayes_tok(size_t b, int64_t c) const {
    return c > 0 ? bayes_log(c) - bayes_den[b] : bayes_unseen[b];
  }
  [[nodiscard]] double gram_logp(size_t b, int n, int64_t c) const {
    const auto o = static_cast<size_t>(n);
    return c > 0 ? gram_log(c) - gram_den[b][o] : gram_unseen[b][o];
  }
  // The counts of a token in every base.
  void token_counts(std::string_view tok, std::vector<int64_t>& c) const {
    const uint64_t h = key_hash(tok);
    for (size_t b = 0; b < nbases; ++b) c[b] = bases[b]->count(base_model::tokens, tok, h);
  }
  // fwnb's log-probability of a token in base b (fi its place among the
  // frequent tokens, or none).
  [[nodiscard]] double fw_value(uint32_t fi, size_t b) const {
    return fi != no_id ? fw_logp[static_cast<size_t>(fi) * nbases + b] : fw_other[b];
  }
};

measures::measures(const std::vector<const fuzzybase*>& bases, unsigned threads, const model_files& files)
    : m_(std::make_unique<model>()) {
  model& m = *m_;
  m.info = {{"nb", true}, {"fwnb", true}, {"cosdelta", false}, {"blend", true}, {"bayes", true}, {"p", true}};
  const size_t nb = bases.size();
  m.nbases = nb;

  // Each base's own model, on threads of their own: read from the file
  // beside it when that file was made from the base as it stands, made from
  // its records otherwise (and the file written, when asked).
  const unsigned workers = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
  m.owned.resize(nb);
  in_pieces(
      nb, workers,
      [&](size_t lo, size_t hi) {
        for (size_t b = lo; b < hi; ++b) {
          const fuzzybase& base = *bases[b];
          const base_print print = print_of(base);
          const std::string path = base_model::path_of(base.name());
          fileio& io = files.io ? *files.io : os_fileio();
          if (files.use) m.owned[b] = base_model::load(path, print, io);
          if (m.owned[b]) continue;
          m.owned[b] = std::make_unique<base_model>(base_model::build(base, print));
          // Once written, the file is read as a later run reads it, and the
          // memory it was made in goes.
          if (files.use && print.ok && m.owned[b]->save(path, io))
            if (auto again = base_model::load(path, print, io)) m.owned[b] = std::move(again);
        }
      },
      1);
  for (const auto& o : m.owned) m.bases.push_back(o.get());
  const std::vector<const base_model*>& models = m.bases;

  // Cosine Delta: words only, ASCII letters folded to lower case, each
  // base's counted in its own model.
  std::vector<int64_t> DM(nb, 0);
  for (size_t b = 0; b < nb; ++b) DM[b] = models[b]->total(base_model::words);
  const union_keys words = keys_of_all(models, base_model::words, DM, mfw_size, false, workers);
  const std::vector<std::string_view>& mfw = words.first;
  const auto k = static_cast<double>(nb);
  m.mu.resize(mfw.size());
  m.sd.resize(mfw.size());
  std::vector<std::vector<double>> x(nb, std::vector<double>(mfw.size()));
  for (size_t i = 0; i < mfw.size(); ++i) {
    (void)m.delta_words.intern(mfw[i]);  // its id is i
    double sum = 0, scale = 0;
    for (size_t b = 0; b < nb; ++b) {
      x[b][i] = DM[b] > 0 ? static_cast<double>(words.counts[i][b]) / static_cast<double>(DM[b]) : 0.0;
      sum += x[b][i];
      scale = std::max(scale, x[b][i]);
    }
    const double mean = sum / k;
    double ss = 0;
    for (size_t b = 0; b < nb; ++b) ss += (x[b][i] - mean) * (x[b][i] - mean);
    m.mu[i] = mean;
    m.sd[i] = spread(std::sqrt(ss / k), scale);
  }
  m.z.assign(nb, std::vector<double>(mfw.size()));
  m.znorm.assign(nb, 0.0);
  m.znorm_head.assign(nb, 0.0);
  for (size_t b = 0; b < nb; ++b) {
    double ss = 0;
    for (size_t i = 0; i < mfw.size(); ++i) {
      m.z[b][i] = m.sd[i] > 0 ? (x[b][i] - m.mu[i]) / m.sd[i] : 0.0;
      ss += m.z[b][i] * m.z[b][i];
      if (i + 1 == blend_mfw) m.znorm_head[b] = std::sqrt(ss);
    }
    m.znorm[b] = std::sqrt(ss);
    if (mfw.size() < blend_mfw) m.znorm_head[b] = m.znorm[b];
  }
  // The words are no more needed: their pages go back, before the tokens'
  // and n-grams' are read.
  for (const auto* b : models) b->release(base_model::words);

  // The tokens of every base: how many in all, the most frequent.
  std::vector<int64_t> M(nb, 0);
  for (size_t b = 0; b < nb; ++b) M[b] = models[b]->total(base_model::tokens);
  const union_keys tok = keys_of_all(models, base_model::tokens, M, fw_size, true, workers);
  const size_t V = tok.size;

  // Token model.
  m.tok_unseen.resize(nb);
  m.tok_den.resize(nb);
  for (size_t b = 0; b < nb; ++b) {
    m.tok_den[b] = std::log(static_cast<double>(M[b]) + word_alpha * static_cast<double>(V + 1));
    m.tok_unseen[b] = std::log(word_alpha) - m.tok_den[b];
  }

  // bayes's token model.
  m.bayes_unseen.resize(nb);
  m.bayes_den.resize(nb);
  for (size_t b = 0; b < nb; ++b) {
    m.bayes_den[b] = std::log(static_cast<double>(M[b]) + bayes_alpha * static_cast<double>(V + 1));
    m.bayes_unseen[b] = std::log(bayes_alpha) - m.bayes_den[b];
  }

  // n-grams rebuilt from the words, each weighted by the word's count.
  std::array<int64_t, gram_max + 1> gV{};
  for (int n = 1; n <= gram_max; ++n) gV[static_cast<size_t>(n)] = static_cast<int64_t>(grams_of_all(models, n, workers));
  m.gram_den.resize(nb);
  m.gram_unseen.resize(nb);
  for (size_t b = 0; b < nb; ++b) {
    m.gram_unseen[b][0] = 0;
    m.gram_den[b][0] = 0;
    for (size_t n = 1; n <= gram_max; ++n) {
      const auto total = static_cast<double>(models[b]->gram_total(static_cast<int>(n)));
      m.gram_den[b][n] = std::log(total + gram_alpha * static_cast<double>(gV[n] + 1));
      m.gram_unseen[b][n] = std::log(gram_alpha) - m.gram_den[b][n];
    }
  }

  // fwnb over the most frequent tokens.
  const std::vector<std::string_view>& fw = tok.first;
  for (size_t i = 0; i < fw.size(); ++i) (void)m.fw_tokens.intern(fw[i]);  // its id is i
  m.fw_logp.resize(fw.size() * nb);
  m.fw_other.resize(nb);
  std::vector<int64_t> fw_count(fw.size() * nb);
  for (size_t b = 0; b < nb; ++b) {
    const double den = std::log(static_cast<double>(M[b]) + fw_alpha * static_cast<double>(fw.size() + 1));
    int64_t other = M[b];
    for (size_t i = 0; i < fw.size(); ++i) {
      const int64_t c = tok.counts[i][b];
      fw_count[i * nb + b] = c;
      other -= c;
      m.fw_logp[i * nb + b] = std::log(static_cast<double>(c) + fw_alpha) - den;
    }
    m.fw_other[b] = std::log(static_cast<double>(other) + fw_alpha) - den;
  }
  m.bayes_gate = bayes_gate(frequent_overlap(fw_count, fw.size(), nb));

  // bayes's separator runs' n-grams, counted base by base from their
  // tokens, numbered across the bases in order, each order with its own
  // vocabulary and totals; and each base's pairs as a chain.
  std::vector<std::vector<run_gram>> runs(nb);
  m.pair_logp.resize(nb * pair_cells);
  in_pieces(
      nb, workers,
      [&](size_t lo, size_t hi) {
        for (size_t b = lo; b < hi; ++b) {
          runs[b] = separator_grams(*models[b]);
          const std::vector<double> chain = pair_chain(bases[b]->pairs());
          std::copy(chain.begin(), chain.end(), m.pair_logp.begin() + static_cast<std::ptrdiff_t>(b * pair_cells));
        }
      },
      1);
  std::vector<std::array<int64_t, gram_max + 1>> run_total(nb);
  std::array<int64_t, gram_max + 1> rV{};
  for (size_t b = 0; b < nb; ++b)
    for (const run_gram& g : runs[b]) {
      const auto n = static_cast<size_t>(g.key >> 32);
      if (m.run_gram_id.emplace(g.key, static_cast<uint32_t>(m.run_gram_id.size())).second) ++rV[n];
      run_total[b][n] += g.count;
    }
  m.run_gram_unseen.resize(nb);
  std::vector<std::array<double, gram_max + 1>> run_den(nb);
  for (size_t b = 0; b < nb; ++b) {
    m.run_gram_unseen[b][0] = run_den[b][0] = 0;
    for (size_t n = 1; n <= gram_max; ++n) {
      run_den[b][n] = std::log(static_cast<double>(run_total[b][n]) + sep_alpha * static_cast<double>(rV[n] + 1));
      m.run_gram_unseen[b][n] = std::log(sep_alpha) - run_den[b][n];
    }
  }
  m.run_gram_logp.assign(m.run_gram_id.size() * nb, 0.0);
  for (const auto& [key, id] : m.run_gram_id)
    for (size_t b = 0; b < nb; ++b) m.run_gram_logp[id * nb + b] = m.run_gram_unseen[b][key >> 32];
  for (size_t b = 0; b < nb; ++b)
    for (const run_gram& g : runs[b])
      m.run_gram_logp[m.run_gram_id.at(g.key) * nb + b] =
          std::log(static_cast<double>(g.count) + sep_alpha) - run_den[b][g.key >> 32];
}

measures::~measures() = default;

const std::vector<measure_info>& measures::info() const { return m_->info; }

std::vector<std::vector<double>> measures::score(const text_counts& text) const {
  const model& m = *m_;
  const size_t nb = m.nbases;

  counted tt;
  for (const auto& [tok, c] : text.tokens)
    if (!tok.empty() && c > 0) tt.add(norm(tok), c);

  // Sums in the order the text's tokens are first met, then by base; a
  // word's n-grams are summed first, in their order, then weighted by its
  // count.
  std::vector<double> words(nb, 0.0), fwnb(nb, 0.0), grams(nb, 0.0), gsum(nb), btok(nb, 0.0), runs(nb, 0.0);
  std::vector<int64_t> dcount(m.mu.size(), 0);
  int64_t N = 0, G = 0, DN = 0;
  std::vector<int64_t> count(nb);
  std::string lower;
  std::vector<base_model::gram_key> word_grams;
  std::vector<int64_t> gram_counts;  // [base * grams of the word + gram]
  for (const auto& item : tt.items) {
    // Named apart from the pair: a lambda below takes them by reference.
    const auto& tok = item.first;
    const auto c = item.second;
    N += c;
    const auto cd = static_cast<double>(c);
    const bool word = is_word(tok);
    if (word) DN += c;
    m.token_counts(tok, count);  // 0 in a base without it, and in all for a token no candidate has
    const uint32_t fi = m.fw_tokens.find(tok);
    for (size_t b = 0; b < nb; ++b) {
      words[b] += cd * m.tok_logp(b, count[b]);
      fwnb[b] += cd * m.fw_value(fi, b);
    }
    for (size_t b = 0; b < nb; ++b) btok[b] += cd * m.bayes_tok(b, count[b]);
    if (word) {
      ascii_lower_into(tok, lower);
      const uint32_t d = m.delta_words.find(lower);
      if (d != no_id) dcount[d] += c;
    }
    if (!word) {
      for_each_run_gram(tok, [&](int n, uint32_t packed) {
        const double* v = m.run_gram_values(n, packed);
        for (size_t b = 0; b < nb; ++b) runs[b] += cd * (v ? v[b] : m.run_gram_unseen[b][static_cast<size_t>(n)]);
      });
      continue;
    }
    std::fill(gsum.begin(), gsum.end(), 0.0);
    // The word's n-grams looked up in each base at once, then summed in
    // their order.
    word_grams.clear();
    for_each_gram(tok, [&](int n, uint32_t packed) { word_grams.push_back({n, packed}); });
    const size_t k = word_grams.size();
    gram_counts.resize(k * nb);
    for (size_t b = 0; b < nb; ++b) m.bases[b]->gram_counts(word_grams.data(), k, gram_counts.data() + b * k);
    for (size_t i = 0; i < k; ++i) {
      G += c;
      for (size_t b = 0; b < nb; ++b) gsum[b] += m.gram_logp(b, word_grams[i].n, gram_counts[b * k + i]);
    }
    for (size_t b = 0; b < nb; ++b) grams[b] += cd * gsum[b];
  }

  // The text's z-scores against the candidates' means and deviations.
  // The most frequent words come first, so blend's Cosine Delta is the
  // same sums stopped at blend_mfw.
  const size_t head = std::min(blend_mfw, m.mu.size());
  std::vector<double> zt(m.mu.size());
  double tnorm2 = 0, thead = 0;
  for (size_t i = 0; i < zt.size(); ++i) {
    const double f = DN > 0 ? static_cast<double>(dcount[i]) / static_cast<double>(DN) : 0.0;
    zt[i] = m.sd[i] > 0 ? (f - m.mu[i]) / m.sd[i] : 0.0;
    tnorm2 += zt[i] * zt[i];
    if (i + 1 == head) thead = std::sqrt(tnorm2);
  }
  const double tnorm = std::sqrt(tnorm2);

  std::vector<std::vector<double>> rows(nb, std::vector<double>(m.info.size()));
  std::vector<double> cdhead(nb);
  for (size_t b = 0; b < nb; ++b) {
    const double w = N > 0 ? words[b] / static_cast<double>(N) : 0.0;
    const double g = G > 0 ? grams[b] / static_cast<double>(G) : 0.0;
    rows[b][0] = w + gram_weight * g;
    rows[b][1] = N > 0 ? fwnb[b] / static_cast<double>(N) : 0.0;
    double dot = 0, dhead = 0;
    for (size_t i = 0; i < zt.size(); ++i) {
      dot += zt[i] * m.z[b][i];
      if (i + 1 == head) dhead = dot;
    }
    rows[b][2] = (tnorm > 0 && m.znorm[b] > 0) ? 1.0 - dot / (tnorm * m.znorm[b]) : 1.0;
    cdhead[b] = (thead > 0 && m.znorm_head[b] > 0) ? 1.0 - dhead / (thead * m.znorm_head[b]) : 1.0;
  }
  std::vector<double> nbv(nb), fwv(nb);
  for (size_t b = 0; b < nb; ++b) {
    nbv[b] = rows[b][0];
    fwv[b] = rows[b][1];
  }
  const std::vector<double> znb = zscores(nbv), zfw = zscores(fwv), zcd = zscores(cdhead);
  const double s = static_cast<double>(N) / (static_cast<double>(N) + blend_n0);
  // Cosine Delta is a distance: its z-score counts against a base.
  for (size_t b = 0; b < nb; ++b)
    rows[b][3] = (1 - s) * znb[b] + s * ((1 - blend_delta) * zfw[b] - blend_delta * zcd[b]);
  // bayes, and p from it: the largest value is subtracted before the
  // exponentials, so none of them overflows and the nearest base's is 1.
  const double temperature = p_scale * std::pow(1.0 + static_cast<double>(N), p_power);
  const double sb = bayes_share(N, m.bayes_gate);
  // The character pairs, in the order of the table.
  std::vector<double> pairs(nb, 0.0);
  for (size_t k = 0; k < text.pairs.size() && k < pair_cells; ++k)
    if (text.pairs[k] > 0) {
      const auto c = static_cast<double>(text.pairs[k]);
      for (size_t b = 0; b < nb; ++b) pairs[b] += c * m.pair_logp[b * pair_cells + k];
    }
  double top = -INFINITY;
  for (size_t b = 0; b < nb; ++b) {
    rows[b][4] = (1 - sb) * (btok[b] + bayes_gram_weight * grams[b] + bayes_sep_weight * runs[b] +
                             bayes_pair_weight * pairs[b]) +
                 sb * (fwnb[b] + bayes_pair_style * pairs[b]);
    top = std::max(top, rows[b][4]);
  }
  double z = 0;
  for (size_t b = 0; b < nb; ++b) {
    rows[b][5] = std::exp((rows[b][4] - top) / temperature);
    z += rows[b][5];
  }
  for (size_t b = 0; b < nb; ++b) rows[b][5] /= z;
  return rows;
}

namespace {

// The bytes of a packed n-gram.
std::string unpack(int n, uint32_t packed) {
  std::string s(static_cast<size_t>(n), ' ');
  for (int i = n - 1; i >= 0; --i, packed >>= 8) s[static_cast<size_t>(i)] = static_cast<char>(packed & 0xFF);
  return s;
}

// The n heaviest of the features whose weight sign * w is positive.
std::vector<rank_feature> heaviest(std::vector<rank_feature> all, double sign, size_t n) {
  std::vector<rank_feature> out;
  for (auto& f : all)
    if (sign * f.weight > 0) {
      f.weight *= sign;
      out.push_back(std::move(f));
    }
  const auto before = [](const rank_feature& x, const rank_feature& y) {
    if (x.weight != y.weight) return x.weight > y.weight;
    if (x.kind != y.kind) return x.kind < y.kind;
    return x.feature < y.feature;
  };
  const size_t keep = std::min(n, out.size());
  std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(keep), out.end(), before);
  out.resize(keep);
  return out;
}

}  // namespace

std::array<std::vector<rank_feature>, 2> measures::explain(const text_counts& text, size_t a, size_t b,
                                                           size_t n) const {
  const model& m = *m_;
  if (a >= m.nbases || b >= m.nbases) throw std::out_of_range("no such base");
  counted tt;
  for (const auto& [tok, c] : text.tokens)
    if (!tok.empty() && c > 0) tt.add(norm(tok), c);
  std::vector<int64_t> count(m.nbases);
  int64_t N = 0;
  for (const auto& item : tt.items) N += item.second;
  const double sb = bayes_share(N, m.bayes_gate);
  // Each feature's weight for a against b, in the measure's own terms.
  std::vector<rank_feature> all;
  std::unordered_map<uint64_t, size_t> gram_at;  // (order, packed) -> index in all
  for (const auto& [tok, c] : tt.items) {
    const auto cd = static_cast<double>(c);
    m.token_counts(tok, count);
    const double d = m.bayes_tok(a, count[a]) - m.bayes_tok(b, count[b]);
    const uint32_t fi = m.fw_tokens.find(tok);
    const double f = m.fw_value(fi, a) - m.fw_value(fi, b);
    const bool word = is_word(tok);
    if (!word) {
      // A run carries its n-grams' part too: they are all its own.
      double g = 0;
      for_each_run_gram(tok, [&](int order, uint32_t packed) {
        const auto o = static_cast<size_t>(order);
        const double* v = m.run_gram_values(order, packed);
        g += v ? v[a] - v[b] : m.run_gram_unseen[a][o] - m.run_gram_unseen[b][o];
      });
      all.push_back({"run", tok, cd * ((1 - sb) * (d + bayes_sep_weight * g) + sb * f)});
      continue;
    }
    all.push_back({"word", tok, cd * ((1 - sb) * d + sb * f)});
    for_each_gram(tok, [&](int order, uint32_t packed) {
      const double ga = m.gram_logp(a, order, m.bases[a]->gram_count(order, packed));
      const double gb = m.gram_logp(b, order, m.bases[b]->gram_count(order, packed));
      const uint64_t key = static_cast<uint64_t>(order) << 32 | packed;
      auto [it, fresh] = gram_at.emplace(key, all.size());
      if (fresh) all.push_back({"gram", unpack(order, packed), 0.0});
      all[it->second].weight += (1 - sb) * bayes_gram_weight * cd * (ga - gb);
    });
  }
  // The character pairs, across word boundaries; a slot past the printable
  // ASCII characters (a blank, a line end, a byte of a UTF-8 letter) shows
  // as a blank.
  const double pw = (1 - sb) * bayes_pair_weight + sb * bayes_pair_style;
  for (size_t k = 0; k < text.pairs.size() && k < pair_cells; ++k)
    if (text.pairs[k] > 0) {
      const double d = m.pair_logp[a * pair_cells + k] - m.pair_logp[b * pair_cells + k];
      const std::string pair{static_cast<char>(32 + k / 95), static_cast<char>(32 + k % 95)};
      all.push_back({"pair", pair, pw * static_cast<double>(text.pairs[k]) * d});
    }
  return {heaviest(all, 1.0, n), heaviest(all, -1.0, n)};
}

const char* measures::default_measure() { return "bayes"; }

}  // namespace nerith::rank
