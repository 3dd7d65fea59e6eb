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
//
// Every base model is built once: per comparison the cost is one hash lookup
// per token and per n-gram of the text and a few array reads per base, so it
// grows with the text, not with the bases. The formulas, their parameters and
// why these values are in the benchmark's notes (bench/accuracy/MEASURES.md);
// the benchmark's Python reference gives the same values.
#include "rank/measures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>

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

// The bytes that split a line into words and separator runs when a text is
// learnt or compared.
constexpr std::string_view separators = " !@#$%^&*()-_+=[]{}\\|:;\"'<>,./?~`\r\n";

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

// Lookups by string_view without building a string.
struct sv_hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using index_map = std::unordered_map<std::string, uint32_t, sv_hash, std::equal_to<>>;

[[nodiscard]] const uint32_t* find(const index_map& m, std::string_view k) {
  auto it = m.find(k);
  return it == m.end() ? nullptr : &it->second;
}

uint32_t intern(index_map& m, std::string_view k) {
  auto it = m.find(k);
  if (it != m.end()) return it->second;
  const auto id = static_cast<uint32_t>(m.size());
  m.emplace(std::string(k), id);
  return id;
}

// Calls f(order, gram) for every n-gram of a word padded with one blank on
// each side, orders 1 .. gram_max; the padding alone is not a gram.
template <class F>
void for_each_gram(std::string_view word, std::string& pad, F&& f) {
  pad.assign(1, ' ');
  pad.append(word);
  pad.push_back(' ');
  const size_t len = pad.size();
  const std::string_view p(pad);
  for (int n = 1; n <= gram_max; ++n) {
    if (static_cast<size_t>(n) > len) break;
    for (size_t i = 0; i + n <= len; ++i) {
      if (n == 1 && p[i] == ' ') continue;
      f(n, p.substr(i, n));
    }
  }
}

// Tokens in the order first met, with their summed counts.
struct counted {
  std::vector<std::pair<std::string, int64_t>> items;
  std::unordered_map<std::string, size_t, sv_hash, std::equal_to<>> where;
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

// The first n keys by mean share over the candidates (largest first, ties by
// their bytes). counts[b][id] is the count of key id in base b.
std::vector<uint32_t> most_frequent(const std::vector<std::vector<int64_t>>& counts,
                                    const std::vector<int64_t>& totals, size_t nkeys,
                                    const std::vector<const std::string*>& key_of, size_t n) {
  const auto k = static_cast<double>(counts.size());
  std::vector<double> share(nkeys, 0.0);
  std::vector<bool> seen(nkeys, false);
  for (size_t b = 0; b < counts.size(); ++b) {
    for (size_t id = 0; id < counts[b].size(); ++id) {
      if (counts[b][id] == 0) continue;
      seen[id] = true;
      if (totals[b] > 0)
        share[id] += static_cast<double>(counts[b][id]) / static_cast<double>(totals[b]) / k;
    }
  }
  std::vector<uint32_t> ids;
  for (size_t id = 0; id < nkeys; ++id)
    if (seen[id]) ids.push_back(static_cast<uint32_t>(id));
  std::sort(ids.begin(), ids.end(), [&](uint32_t a, uint32_t b) {
    if (share[a] != share[b]) return share[a] > share[b];
    return *key_of[a] < *key_of[b];
  });
  if (ids.size() > n) ids.resize(n);
  return ids;
}

}  // namespace

struct measures::model {
  std::vector<measure_info> info;
  size_t nbases = 0;

  // Tables indexed [id * nbases + base], so that one token's values for
  // all bases lie side by side.

  // Tokens: an id for every candidate's token; log(count + a) - den[base].
  index_map tokens;
  std::vector<double> tok_logp;
  std::vector<double> tok_unseen;  // [base]: log(a) - den[base]
  // What a known token brings to the other measures, worked out once: the
  // sum of its n-grams' log-probabilities, their number, its place among the
  // frequent tokens of fwnb and among the words of Cosine Delta (-1: none).
  std::vector<double> tok_gramsum;
  std::vector<int64_t> tok_ngrams;
  std::vector<int32_t> tok_fw;
  std::vector<int32_t> tok_delta;

  // n-grams of all orders, each order with its own vocabulary and totals;
  // needed at scoring time only for the words no candidate has.
  index_map grams;
  std::vector<double> gram_logp;
  std::vector<std::array<double, gram_max + 1>> gram_unseen;  // [base][order]

  // fwnb.
  std::vector<double> fw_logp;   // [frequent index * nbases + base]
  std::vector<double> fw_other;  // [base]

  // Cosine Delta.
  index_map delta_words;                 // lower-cased word -> feature index
  std::vector<double> mu, sd;
  std::vector<std::vector<double>> z;    // [base][feature]
  std::vector<double> znorm;             // [base]
};

measures::measures(const std::vector<const fuzzybase*>& bases) : m_(std::make_unique<model>()) {
  model& m = *m_;
  m.info = {{"nb", true}, {"fwnb", true}, {"cosdelta", false}};
  const size_t nb = bases.size();
  m.nbases = nb;

  // The live tokens of every base, as the measures see them.
  std::vector<std::vector<int64_t>> tok_count(nb);
  for (size_t b = 0; b < nb; ++b) {
    bases[b]->for_each_record([&](const record& r) {
      if ((r.flag & 1) || r.masterfreq <= 0 || r.word.empty()) return;
      const uint32_t id = intern(m.tokens, norm(r.word));
      if (tok_count[b].size() <= id) tok_count[b].resize(id + 1, 0);
      tok_count[b][id] += r.masterfreq;
    });
  }
  const size_t V = m.tokens.size();
  std::vector<const std::string*> tok_key(V, nullptr);
  for (const auto& [k, id] : m.tokens) tok_key[id] = &k;
  for (auto& c : tok_count) c.resize(V, 0);
  std::vector<int64_t> M(nb, 0);
  for (size_t b = 0; b < nb; ++b)
    for (size_t id = 0; id < V; ++id) M[b] += tok_count[b][id];

  // Token model.
  m.tok_logp.resize(V * nb);
  m.tok_unseen.resize(nb);
  for (size_t b = 0; b < nb; ++b) {
    const double den = std::log(static_cast<double>(M[b]) + word_alpha * static_cast<double>(V + 1));
    for (size_t id = 0; id < V; ++id)
      m.tok_logp[id * nb + b] = std::log(static_cast<double>(tok_count[b][id]) + word_alpha) - den;
    m.tok_unseen[b] = std::log(word_alpha) - den;
  }

  // n-grams rebuilt from the words, each weighted by the word's count. Each
  // word's gram ids are kept (flat, word after word) for the sums below.
  std::vector<uint8_t> gram_order;
  std::vector<int64_t> gram_count;  // [gram id * nb + base]
  std::vector<uint32_t> tok_grams;
  std::vector<size_t> tok_grams_at(V + 1, 0);
  std::string pad;
  for (size_t id = 0; id < V; ++id) {
    tok_grams_at[id] = tok_grams.size();
    const std::string& t = *tok_key[id];
    if (!is_word(t)) continue;
    for_each_gram(t, pad, [&](int n, std::string_view g) {
      const uint32_t gid = intern(m.grams, g);
      if (gram_order.size() <= gid) {
        gram_order.resize(gid + 1, static_cast<uint8_t>(n));
        gram_count.resize((gid + 1) * nb, 0);
      }
      tok_grams.push_back(gid);
      for (size_t b = 0; b < nb; ++b) gram_count[gid * nb + b] += tok_count[b][id];
    });
  }
  tok_grams_at[V] = tok_grams.size();
  const size_t NG = m.grams.size();
  std::array<int64_t, gram_max + 1> gV{};
  for (size_t g = 0; g < NG; ++g) ++gV[gram_order[g]];
  m.gram_logp.resize(NG * nb);
  m.gram_unseen.resize(nb);
  for (size_t b = 0; b < nb; ++b) {
    std::array<int64_t, gram_max + 1> total{};
    for (size_t g = 0; g < NG; ++g) total[gram_order[g]] += gram_count[g * nb + b];
    std::array<double, gram_max + 1> den{};
    m.gram_unseen[b][0] = 0;
    for (int n = 1; n <= gram_max; ++n) {
      den[n] = std::log(static_cast<double>(total[n]) + gram_alpha * static_cast<double>(gV[n] + 1));
      m.gram_unseen[b][n] = std::log(gram_alpha) - den[n];
    }
    for (size_t g = 0; g < NG; ++g)
      m.gram_logp[g * nb + b] = std::log(static_cast<double>(gram_count[g * nb + b]) + gram_alpha) - den[gram_order[g]];
  }
  // Every known word's n-grams summed once, so a text's known words cost no
  // n-gram lookups.
  m.tok_gramsum.assign(V * nb, 0.0);
  m.tok_ngrams.assign(V, 0);
  for (size_t id = 0; id < V; ++id) {
    m.tok_ngrams[id] = static_cast<int64_t>(tok_grams_at[id + 1] - tok_grams_at[id]);
    for (size_t j = tok_grams_at[id]; j < tok_grams_at[id + 1]; ++j)
      for (size_t b = 0; b < nb; ++b) m.tok_gramsum[id * nb + b] += m.gram_logp[tok_grams[j] * nb + b];
  }

  // fwnb over the most frequent tokens.
  const std::vector<uint32_t> fw = most_frequent(tok_count, M, V, tok_key, fw_size);
  m.tok_fw.assign(V, -1);
  for (size_t i = 0; i < fw.size(); ++i) m.tok_fw[fw[i]] = static_cast<int32_t>(i);
  m.fw_logp.resize(fw.size() * nb);
  m.fw_other.resize(nb);
  for (size_t b = 0; b < nb; ++b) {
    const double den = std::log(static_cast<double>(M[b]) + fw_alpha * static_cast<double>(fw.size() + 1));
    int64_t other = M[b];
    for (size_t i = 0; i < fw.size(); ++i) {
      other -= tok_count[b][fw[i]];
      m.fw_logp[i * nb + b] = std::log(static_cast<double>(tok_count[b][fw[i]]) + fw_alpha) - den;
    }
    m.fw_other[b] = std::log(static_cast<double>(other) + fw_alpha) - den;
  }

  // Cosine Delta: words only, ASCII letters folded to lower case.
  index_map dwords;
  std::vector<uint32_t> dword_of(V, 0);
  std::vector<std::vector<int64_t>> dcount(nb);
  for (size_t id = 0; id < V; ++id) {
    const std::string& t = *tok_key[id];
    if (!is_word(t)) continue;
    const uint32_t did = intern(dwords, ascii_lower(t));
    dword_of[id] = did;
    for (size_t b = 0; b < nb; ++b) {
      if (dcount[b].size() <= did) dcount[b].resize(did + 1, 0);
      dcount[b][did] += tok_count[b][id];
    }
  }
  const size_t DV = dwords.size();
  std::vector<const std::string*> dkey(DV);
  for (const auto& [k, id] : dwords) dkey[id] = &k;
  std::vector<int64_t> DM(nb, 0);
  for (size_t b = 0; b < nb; ++b) {
    dcount[b].resize(DV, 0);
    for (size_t d = 0; d < DV; ++d) DM[b] += dcount[b][d];
  }
  const std::vector<uint32_t> mfw = most_frequent(dcount, DM, DV, dkey, mfw_size);
  std::vector<int32_t> feature_of(DV, -1);
  const auto k = static_cast<double>(nb);
  m.mu.resize(mfw.size());
  m.sd.resize(mfw.size());
  std::vector<std::vector<double>> x(nb, std::vector<double>(mfw.size()));
  for (size_t i = 0; i < mfw.size(); ++i) {
    m.delta_words.emplace(*dkey[mfw[i]], static_cast<uint32_t>(i));
    feature_of[mfw[i]] = static_cast<int32_t>(i);
    double sum = 0;
    for (size_t b = 0; b < nb; ++b) {
      x[b][i] = DM[b] > 0 ? static_cast<double>(dcount[b][mfw[i]]) / static_cast<double>(DM[b]) : 0.0;
      sum += x[b][i];
    }
    const double mean = sum / k;
    double ss = 0;
    for (size_t b = 0; b < nb; ++b) ss += (x[b][i] - mean) * (x[b][i] - mean);
    m.mu[i] = mean;
    m.sd[i] = std::sqrt(ss / k);
  }
  m.tok_delta.assign(V, -1);
  for (size_t id = 0; id < V; ++id)
    if (is_word(*tok_key[id])) m.tok_delta[id] = feature_of[dword_of[id]];
  m.z.assign(nb, std::vector<double>(mfw.size()));
  m.znorm.assign(nb, 0.0);
  for (size_t b = 0; b < nb; ++b) {
    double ss = 0;
    for (size_t i = 0; i < mfw.size(); ++i) {
      m.z[b][i] = m.sd[i] > 0 ? (x[b][i] - m.mu[i]) / m.sd[i] : 0.0;
      ss += m.z[b][i] * m.z[b][i];
    }
    m.znorm[b] = std::sqrt(ss);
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

  // Sums in the order the text's tokens are first met, then by base.
  std::vector<double> words(nb, 0.0), fwnb(nb, 0.0), grams(nb, 0.0), gsum(nb);
  std::vector<int64_t> dcount(m.mu.size(), 0);
  int64_t N = 0, G = 0, DN = 0;
  std::string pad;
  for (const auto& [tok, c] : tt.items) {
    N += c;
    const auto cd = static_cast<double>(c);
    const bool word = is_word(tok);
    if (word) DN += c;
    if (const uint32_t* idp = find(m.tokens, tok)) {
      const size_t id = *idp;
      const int32_t fi = m.tok_fw[id];
      const double* lp = &m.tok_logp[id * nb];
      const double* gs = &m.tok_gramsum[id * nb];
      for (size_t b = 0; b < nb; ++b) {
        words[b] += cd * lp[b];
        fwnb[b] += cd * (fi >= 0 ? m.fw_logp[static_cast<size_t>(fi) * nb + b] : m.fw_other[b]);
        grams[b] += cd * gs[b];
      }
      G += c * m.tok_ngrams[id];
      if (m.tok_delta[id] >= 0) dcount[static_cast<size_t>(m.tok_delta[id])] += c;
      continue;
    }
    // A token no candidate has.
    for (size_t b = 0; b < nb; ++b) {
      words[b] += cd * m.tok_unseen[b];
      fwnb[b] += cd * m.fw_other[b];
    }
    if (!word) continue;
    if (const uint32_t* d = find(m.delta_words, ascii_lower(tok))) dcount[*d] += c;
    std::fill(gsum.begin(), gsum.end(), 0.0);
    for_each_gram(tok, pad, [&](int n, std::string_view g) {
      G += c;
      const uint32_t* gid = find(m.grams, g);
      for (size_t b = 0; b < nb; ++b) gsum[b] += gid ? m.gram_logp[*gid * nb + b] : m.gram_unseen[b][n];
    });
    for (size_t b = 0; b < nb; ++b) grams[b] += cd * gsum[b];
  }

  // The text's z-scores against the candidates' means and deviations.
  std::vector<double> zt(m.mu.size());
  double tnorm2 = 0;
  for (size_t i = 0; i < zt.size(); ++i) {
    const double f = DN > 0 ? static_cast<double>(dcount[i]) / static_cast<double>(DN) : 0.0;
    zt[i] = m.sd[i] > 0 ? (f - m.mu[i]) / m.sd[i] : 0.0;
    tnorm2 += zt[i] * zt[i];
  }
  const double tnorm = std::sqrt(tnorm2);

  std::vector<std::vector<double>> rows(nb, std::vector<double>(m.info.size()));
  for (size_t b = 0; b < nb; ++b) {
    const double w = N > 0 ? words[b] / static_cast<double>(N) : 0.0;
    const double g = G > 0 ? grams[b] / static_cast<double>(G) : 0.0;
    rows[b][0] = w + gram_weight * g;
    rows[b][1] = N > 0 ? fwnb[b] / static_cast<double>(N) : 0.0;
    double dot = 0;
    for (size_t i = 0; i < zt.size(); ++i) dot += zt[i] * m.z[b][i];
    rows[b][2] = (tnorm > 0 && m.znorm[b] > 0) ? 1.0 - dot / (tnorm * m.znorm[b]) : 1.0;
  }
  return rows;
}

const char* measures::default_measure() { return "nb"; }

}  // namespace nerith::rank
