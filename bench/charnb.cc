// A character n-gram naive Bayes classifier, a peer of nerith-rank: what a
// user would write to tell which of a few classes a short text is nearest.
//
//     charnb learn MODEL --class NAME=FILE [--class NAME=FILE]...
//     charnb predict MODEL LIST
//
// learn: learns, for every class, the counts of the byte 1- to 4-grams of the
// words (runs of bytes between blanks and line ends, each padded with one
// blank on both sides) of its learning text, in one hash table for all
// classes, and writes the model: for every n-gram and class
// log((count + a) / (total + a V)) (a = 0.1, V the n-grams of all classes).
// predict: reads the model into a hash table and predicts every text named
// in LIST (one path a line): the class with the largest sum of the
// log-probabilities of the text's n-grams; prints "path<TAB>class" lines.
// As nerith-rank opens its bases and then ranks, predicting costs the
// model's loading and then a lookup per n-gram of each text.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr double alpha = 0.1;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "charnb: cannot read " << path << "\n";
    std::exit(1);
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Calls f(gram) for every 1- to 4-gram of every word of text, the gram's
// bytes packed into an integer with its length in the top bits' place.
template <class F>
void grams(const std::string& text, F&& f) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    while (i < n && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r')) ++i;
    size_t j = i;
    while (j < n && !(text[j] == ' ' || text[j] == '\n' || text[j] == '\t' || text[j] == '\r')) ++j;
    if (j == i) break;
    // The word padded: positions i-1 .. j, the ends read as blanks.
    const size_t len = j - i + 2;
    for (size_t k = 1; k <= 4 && k <= len; ++k) {
      for (size_t s = 0; s + k <= len; ++s) {
        uint64_t g = k;
        for (size_t t = s; t < s + k; ++t) {
          const unsigned char c = (t == 0 || t == len - 1) ? ' ' : static_cast<unsigned char>(text[i + t - 1]);
          g = g << 8 | c;
        }
        if (k == 1 && (s == 0 || s == len - 1)) continue;  // the padding alone
        f(g);
      }
    }
    i = j;
  }
}

[[noreturn]] void usage() {
  std::cerr << "usage: charnb learn MODEL --class NAME=FILE...\n       charnb predict MODEL LIST\n";
  std::exit(2);
}

template <class T>
void put(std::FILE* f, const T* p, size_t n) {
  if (std::fwrite(p, sizeof(T), n, f) != n) {
    std::cerr << "charnb: cannot write the model\n";
    std::exit(1);
  }
}

template <class T>
void get(std::FILE* f, T* p, size_t n) {
  if (std::fread(p, sizeof(T), n, f) != n) {
    std::cerr << "charnb: the model is cut short\n";
    std::exit(1);
  }
}

int learn(const std::string& model, const std::vector<std::string>& names, const std::vector<std::string>& files) {
  const size_t k = names.size();
  std::unordered_map<uint64_t, uint32_t> index;
  std::vector<uint32_t> counts;  // [gram * k + class]
  std::vector<double> total(k, 0);
  for (size_t c = 0; c < k; ++c) {
    grams(slurp(files[c]), [&](uint64_t g) {
      auto [it, fresh] = index.emplace(g, static_cast<uint32_t>(counts.size() / k));
      if (fresh) counts.resize(counts.size() + k, 0);
      ++counts[it->second * k + c];
      total[c] += 1;
    });
  }
  const double v = static_cast<double>(index.size());
  std::vector<uint64_t> keys(index.size());
  for (const auto& [g, id] : index) keys[id] = g;
  std::vector<double> logp(counts.size()), unseen(k);
  for (size_t c = 0; c < k; ++c) unseen[c] = std::log(alpha / (total[c] + alpha * v));
  for (size_t g = 0; g < counts.size(); ++g) logp[g] = std::log((counts[g] + alpha) / (total[g % k] + alpha * v));
  std::FILE* f = std::fopen(model.c_str(), "wb");
  if (!f) usage();
  const uint64_t head[2] = {k, keys.size()};
  put(f, head, 2);
  for (const std::string& n : names) {
    const uint64_t len = n.size();
    put(f, &len, 1);
    put(f, n.data(), n.size());
  }
  put(f, unseen.data(), k);
  put(f, keys.data(), keys.size());
  put(f, logp.data(), logp.size());
  if (std::fclose(f) != 0) usage();
  return 0;
}

int predict(const std::string& model, const std::string& list) {
  std::FILE* f = std::fopen(model.c_str(), "rb");
  if (!f) usage();
  uint64_t head[2];
  get(f, head, 2);
  const size_t k = head[0];
  std::vector<std::string> names(k);
  for (std::string& n : names) {
    uint64_t len;
    get(f, &len, 1);
    n.resize(len);
    get(f, n.data(), len);
  }
  std::vector<double> unseen(k);
  get(f, unseen.data(), k);
  std::vector<uint64_t> keys(head[1]);
  get(f, keys.data(), keys.size());
  std::vector<double> logp(keys.size() * k);
  get(f, logp.data(), logp.size());
  std::fclose(f);
  std::unordered_map<uint64_t, uint32_t> index;
  index.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) index.emplace(keys[i], static_cast<uint32_t>(i));

  std::ifstream texts(list);
  std::string path, out;
  std::vector<double> score(k);
  while (std::getline(texts, path)) {
    if (path.empty()) continue;
    std::fill(score.begin(), score.end(), 0.0);
    grams(slurp(path), [&](uint64_t g) {
      const auto it = index.find(g);
      if (it == index.end()) {
        for (size_t c = 0; c < k; ++c) score[c] += unseen[c];
        return;
      }
      const double* p = &logp[it->second * k];
      for (size_t c = 0; c < k; ++c) score[c] += p[c];
    });
    size_t best = 0;
    for (size_t c = 1; c < k; ++c)
      if (score[c] > score[best]) best = c;
    out += path + "\t" + names[best] + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) usage();
  const std::string cmd = argv[1], model = argv[2];
  if (cmd == "predict" && argc == 4) return predict(model, argv[3]);
  if (cmd != "learn") usage();
  std::vector<std::string> names, files;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string arg = argv[i + 1];
    if (std::string(argv[i]) != "--class" || arg.find('=') == std::string::npos) usage();
    names.push_back(arg.substr(0, arg.find('=')));
    files.push_back(arg.substr(arg.find('=') + 1));
  }
  if (names.empty()) usage();
  return learn(model, names, files);
}
