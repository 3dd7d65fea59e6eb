// The library's wait for another run's lock is a notice of the console the
// caller gives, not a line the library writes to standard error itself: a
// program of its own (the Python module among them) decides whether it shows.
// The test holds the lock itself, as the other run would, so nothing hangs on
// timing.
#include <gtest/gtest.h>

#include <sys/file.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nerith/nerith.h"
#include "support/heldlock.h"
#include "support/run.h"

using namespace testsupport;

namespace {

// Keeps the notices and lets the test wait for the first.
class noticed final : public nerith::console {
 public:
  void write(std::string_view) override {}
  void progress(int64_t, int64_t, bool) override {}
  bool confirm(std::string_view) override { return false; }
  void notice(std::string_view line) override {
    std::lock_guard lk(mu_);
    lines_.emplace_back(line);
    cv_.notify_all();
  }
  void await_one() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !lines_.empty(); });
  }
  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

struct lockcase {
  const char* name;
  nerith::mode m;
  int held;  // how the other run holds the lock
};

class library_lock : public ::testing::TestWithParam<lockcase> {};

TEST_P(library_lock, the_wait_is_a_notice_of_the_callers_console) {
  scratch dir;
  const std::string base = dir.path("b");
  nerith::fuzzybase::create(base, {"", "", "", ""}).close();

  noticed out;
  heldlock other(base + ".msf", GetParam().held);
  std::thread opener([&] { nerith::fuzzybase::open(base, GetParam().m, out).close(); });
  out.await_one();
  other.release();
  opener.join();
  EXPECT_EQ(out.lines(), std::vector<std::string>{"Waiting for another run on " + base + ".msf to finish..."});
}

INSTANTIATE_TEST_SUITE_P(table, library_lock,
                         ::testing::Values(lockcase{"reader_behind_writer", nerith::mode::readonly, LOCK_EX},
                                           lockcase{"writer_behind_reader", nerith::mode::readwrite, LOCK_SH},
                                           lockcase{"writer_behind_writer", nerith::mode::readwrite, LOCK_EX}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
