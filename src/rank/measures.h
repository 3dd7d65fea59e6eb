// src/rank/measures.h
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>
#include "nerith/nerith.h"
#include "nerith/rank.h"
namespace nerith::rank {
struct measure_info {
  std::string name;       // the column and --by name, lower case, e.g. "cosdelta"
  bool larger_is_nearer;  // false: smaller is nearer
};
// Whether each base's rank model (rank/model.h) is read from the file beside
// the base and written there when it is missing or stale.
struct model_files {
  bool use = false;
  fileio* io = nullptr;  // null: the real system's
};
// The measures beside the four figures. Built once per run from the candidate
// bases in the order given (some measures standardise across the candidates),
// then used read-only: score() may be called from several threads at once.
class measures {
 public:
  // threads: how many threads may build them at once (0: the number of cores).
  explicit measures(const std::vector<const fuzzybase*>& bases, unsigned threads = 0,
                    const model_files& files = {});
  ~measures();
  [[nodiscard]] const std::vector<measure_info>& info() const;
  // For the text: one row per base (in the order given), one value per measure (in info() order).
  [[nodiscard]] std::vector<std::vector<double>> score(const text_counts& text) const;
  // The n features of the text that weigh most in the default measure for
  // base a against base b, then for b against a, heaviest first; a feature
  // that weighs nothing either way is not one of them.
  [[nodiscard]] std::array<std::vector<rank_feature>, 2> explain(const text_counts& text, size_t a, size_t b,
                                                                 size_t n) const;
  // The name of the measure --by uses when none is given.
  [[nodiscard]] static const char* default_measure();

 private:
  struct model;
  std::unique_ptr<model> m_;
};
}  // namespace nerith::rank
