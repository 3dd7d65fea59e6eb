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
// Every base model is built once, in time and memory proportional to the
// records of the bases (a token's values are kept for the bases that have it
// only), and is then read-only. Per text the cost is one hash lookup per
// distinct token and per n-gram of its words, and a few array reads per base:
// it grows with the text, not with the bases. The formulas, their parameters
// and why these values are in the benchmark's notes
// (bench/accuracy/MEASURES.md); the benchmark's Python reference gives the
// same values.
#include "rank/measures.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/threadstart.h"
#include "rank/pieces.h"
#include "rank/tables.h"
#include "rank/tolerance.h"
#include "text/readrules.h"

namespace nerith::rank {

namespace {

// Chosen on the tune split of the benchmark.
constexpr double word_alpha = 1.0;   // Lidstone constant of the token model
constexpr double gram_alpha = 0.1;   // Lidstone constant of the n-gram model
constexpr int gram_max = 4;          // n-grams of 1 .. gram_max bytes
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

// The bytes that split a line into words and separator runs when a text is
// learnt or compared are the reading rules' separators.
struct separator_table {
  bool is[256] = {};
  constexpr separator_table() {
    for (char c : separators) is[static_cast<unsigned char>(c)] = true;
  }
};
constexpr separator_table sep_table;

[[nodiscard]] bool is_separator(char c) { return sep_table.is[static_cast<unsigned char>(c)]; }
[[nodiscard]] bool is_word(std::string_view t) { return !t.empty() && !is_separator(t[0]); }

// A stored token as the measures see it: a word at the end of a line is stored
// with its line feed, a separator run there ends in one; here "end\n" is
// "end" and ".\n" is ". ", so that a word counts the same wherever it stands.
[[nodiscard]] std::string norm(std::string_view t) {
  std::string s(t);
  if (t.empty()) return s;
  if (is_separator(t[0])) {
    for (char& c : s)
      if (c == '\r' || c == '\n') c = ' ';
    return s;
  }
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == '\r' || s[n - 1] == '\n')) --n;
  if (n > 0) s.resize(n);
  return s;
}

[[nodiscard]] std::string ascii_lower(std::string_view t) {
  std::string s(t);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Puts t as the measures see it (see norm) into s, without allocating once s
// has grown to the longest token.
void norm_into(std::string_view t, std::string& s) {
  s.assign(t);
  if (t.empty()) return;
  if (is_separator(t[0])) {
    for (char& c : s)
      if (c == '\r' || c == '\n') c = ' ';
    return;
  }
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == '\r' || s[n - 1] == '\n')) --n;
  if (n > 0) s.resize(n);
}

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

[[nodiscard]] bool has_upper(std::string_view t) {
  return std::any_of(t.begin(), t.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Calls f(order, packed) for every n-gram of a word padded with one blank on
// each side, orders 1 .. gram_max, the gram's bytes packed into an integer
// (first byte highest); the padding alone is not a gram.
template <class F>
void for_each_gram(std::string_view word, F&& f) {
  const size_t len = word.size() + 2;
  for (int n = 1; n <= gram_max; ++n) {
    if (static_cast<size_t>(n) > len) break;
    const uint32_t mask = n == 4 ? ~uint32_t{0} : (uint32_t{1} << (8 * n)) - 1;
    uint32_t packed = 0;
    for (size_t i = 0; i < len; ++i) {
      const uint32_t byte = (i == 0 || i == len - 1) ? uint32_t{' '} : static_cast<unsigned char>(word[i - 1]);
      packed = (packed << 8 | byte) & mask;
      if (i + 1 < static_cast<size_t>(n)) continue;
      if (n == 1 && byte == ' ') continue;
      f(n, packed);
    }
  }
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

// The passes' lists were made on other threads, whose free memory the
// allocator keeps for them: given back to the system as each is used up,
// so that the tables made after them do not add to it.
void give_back_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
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

// The count of key id in base b (0 when b has none).
[[nodiscard]] int64_t count_in(const by_base<int64_t>& c, uint32_t id, uint32_t b) {
  for (uint32_t j = c.at[id]; j < c.at[id + 1]; ++j)
    if (c.base[j] == b) return c.value[j];
  return 0;
}

// The first n keys by mean share over the nbases candidates (largest first,
// ties by their bytes). Only n of a vocabulary that may be millions are
// wanted: each piece of the keys keeps its first n in a heap, and only
// those are sorted.
template <class Key>
std::vector<uint32_t> most_frequent(const by_base<int64_t>& counts, const std::vector<int64_t>& totals, size_t nbases,
                                    const Key& key_of, size_t n, unsigned threads) {
  const auto k = static_cast<double>(nbases);
  const size_t nkeys = counts.at.size() - 1;
  struct kept {
    double share;
    uint32_t id;
  };
  const auto before = [&](const kept& a, const kept& b) {
    if (a.share != b.share) return a.share > b.share;
    return key_of(a.id) < key_of(b.id);
  };
  std::vector<kept> all;
  std::mutex mu;
  in_pieces(nkeys, threads, [&](size_t lo, size_t hi) {
    std::vector<kept> heap;  // its front the last of the piece's first n
    for (size_t id = lo; id < hi; ++id) {
      bool seen = false;
      double share = 0;
      for (uint32_t j = counts.at[id]; j < counts.at[id + 1]; ++j) {  // bases in order, as the sums were defined
        if (counts.value[j] == 0) continue;
        seen = true;
        const uint32_t b = counts.base[j];
        if (totals[b] > 0) share += static_cast<double>(counts.value[j]) / static_cast<double>(totals[b]) / k;
      }
      if (!seen || n == 0) continue;
      const kept c{share, static_cast<uint32_t>(id)};
      if (heap.size() < n) {
        heap.push_back(c);
        std::push_heap(heap.begin(), heap.end(), before);
      } else if (before(c, heap.front())) {
        std::pop_heap(heap.begin(), heap.end(), before);
        heap.back() = c;
        std::push_heap(heap.begin(), heap.end(), before);
      }
    }
    std::lock_guard lk(mu);
    all.insert(all.end(), heap.begin(), heap.end());
  });
  const size_t keep = std::min(n, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(keep), all.end(), before);
  std::vector<uint32_t> ids(keep);
  for (size_t i = 0; i < keep; ++i) ids[i] = all[i].id;
  return ids;
}

// Log-probabilities of one kind of key under every base: a key's own for the
// bases that have it, the base's value for an unseen key for the others.
struct logp_table {
  by_base<double> seen;
  // Calls f(base, value) for every base 0 .. nbases - 1 in order.
  template <class Unseen, class F>
  void each(uint32_t id, size_t nbases, const Unseen& unseen, F&& f) const {
    uint32_t j = seen.at[id];
    const uint32_t e = seen.at[id + 1];
    for (size_t b = 0; b < nbases; ++b) {
      if (j < e && seen.base[j] == b) {
        f(b, seen.value[j]);
        ++j;
      } else {
        f(b, unseen(b));
      }
    }
  }
};

// The n-grams of one base's live words, each weighted by the word's count,
// with their counts. A word stored twice (once at a line's end) counts twice.
struct gram_count {
  uint32_t packed;
  uint8_t n;
  int64_t count;
};

// One base's live tokens as the measures see them, in record order, with
// their hashes and counts: what numbering them needs, made ahead.
struct base_tokens {
  std::string bytes;
  std::vector<uint32_t> at{0};  // token i: bytes[at[i], at[i + 1])
  std::vector<uint64_t> hash;
  std::vector<int32_t> count;
  [[nodiscard]] std::string_view key(size_t i) const {
    return std::string_view(bytes).substr(at[i], at[i + 1] - at[i]);
  }
};

// What one pass over a base's records gives: its tokens and its n-grams.
struct base_pass {
  base_tokens tokens;
  std::vector<gram_count> grams;
  std::vector<gram_count> run_grams;  // separator_grams()
  std::vector<double> pair_logp;      // pair_chain()
};

// The byte n-grams of one base's separator runs (for_each_run_gram), each
// weighted by the run's count, in the order first met: all that bayes's
// part of the runs needs of a base. A base has a few hundred distinct runs.
std::vector<gram_count> separator_grams(const base_tokens& t) {
  std::vector<gram_count> out;
  std::unordered_map<uint64_t, size_t> at;
  for (size_t i = 0; i + 1 < t.at.size(); ++i) {
    const std::string_view run = t.key(i);
    if (run.empty() || is_word(run)) continue;
    for_each_run_gram(run, [&](int n, uint32_t packed) {
      auto [it, fresh] = at.emplace(run_gram_key(n, packed), out.size());
      if (fresh) out.push_back({packed, static_cast<uint8_t>(n), 0});
      out[it->second].count += t.count[i];
    });
  }
  return out;
}

// One base's character pairs as a chain: log P(y | x) =
// log (pair(x, y) + pair_alpha) - log (row(x) + 95 pair_alpha), row-major.
std::vector<double> pair_chain(const std::vector<int32_t>& pairs) {
  constexpr size_t k = 95;
  std::vector<double> out(k * k, 0.0);
  for (size_t x = 0; x < k && (x + 1) * k <= pairs.size(); ++x) {
    int64_t row = 0;
    for (size_t y = 0; y < k; ++y) row += pairs[x * k + y];
    const double den = std::log(static_cast<double>(row) + pair_alpha * static_cast<double>(k));
    for (size_t y = 0; y < k; ++y) out[x * k + y] = std::log(static_cast<double>(pairs[x * k + y]) + pair_alpha) - den;
  }
  return out;
}

base_pass pass_of_base(const fuzzybase& base) {
  base_pass out;
  gram_counter counter;
  std::vector<gram_counter::gram> word_grams;
  std::string buf;
  base_tokens& t = out.tokens;
  base.for_each_record([&](const record& r) {
    if ((r.flag & 1) || r.masterfreq <= 0 || r.word.empty()) return;
    norm_into(r.word, buf);
    t.bytes += buf;
    t.at.push_back(static_cast<uint32_t>(t.bytes.size()));
    t.hash.push_back(string_table::hash(buf));
    t.count.push_back(r.masterfreq);
    if (!is_word(buf)) return;
    word_grams.clear();
    for_each_gram(buf, [&](int n, uint32_t packed) { word_grams.push_back({n, packed}); });
    counter.add(word_grams.data(), word_grams.size(), r.masterfreq);
  });
  counter.drain([&](int n, uint32_t packed, int64_t c) { out.grams.push_back({packed, static_cast<uint8_t>(n), c}); });
  out.run_grams = separator_grams(t);
  out.pair_logp = pair_chain(base.pairs());
  return out;
}

// The passes over every base, made on threads of their own; get(b) waits
// for base b's. The threads are joined when it goes, whatever happened.
class base_workers {
 public:
  base_workers(const std::vector<const fuzzybase*>& bases, unsigned threads) : bases_(bases), results_(bases.size()) {
    for (auto& p : results_) futures_.push_back(p.get_future());
    const size_t n = std::min<size_t>(bases.size(), threads);
    // A thread the system refuses only costs time: with none at all, the
    // passes are made on the thread that asks for them.
    for (size_t w = 0; w < n; ++w) {
      try {
        threads_.push_back(startthread([this] { work(); }));
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~base_workers() {
    next_ = bases_.size();  // what has not started is not wanted
    for (std::thread& t : threads_) t.join();
  }
  base_workers(const base_workers&) = delete;
  base_workers& operator=(const base_workers&) = delete;
  [[nodiscard]] base_pass get(size_t b) {
    if (threads_.empty()) work();
    return futures_[b].get();
  }

 private:
  void work() {
    for (size_t b; (b = next_.fetch_add(1)) < bases_.size();) {
      try {
        results_[b].set_value(pass_of_base(*bases_[b]));
      } catch (...) {
        results_[b].set_exception(std::current_exception());
      }
    }
  }
  std::vector<const fuzzybase*> bases_;
  std::vector<std::promise<base_pass>> results_;
  std::vector<std::future<base_pass>> futures_;
  std::atomic<size_t> next_{0};
  std::vector<std::thread> threads_;
};

}  // namespace

struct measures::model {
  std::vector<measure_info> info;
  size_t nbases = 0;

  // Tokens: an id for every candidate's token; log(count + a) - den[base]
  // for the bases that have it, log(a) - den[base] (tok_unseen) for the
  // others and for a token no candidate has.
  string_table tokens;
  logp_table tok_logp;
  std::vector<double> tok_unseen;  // [base]
  // bayes: the same tokens with its own constant (values parallel to
  // tok_logp's).
  std::vector<double> bayes_tok;
  std::vector<double> bayes_unseen;  // [base]
  double bayes_gate = 1;             // of fwnb's share (bayes_gate())
  // A known token's place among the frequent tokens of fwnb and among the
  // words of Cosine Delta (-1: none).
  std::vector<int16_t> tok_fw;
  std::vector<int16_t> tok_delta;

  // n-grams of all orders, each order with its own vocabulary and totals.
  gram_table grams;
  logp_table gram_logp;
  std::vector<std::array<double, gram_max + 1>> gram_unseen;  // [base][order]

  // bayes's separator runs' n-grams: an id for every (order, packed) of
  // the candidates' runs; values [id * nbases + base]; unseen [base][order].
  std::unordered_map<uint64_t, uint32_t> run_gram_id;
  std::vector<double> run_gram_logp;
  std::vector<std::array<double, gram_max + 1>> run_gram_unseen;
  // bayes's character pairs: [base * 95 * 95 + pair] (pair_chain()).
  std::vector<double> pair_logp;

  // fwnb.
  std::vector<double> fw_logp;   // [frequent index * nbases + base]
  std::vector<double> fw_other;  // [base]

  // Cosine Delta.
  string_table delta_words;  // lower-cased word -> feature index
  std::vector<double> mu, sd;
  std::vector<std::vector<double>> z;  // [base][feature]
  std::vector<double> znorm;           // [base]
  std::vector<double> znorm_head;      // [base], over the first blend_mfw features
};

measures::measures(const std::vector<const fuzzybase*>& bases, unsigned threads) : m_(std::make_unique<model>()) {
  model& m = *m_;
  m.info = {{"nb", true}, {"fwnb", true}, {"cosdelta", false}, {"blend", true}, {"bayes", true}, {"p", true}};
  const size_t nb = bases.size();
  m.nbases = nb;

  // Each base's records are read on a thread of its own: its tokens as the
  // measures see them, hashed, and its n-grams counted.
  const unsigned workers = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
  std::vector<base_pass> passes;
  {
    base_workers pass_workers(bases, workers);
    for (size_t b = 0; b < nb; ++b) passes.push_back(pass_workers.get(b));
  }

  // The live tokens of every base, numbered across the bases in order.
  collector tok_collect;
  size_t records = 0, bytes = 0;
  for (const base_pass& p : passes) {
    records += p.tokens.count.size();
    bytes += p.tokens.bytes.size();
  }
  m.tokens.reserve(records, bytes);
  constexpr size_t ahead = 16;  // tokens whose slots are fetched ahead
  for (size_t b = 0; b < nb; ++b) {
    base_tokens& t = passes[b].tokens;
    const size_t n = t.count.size();
    for (size_t i = 0; i < n; ++i) {
      if (i + ahead < n) m.tokens.prefetch(t.hash[i + ahead]);
      tok_collect.add(m.tokens.intern(t.key(i), t.hash[i]), static_cast<uint32_t>(b), t.count[i]);
    }
    t = base_tokens{};
    give_back_free_memory();
  }
  tok_collect.finish();
  const size_t V = m.tokens.size();
  by_base<int64_t> tok_count = tok_collect.by_key(V);
  tok_collect = collector{};
  std::vector<int64_t> M(nb, 0);
  for (size_t j = 0; j < tok_count.value.size(); ++j) M[tok_count.base[j]] += tok_count.value[j];

  // Token model.
  m.tok_unseen.resize(nb);
  std::vector<double> tok_den(nb);
  for (size_t b = 0; b < nb; ++b) {
    tok_den[b] = std::log(static_cast<double>(M[b]) + word_alpha * static_cast<double>(V + 1));
    m.tok_unseen[b] = std::log(word_alpha) - tok_den[b];
  }
  m.tok_logp.seen.value.resize(tok_count.value.size());

  // bayes's token model.
  m.bayes_unseen.resize(nb);
  std::vector<double> bayes_den(nb);
  for (size_t b = 0; b < nb; ++b) {
    bayes_den[b] = std::log(static_cast<double>(M[b]) + bayes_alpha * static_cast<double>(V + 1));
    m.bayes_unseen[b] = std::log(bayes_alpha) - bayes_den[b];
  }
  m.bayes_tok.resize(tok_count.value.size());
  in_pieces(tok_count.value.size(), workers, [&](size_t lo, size_t hi) {
    for (size_t j = lo; j < hi; ++j) {
      const auto c = static_cast<double>(tok_count.value[j]);
      m.tok_logp.seen.value[j] = std::log(c + word_alpha) - tok_den[tok_count.base[j]];
      m.bayes_tok[j] = std::log(c + bayes_alpha) - bayes_den[tok_count.base[j]];
    }
  });

  // n-grams rebuilt from the words, each weighted by the word's count:
  // counted base by base on the threads above, then numbered across the
  // bases in order.
  collector gram_collect;
  std::vector<std::array<int64_t, gram_max + 1>> gram_total(nb);
  for (size_t b = 0; b < nb; ++b) {
    for (const gram_count& g : passes[b].grams) {
      gram_collect.add(m.grams.intern(g.n, g.packed), static_cast<uint32_t>(b), g.count);
      gram_total[b][g.n] += g.count;
    }
    passes[b].grams = {};
    give_back_free_memory();
  }
  gram_collect.finish();
  const size_t NG = m.grams.size();
  std::array<int64_t, gram_max + 1> gV{};
  for (size_t g = 0; g < NG; ++g) ++gV[static_cast<size_t>(m.grams.order(static_cast<uint32_t>(g)))];
  std::vector<std::array<double, gram_max + 1>> gram_den(nb);
  m.gram_unseen.resize(nb);
  for (size_t b = 0; b < nb; ++b) {
    m.gram_unseen[b][0] = 0;
    gram_den[b][0] = 0;
    for (size_t n = 1; n <= gram_max; ++n) {
      gram_den[b][n] = std::log(static_cast<double>(gram_total[b][n]) + gram_alpha * static_cast<double>(gV[n] + 1));
      m.gram_unseen[b][n] = std::log(gram_alpha) - gram_den[b][n];
    }
  }
  {
    by_base<int64_t> gc = gram_collect.by_key(NG);
    gram_collect = collector{};
    m.gram_logp.seen.at = std::move(gc.at);
    m.gram_logp.seen.value.resize(gc.value.size());
    in_pieces(NG, workers, [&](size_t lo, size_t hi) {
      for (size_t g = lo; g < hi; ++g) {
        const auto n = static_cast<size_t>(m.grams.order(static_cast<uint32_t>(g)));
        for (uint32_t j = m.gram_logp.seen.at[g]; j < m.gram_logp.seen.at[g + 1]; ++j)
          m.gram_logp.seen.value[j] =
              std::log(static_cast<double>(gc.value[j]) + gram_alpha) - gram_den[gc.base[j]][n];
      }
    });
    m.gram_logp.seen.base = std::move(gc.base);
  }

  // bayes's separator runs' n-grams, numbered across the bases in order,
  // each order with its own vocabulary and totals; and the pairs' chains.
  {
    std::vector<std::array<int64_t, gram_max + 1>> run_total(nb);
    std::array<int64_t, gram_max + 1> rV{};
    for (size_t b = 0; b < nb; ++b)
      for (const gram_count& g : passes[b].run_grams) {
        const auto [it, fresh] =
            m.run_gram_id.emplace(run_gram_key(g.n, g.packed), static_cast<uint32_t>(m.run_gram_id.size()));
        if (fresh) ++rV[g.n];
        run_total[b][g.n] += g.count;
      }
    std::vector<int64_t> count(m.run_gram_id.size() * nb, 0);
    std::vector<uint8_t> order(m.run_gram_id.size(), 0);
    for (size_t b = 0; b < nb; ++b)
      for (const gram_count& g : passes[b].run_grams) {
        const uint32_t id = m.run_gram_id.at(run_gram_key(g.n, g.packed));
        count[id * nb + b] += g.count;
        order[id] = g.n;
      }
    m.run_gram_unseen.resize(nb);
    std::vector<std::array<double, gram_max + 1>> den(nb);
    for (size_t b = 0; b < nb; ++b) {
      m.run_gram_unseen[b][0] = den[b][0] = 0;
      for (size_t n = 1; n <= gram_max; ++n) {
        den[b][n] = std::log(static_cast<double>(run_total[b][n]) + sep_alpha * static_cast<double>(rV[n] + 1));
        m.run_gram_unseen[b][n] = std::log(sep_alpha) - den[b][n];
      }
    }
    m.run_gram_logp.resize(count.size());
    for (size_t id = 0; id < order.size(); ++id)
      for (size_t b = 0; b < nb; ++b)
        m.run_gram_logp[id * nb + b] = std::log(static_cast<double>(count[id * nb + b]) + sep_alpha) - den[b][order[id]];
    m.pair_logp.reserve(nb * 95 * 95);
    for (size_t b = 0; b < nb; ++b) {
      m.pair_logp.insert(m.pair_logp.end(), passes[b].pair_logp.begin(), passes[b].pair_logp.end());
      passes[b].run_grams = {};
      passes[b].pair_logp = {};
    }
  }

  // fwnb over the most frequent tokens.
  const auto tok_key = [&](uint32_t id) { return m.tokens.key(id); };
  const std::vector<uint32_t> fw = most_frequent(tok_count, M, nb, tok_key, fw_size, workers);
  m.tok_fw.assign(V, -1);
  for (size_t i = 0; i < fw.size(); ++i) m.tok_fw[fw[i]] = static_cast<int16_t>(i);
  m.fw_logp.resize(fw.size() * nb);
  m.fw_other.resize(nb);
  std::vector<int64_t> fw_count(fw.size() * nb);
  for (size_t b = 0; b < nb; ++b) {
    const double den = std::log(static_cast<double>(M[b]) + fw_alpha * static_cast<double>(fw.size() + 1));
    int64_t other = M[b];
    for (size_t i = 0; i < fw.size(); ++i) {
      const int64_t c = count_in(tok_count, fw[i], static_cast<uint32_t>(b));
      fw_count[i * nb + b] = c;
      other -= c;
      m.fw_logp[i * nb + b] = std::log(static_cast<double>(c) + fw_alpha) - den;
    }
    m.fw_other[b] = std::log(static_cast<double>(other) + fw_alpha) - den;
  }
  m.bayes_gate = bayes_gate(frequent_overlap(fw_count, fw.size(), nb));

  // Cosine Delta: words only, ASCII letters folded to lower case. A folded
  // word keeps the id of the token it equals; the few that equal none get
  // ids past the tokens'.
  // The folded words are looked up on every thread; those that equal no
  // token are numbered after, in the order of the tokens.
  string_table folded_only;
  std::vector<uint32_t> dword_of(V, no_id);
  constexpr uint32_t unfolded = no_id - 1;  // a word that equals no token once folded
  in_pieces(V, workers, [&](size_t lo, size_t hi) {
    std::string lower;
    for (size_t id = lo; id < hi; ++id) {
      const std::string_view t = m.tokens.key(static_cast<uint32_t>(id));
      if (!is_word(t)) continue;
      if (!has_upper(t)) {
        dword_of[id] = static_cast<uint32_t>(id);
        continue;
      }
      lower.assign(t);
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      const uint32_t same = m.tokens.find(lower);
      dword_of[id] = same != no_id ? same : unfolded;
    }
  });
  for (uint32_t id = 0; id < V; ++id)
    if (dword_of[id] == unfolded)
      dword_of[id] = static_cast<uint32_t>(V) + folded_only.intern(ascii_lower(m.tokens.key(id)));
  const size_t DV = V + folded_only.size();
  by_base<int64_t> dcount = regroup(tok_count, dword_of, DV);
  // The tokens' keys and bases are the token model's from here on.
  m.tok_logp.seen.at = std::move(tok_count.at);
  m.tok_logp.seen.base = std::move(tok_count.base);
  tok_count = {};
  std::vector<int64_t> DM(nb, 0);
  for (size_t j = 0; j < dcount.value.size(); ++j) DM[dcount.base[j]] += dcount.value[j];
  const auto dkey = [&](uint32_t did) {
    return did < V ? m.tokens.key(did) : folded_only.key(did - static_cast<uint32_t>(V));
  };
  const std::vector<uint32_t> mfw = most_frequent(dcount, DM, nb, dkey, mfw_size, workers);
  u32_map feature_of;  // a word of mfw -> its place
  const auto k = static_cast<double>(nb);
  m.mu.resize(mfw.size());
  m.sd.resize(mfw.size());
  std::vector<std::vector<double>> x(nb, std::vector<double>(mfw.size()));
  for (size_t i = 0; i < mfw.size(); ++i) {
    m.delta_words.intern(dkey(mfw[i]));  // its id is i
    (void)feature_of.intern(mfw[i], [&] { return static_cast<uint32_t>(i); });
    double sum = 0, scale = 0;
    for (size_t b = 0; b < nb; ++b) {
      x[b][i] = DM[b] > 0 ? static_cast<double>(count_in(dcount, mfw[i], static_cast<uint32_t>(b))) /
                                static_cast<double>(DM[b])
                          : 0.0;
      sum += x[b][i];
      scale = std::max(scale, x[b][i]);
    }
    const double mean = sum / k;
    double ss = 0;
    for (size_t b = 0; b < nb; ++b) ss += (x[b][i] - mean) * (x[b][i] - mean);
    m.mu[i] = mean;
    m.sd[i] = spread(std::sqrt(ss / k), scale);
  }
  dcount = {};
  m.tok_delta.assign(V, -1);
  for (size_t id = 0; id < V; ++id)
    if (dword_of[id] != no_id)
      if (const uint32_t f = feature_of.find(dword_of[id]); f != no_id) m.tok_delta[id] = static_cast<int16_t>(f);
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
  const auto tok_unseen = [&](size_t b) { return m.tok_unseen[b]; };
  for (const auto& item : tt.items) {
    // Named apart from the pair: a lambda below takes them by reference.
    const auto& tok = item.first;
    const auto c = item.second;
    N += c;
    const auto cd = static_cast<double>(c);
    const bool word = is_word(tok);
    if (word) DN += c;
    const uint32_t id = m.tokens.find(tok);
    if (id != no_id) {
      const int32_t fi = m.tok_fw[id];
      m.tok_logp.each(id, nb, tok_unseen, [&](size_t b, double lp) {
        words[b] += cd * lp;
        fwnb[b] += cd * (fi >= 0 ? m.fw_logp[static_cast<size_t>(fi) * nb + b] : m.fw_other[b]);
      });
      uint32_t j = m.tok_logp.seen.at[id];
      const uint32_t e = m.tok_logp.seen.at[id + 1];
      for (size_t b = 0; b < nb; ++b) {
        if (j < e && m.tok_logp.seen.base[j] == b)
          btok[b] += cd * m.bayes_tok[j++];
        else
          btok[b] += cd * m.bayes_unseen[b];
      }
      if (m.tok_delta[id] >= 0) dcount[static_cast<size_t>(m.tok_delta[id])] += c;
    } else {
      // A token no candidate has.
      for (size_t b = 0; b < nb; ++b) {
        words[b] += cd * m.tok_unseen[b];
        fwnb[b] += cd * m.fw_other[b];
        btok[b] += cd * m.bayes_unseen[b];
      }
      if (word) {
        const uint32_t d = m.delta_words.find(ascii_lower(tok));
        if (d != no_id) dcount[d] += c;
      }
    }
    if (!word) {
      for_each_run_gram(tok, [&](int n, uint32_t packed) {
        const auto it = m.run_gram_id.find(run_gram_key(n, packed));
        if (it == m.run_gram_id.end()) {
          for (size_t b = 0; b < nb; ++b) runs[b] += cd * m.run_gram_unseen[b][static_cast<size_t>(n)];
          return;
        }
        const double* v = &m.run_gram_logp[static_cast<size_t>(it->second) * nb];
        for (size_t b = 0; b < nb; ++b) runs[b] += cd * v[b];
      });
      continue;
    }
    std::fill(gsum.begin(), gsum.end(), 0.0);
    for_each_gram(tok, [&](int n, uint32_t packed) {
      G += c;
      const uint32_t gid = m.grams.find(n, packed);
      const auto unseen = [&](size_t b) { return m.gram_unseen[b][static_cast<size_t>(n)]; };
      if (gid == no_id) {
        for (size_t b = 0; b < nb; ++b) gsum[b] += unseen(b);
        return;
      }
      m.gram_logp.each(gid, nb, unseen, [&](size_t b, double lp) { gsum[b] += lp; });
    });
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
  for (size_t k = 0; k < text.pairs.size() && k < 95 * 95; ++k)
    if (text.pairs[k] > 0) {
      const auto c = static_cast<double>(text.pairs[k]);
      for (size_t b = 0; b < nb; ++b) pairs[b] += c * m.pair_logp[b * 95 * 95 + k];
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
  // A key's value in base x of a table of log-probabilities, or unseen.
  const auto value = [](const by_base<double>& t, uint32_t id, size_t x, double unseen) {
    for (uint32_t j = t.at[id]; j < t.at[id + 1]; ++j)
      if (t.base[j] == x) return t.value[j];
    return unseen;
  };
  const auto bayes_value = [&](uint32_t id, size_t x) {
    for (uint32_t j = m.tok_logp.seen.at[id]; j < m.tok_logp.seen.at[id + 1]; ++j)
      if (m.tok_logp.seen.base[j] == x) return m.bayes_tok[j];
    return m.bayes_unseen[x];
  };
  // fwnb's log-probability of a token in base x.
  const auto fw_value = [&](uint32_t id, size_t x) {
    const int32_t fi = id != no_id ? m.tok_fw[id] : -1;
    return fi >= 0 ? m.fw_logp[static_cast<size_t>(fi) * m.nbases + x] : m.fw_other[x];
  };
  int64_t N = 0;
  for (const auto& item : tt.items) N += item.second;
  const double sb = bayes_share(N, m.bayes_gate);
  // Each feature's weight for a against b, in the measure's own terms.
  std::vector<rank_feature> all;
  std::unordered_map<uint64_t, size_t> gram_at;  // (order, packed) -> index in all
  for (const auto& [tok, c] : tt.items) {
    const auto cd = static_cast<double>(c);
    const uint32_t id = m.tokens.find(tok);
    const double d = id != no_id ? bayes_value(id, a) - bayes_value(id, b) : m.bayes_unseen[a] - m.bayes_unseen[b];
    const double f = fw_value(id, a) - fw_value(id, b);
    const bool word = is_word(tok);
    if (!word) {
      // A run carries its n-grams' part too: they are all its own.
      double g = 0;
      for_each_run_gram(tok, [&](int order, uint32_t packed) {
        const auto it = m.run_gram_id.find(run_gram_key(order, packed));
        const auto o = static_cast<size_t>(order);
        g += it == m.run_gram_id.end() ? m.run_gram_unseen[a][o] - m.run_gram_unseen[b][o]
                                       : m.run_gram_logp[it->second * m.nbases + a] -
                                             m.run_gram_logp[it->second * m.nbases + b];
      });
      all.push_back({"run", tok, cd * ((1 - sb) * (d + bayes_sep_weight * g) + sb * f)});
      continue;
    }
    all.push_back({"word", tok, cd * ((1 - sb) * d + sb * f)});
    for_each_gram(tok, [&](int order, uint32_t packed) {
      const uint32_t gid = m.grams.find(order, packed);
      const auto o = static_cast<size_t>(order);
      const double ga = gid != no_id ? value(m.gram_logp.seen, gid, a, m.gram_unseen[a][o]) : m.gram_unseen[a][o];
      const double gb = gid != no_id ? value(m.gram_logp.seen, gid, b, m.gram_unseen[b][o]) : m.gram_unseen[b][o];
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
  for (size_t k = 0; k < text.pairs.size() && k < 95 * 95; ++k)
    if (text.pairs[k] > 0) {
      const double d = m.pair_logp[a * 95 * 95 + k] - m.pair_logp[b * 95 * 95 + k];
      const std::string pair{static_cast<char>(32 + k / 95), static_cast<char>(32 + k % 95)};
      all.push_back({"pair", pair, pw * static_cast<double>(text.pairs[k]) * d});
    }
  return {heaviest(all, 1.0, n), heaviest(all, -1.0, n)};
}

const char* measures::default_measure() { return "bayes"; }

}  // namespace nerith::rank
