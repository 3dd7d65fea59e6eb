// Texts pulled one at a time: the same rows as files, in the order pulled
// whatever the threads, a bounded window, failures in their place, and a
// source that throws handing out what came before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "nerith/rank.h"
#include "support/run.h"

namespace {

using nerith::rank_outcome;
using nerith::rank_row;
using nerith::rank_stream;
using nerith::ranker;
using nerith::text_item;

struct fixture {
  testsupport::scratch dir;
  std::vector<std::string> bases;
  std::vector<std::string> texts = {"the harbour and the ships\n", "a ledger of sums, sums\n", "",
                                    "apples in the orchard\n", "ships and sums\n"};
  fixture() {
    const std::vector<std::string> learnt = {"the harbour the ships the sea\n", "a ledger sums of money\n",
                                             "the orchard apples trees\n"};
    for (size_t i = 0; i < learnt.size(); ++i) {
      bases.push_back(dir.path("b" + std::to_string(i)));
      nerith::fuzzybase b = nerith::fuzzybase::create(bases.back(), {"", "", "", ""});
      b.learn_bytes(learnt[i]);
      b.close();
    }
  }
  std::string file(size_t i) const {
    const std::string p = dir.path("t" + std::to_string(i) + ".txt");
    std::ofstream(p, std::ios::binary) << texts[i];
    return p;
  }
};

// The rows without the text's name, which differs between a file and bytes.
std::vector<std::vector<double>> values(const std::vector<rank_row>& rows) {
  std::vector<std::vector<double>> out;
  for (const auto& r : rows) {
    std::vector<double> v = {double(r.rank), r.fig.sfreq, r.fig.l1, r.fig.l2, r.fig.l3, r.fig.l4};
    v.insert(v.end(), r.measures.begin(), r.measures.end());
    out.push_back(v);
  }
  return out;
}

TEST(rank_stream, bytes_rank_as_files_in_the_order_pulled) {
  fixture f;
  std::vector<std::string> paths;
  for (size_t i = 0; i < f.texts.size(); ++i) paths.push_back(f.file(i));
  for (unsigned jobs : {1u, 3u, 8u}) {
    nerith::rank_options opt;
    opt.jobs = jobs;
    ranker r(f.bases, opt);
    std::vector<std::vector<rank_row>> from_files;
    ASSERT_EQ(r.rank(
                  paths, [&](const std::vector<rank_row>& rows) { from_files.push_back(rows); }, nullptr),
              0u);

    // Each text many times over, mixing bytes and paths, so that the window
    // wraps around several times.
    const size_t n = 60;
    size_t pulled = 0;
    rank_stream s(r, [&](text_item& t) {
      if (pulled == n) return false;
      const size_t i = pulled % f.texts.size();
      t.name = "id" + std::to_string(pulled);
      if (pulled % 2) {
        t.bytes = f.texts[i];
      } else {
        t.name = paths[i];
        t.is_path = true;
      }
      ++pulled;
      return true;
    });
    rank_outcome o;
    for (size_t k = 0; k < n; ++k) {
      ASSERT_TRUE(s.next(o));
      EXPECT_EQ(o.index, k);
      ASSERT_FALSE(o.failure) << o.failure->message;
      ASSERT_EQ(o.rows.size(), f.bases.size());
      EXPECT_EQ(o.rows[0].text, k % 2 ? "id" + std::to_string(k) : paths[k % f.texts.size()]);
      EXPECT_EQ(o.rows[1].base, nerith::ranker::default_label(f.bases[1]));  // its label
      EXPECT_EQ(values(o.rows), values(from_files[k % f.texts.size()])) << "jobs " << jobs << ", text " << k;
      // Never more pulled than a few texts per thread ahead of what is taken.
      EXPECT_LE(pulled, k + 1 + 4 * jobs);
    }
    EXPECT_FALSE(s.next(o));
    EXPECT_FALSE(s.next(o));
  }
}

TEST(rank_stream, failures_keep_their_place_and_a_throwing_source_ends_after_the_texts_before_it) {
  fixture f;
  nerith::rank_options opt;
  opt.jobs = 2;
  ranker r(f.bases, opt);
  size_t pulled = 0;
  rank_stream s(r, [&](text_item& t) {
    switch (pulled++) {
      case 0:
        t.name = "a";
        t.bytes = f.texts[0];
        return true;
      case 1:
        t.name = "bad record";
        t.failure = "not a record";
        return true;
      case 2:
        t.name = f.dir.path("missing.txt");
        t.is_path = true;
        return true;
      case 3:
        t.name = "d";
        t.bytes = f.texts[1];
        return true;
      default: throw std::runtime_error("the source broke");
    }
  });
  std::vector<std::string> seen;
  rank_outcome o;
  try {
    while (s.next(o)) {
      if (o.failure) {
        seen.push_back("failed " + o.failure->text + ": " + o.failure->message);
        EXPECT_EQ(o.failure->index, o.index);
      } else {
        seen.push_back(o.rows.at(0).text);
      }
    }
    ADD_FAILURE() << "the source's exception was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the source broke");
  }
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "a");
  EXPECT_EQ(seen[1], "failed bad record: cannot read the text [bad record]: not a record");
  const std::string missing = f.dir.path("missing.txt");
  EXPECT_EQ(seen[2], "failed " + missing + ": cannot read the text [" + missing + "]: No such file or directory");
  EXPECT_EQ(seen[3], "d");
  EXPECT_FALSE(s.next(o));
}

// A source like a pipe, whose next text comes only once the rows of the one
// before are out: a stream pulling on its own thread hands each out as it is
// ready; ranker::rank, built on it, too.
TEST(rank_stream, a_source_that_blocks_does_not_hold_up_the_rows_ready) {
  fixture f;
  nerith::rank_options opt;
  opt.jobs = 2;
  ranker r(f.bases, opt);
  std::mutex mu;
  std::condition_variable cv;
  size_t received = 0;
  const size_t n = 12;
  auto source = [&, pulled = size_t(0)](text_item& t) mutable {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return received == pulled; });
    if (pulled == n) return false;
    t.name = std::to_string(pulled++);
    t.bytes = f.texts[pulled % f.texts.size()];
    return true;
  };
  {
    rank_stream s(r, source, true);
    rank_outcome o;
    for (size_t k = 0; k < n; ++k) {
      ASSERT_TRUE(s.next(o));
      EXPECT_EQ(o.rows.at(0).text, std::to_string(k));
      std::lock_guard lk(mu);
      ++received;
      cv.notify_all();
    }
    EXPECT_FALSE(s.next(o));
  }
  received = 0;
  std::vector<std::string> names;
  EXPECT_EQ(r.rank(
                nerith::text_source(source),
                [&](const std::vector<rank_row>& rows) {
                  names.push_back(rows.at(0).text);
                  std::lock_guard lk(mu);
                  ++received;
                  cv.notify_all();
                },
                nullptr),
            0u);
  EXPECT_EQ(names.size(), n);
}

// A stream dropped while its source blocks for good (an idle pipe) ends at
// once; the source, released later, finds it gone.
TEST(rank_stream, a_stream_ends_while_its_source_still_blocks) {
  fixture f;
  ranker r(f.bases, {});
  auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto open = std::make_shared<bool>(false);
  {
    rank_stream s(
        r,
        [gate, open, first = true](text_item& t) mutable {
          if (std::exchange(first, false)) {
            t.name = "one";
            t.bytes = "one text\n";
            return true;
          }
          std::unique_lock lk(gate->first);
          gate->second.wait(lk, [&] { return *open; });
          return false;
        },
        true);
    rank_outcome o;
    ASSERT_TRUE(s.next(o));
    EXPECT_EQ(o.rows.at(0).text, "one");
  }
  std::lock_guard lk(gate->first);
  *open = true;
  gate->second.notify_all();
}

TEST(rank_stream, all_columns_are_every_rankers_columns) {
  fixture f;
  ranker r(f.bases, {});
  EXPECT_EQ(ranker::all_columns(), r.columns());
}

}  // namespace
