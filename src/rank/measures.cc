// No measures beyond the four figures yet: the ranking orders by L3, the
// figure that tells texts apart best of the four.
#include "rank/measures.h"

namespace nerith::rank {

struct measures::model {
  size_t bases = 0;
  std::vector<measure_info> info;
};

measures::measures(const std::vector<const fuzzybase*>& bases) : m_(std::make_unique<model>()) {
  m_->bases = bases.size();
}

measures::~measures() = default;

const std::vector<measure_info>& measures::info() const { return m_->info; }

std::vector<std::vector<double>> measures::score(const text_counts&) const {
  return std::vector<std::vector<double>>(m_->bases);
}

const char* measures::default_measure() { return "l3"; }

}  // namespace nerith::rank
