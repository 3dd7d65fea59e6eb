// The console nerith-learn and nerith-rank give their bases: everything the
// store would say is left unsaid but its notice (a wait for another run's
// lock), which goes to the program's own message line.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "nerith/console.h"

namespace nerith::cli {

class notices final : public console {
 public:
  explicit notices(std::function<void(const std::string&)> say) : say_(std::move(say)) {}
  void write(std::string_view) override {}
  void progress(int64_t, int64_t, bool) override {}
  bool confirm(std::string_view) override { return false; }
  void notice(std::string_view line) override { say_(std::string(line)); }

 private:
  std::function<void(const std::string&)> say_;
};

}  // namespace nerith::cli
