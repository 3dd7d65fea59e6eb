// The ranker's workers when the system gives fewer threads than asked, or
// none: the texts are ranked on those it gave, or the run fails with the
// core's error, never with a bare system error.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "nerith/nerith.h"
#include "nerith/rank.h"
#include "platform/threadstart.h"
#include "support/run.h"

using namespace testsupport;

namespace {

// Holds a setting for one scope: the destructor passes 0 however the block is left, by a failed
// ASSERT's return or by an exception too, so the refusal does not reach the tests that follow.
struct refused {
  explicit refused(long long from) { nerith::refusethreadstartsfrom(from); }
  ~refused() { nerith::refusethreadstartsfrom(0); }
};

struct twobases {
  scratch s;
  std::vector<std::string> bases, texts;
  twobases() {
    const char* learnt[] = {"the cat sat on the mat\n", "der Hund lief in den Wald\n"};
    for (int i = 0; i < 2; ++i) {
      const std::string name = "b" + std::to_string(i);
      EXPECT_EQ(run({"N", name}, s.dir, "d\n").code, 0);
      writefile(s.path(name + ".txt"), learnt[i]);
      EXPECT_EQ(run({"A", name, name + ".txt"}, s.dir).code, 0);
      bases.push_back(s.path(name));
    }
    for (int i = 0; i < 6; ++i) {
      texts.push_back(s.path("t" + std::to_string(i) + ".txt"));
      writefile(texts.back(), i % 2 ? "der Wald\n" : "the mat\n");
    }
  }
  // Opens its own ranker, so a refusal in force covers the opening as well as the ranking; the
  // overload below takes a ranker already open.
  std::vector<std::string> ranked(unsigned jobs) {
    nerith::rank_options o;
    o.jobs = jobs;
    nerith::ranker r(bases, o);
    return ranked(r);
  }
  std::vector<std::string> ranked(const nerith::ranker& r) {
    std::vector<std::string> got;
    const size_t failures = r.rank(
        texts,
        [&](const std::vector<nerith::rank_row>& rows) {
          // With text, base and rank in one string, comparing two vectors checks the order of the
          // rows along with their content.
          for (const auto& row : rows) got.push_back(row.text + " " + row.base + " " + std::to_string(row.rank));
        },
        nullptr);
    EXPECT_EQ(failures, 0u);
    return got;
  }
};

TEST(rankthreads, fewer_threads_than_asked_rank_every_text_in_order) {
  twobases b;
  const std::vector<std::string> alone = b.ranked(1);
  // Six texts against two bases: 6 * 2 = 12 rows.
  ASSERT_EQ(alone.size(), 12u);
  nerith::rank_options o;
  o.jobs = 4;
  const nerith::ranker r(b.bases, o);
  // Set after the ranker is open, so that only the thread starts made by the ranking meet it: the
  // first is granted, the second and later ones are refused.
  refused after(2);
  EXPECT_EQ(b.ranked(r), alone);
}

TEST(rankthreads, opening_without_threads_makes_its_tables_on_the_calling_thread) {
  twobases b;
  const std::vector<std::string> alone = b.ranked(1);
  nerith::rank_options o;
  o.jobs = 4;
  // Being optional, the ranker can be opened inside the refusal's scope and still be there to rank
  // once that scope has ended.
  std::optional<nerith::ranker> r;
  {
    refused all(1);
    r.emplace(b.bases, o);
  }
  EXPECT_EQ(b.ranked(*r), alone);
}

TEST(rankthreads, no_thread_at_all_is_the_cores_error) {
  twobases b;
  refused all(1);
  try {
    (void)b.ranked(3);
    ADD_FAILURE() << "ranked without a thread";
  } catch (const nerith::error& e) {
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.sys(), EAGAIN);
    EXPECT_EQ(std::string(e.what()),
              "I couldn't start a thread for the operation: " + std::string(std::strerror(EAGAIN)));
  }
}

}  // namespace
