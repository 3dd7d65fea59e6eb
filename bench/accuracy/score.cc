// The benchmark's own driver of the C++ measures, for machines without the
// nerith-rank program: the same options the benchmark passes to nerith-rank
// (-f json -q -j N -T FILE -b BASE...) and the same JSON Lines, one object
// per text and base with the four figures and every measure. Also reports on
// standard error the time spent in the four figures and in the measures.
//
//   g++ -O2 -std=c++20 -Iinclude -Isrc bench/accuracy/score.cc src/rank/measures.cc \
//       BUILD/libnerith_core.a -pthread -o score
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nerith/nerith.h"
#include "rank/measures.h"

namespace {

std::string json_string(const std::string& s) {
  std::string o = "\"";
  // Read as unsigned: where char is signed, bytes from 0x80 up would be negative and fall into the
  // c < 0x20 branch.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o + "\"";
}

std::string num(double v) {
  // 17 significant digits are enough to read back the same double; the longest such form, with
  // sign and exponent, is about 24 characters.
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> base_names, texts;
  std::string list;
  // May be 0 when the count is unknown; the check after parsing turns that, or -j 0, into one
  // thread.
  unsigned jobs = std::thread::hardware_concurrency();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "-b" || a == "--base") && i + 1 < argc)
      base_names.push_back(argv[++i]);
    else if ((a == "-T" || a == "--texts-from") && i + 1 < argc)
      list = argv[++i];
    else if ((a == "-j" || a == "--jobs") && i + 1 < argc)
      jobs = static_cast<unsigned>(std::stoul(argv[++i]));
    else if ((a == "-f" || a == "--format") && i + 1 < argc)
      ++i;  // JSON Lines only
    else if (a == "-q" || a == "--quiet")
      continue;
    else
      texts.push_back(a);
  }
  if (!list.empty()) {
    // Declared outside the if so that the stream is still alive while in points to it.
    std::ifstream f;
    std::istream* in = &std::cin;
    if (list != "-") {
      f.open(list);
      in = &f;
    }
    for (std::string line; std::getline(*in, line);)
      if (!line.empty()) texts.push_back(line);
  }
  if (jobs == 0) jobs = 1;
  try {
    std::vector<nerith::fuzzybase> bases;
    for (const auto& n : base_names) bases.push_back(nerith::fuzzybase::open(n, nerith::mode::readonly));
    // Pointers are taken only once bases is full, since a push_back that reallocates would leave
    // earlier ones dangling.
    std::vector<const nerith::fuzzybase*> ptrs;
    for (const auto& b : bases) ptrs.push_back(&b);
    const auto t0 = std::chrono::steady_clock::now();
    const nerith::rank::measures m(ptrs);
    const double build_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    // One slot per text: threads write different elements and need no lock, and the output keeps
    // the order of texts whichever thread finishes first.
    std::vector<std::string> out(texts.size());
    std::atomic<size_t> next{0};
    std::atomic<int64_t> fig_ns{0}, meas_ns{0};
    auto work = [&] {
      // The atomic increment gives each index to one thread; a thread stops at its first index
      // past the end.
      for (size_t i; (i = next++) < texts.size();) {
        // Counted once, outside both timed spans, and used for the figures and the measures alike.
        const nerith::text_counts tc = nerith::count_text(texts[i]);
        std::vector<nerith::figures> fig;
        const auto a = std::chrono::steady_clock::now();
        for (const auto& b : bases) fig.push_back(b.compare(tc, texts[i]).fig);
        const auto c = std::chrono::steady_clock::now();
        const auto rows = m.score(tc);
        const auto d = std::chrono::steady_clock::now();
        // Summed over all threads, so the averages reported are time spent per text across all
        // bases, not elapsed time divided by texts.
        fig_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(c - a).count();
        meas_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(d - c).count();
        std::string s;
        // fig, rows and base_names share the order of bases, so b picks the same base in each.
        for (size_t b = 0; b < bases.size(); ++b) {
          s += "{\"text\":" + json_string(texts[i]) + ",\"base\":" + json_string(base_names[b]) +
               ",\"rank\":0,\"sfreq\":" + num(fig[b].sfreq) + ",\"l1\":" + num(fig[b].l1) +
               ",\"l2\":" + num(fig[b].l2) + ",\"l3\":" + num(fig[b].l3) + ",\"l4\":" + num(fig[b].l4);
          for (size_t k = 0; k < m.info().size(); ++k) s += ",\"" + m.info()[k].name + "\":" + num(rows[b][k]);
          s += "}\n";
        }
        out[i] = std::move(s);
      }
    };
    std::vector<std::thread> ts;
    for (unsigned j = 0; j < jobs; ++j) ts.emplace_back(work);
    // All threads must end before out and the time sums are read.
    for (auto& t : ts) t.join();
    for (const auto& s : out) std::fwrite(s.data(), 1, s.size(), stdout);
    // Nanoseconds / 1e3 / texts gives microseconds per text: 4,000,000 ns over 2 texts prints
    // 2000.0. With no texts, 0.0 stands in for a division by zero.
    std::fprintf(stderr,
                 "measures built in %.3f s; per text: four figures %.1f us, measures %.1f us (%zu texts, %zu bases)\n",
                 build_s, texts.empty() ? 0.0 : fig_ns / 1e3 / static_cast<double>(texts.size()),
                 texts.empty() ? 0.0 : meas_ns / 1e3 / static_cast<double>(texts.size()), texts.size(), bases.size());
  } catch (const nerith::error& e) {
    std::fprintf(stderr, "score: %s\n", e.what());
    return 1;
  }
  return 0;
}
