// The rank model kept beside a base (NAME.rank): the measures give the same
// values with it, without it and with one that cannot be trusted; a model
// of a base that changed since is not used; a damaged file is refused and
// never crashes the reader; a directory that cannot be written gets none.
#include "rank/model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "rank/measures.h"
#include "support/faultio.h"
#include "support/run.h"

namespace {

using nerith::fuzzybase;
using nerith::rank::base_model;
using nerith::rank::measures;
using nerith::rank::model_files;

const std::vector<std::string> learnt = {
    "The cat sat on the mat.\nThe dog ran to the cat, the end\n  and then\n",
    "Der Hund und die Katze.\nDie Katze sitzt, der Hund nicht\n",
    "le chat et le chien\nLe chien dort. Le chat aussi\n"};
const std::vector<std::string> texts = {"the cat\n", "Die Katze und der Hund\n", "le chat, THE end\nqqzx\n", ""};

struct bases {
  testsupport::scratch dir;
  std::vector<std::string> names;
  std::vector<fuzzybase> open;

  bases() {
    for (size_t i = 0; i < learnt.size(); ++i) {
      names.push_back(dir.path("b" + std::to_string(i)));
      fuzzybase b = fuzzybase::create(names.back(), {"", "", "", ""});
      b.learn_bytes(learnt[i]);
      b.close();
    }
    reopen();
  }
  void reopen() {
    open.clear();
    for (const auto& n : names) open.push_back(fuzzybase::open(n, nerith::mode::readonly));
  }
  [[nodiscard]] std::vector<const fuzzybase*> ptrs() const {
    std::vector<const fuzzybase*> p;
    for (const auto& b : open) p.push_back(&b);
    return p;
  }
  [[nodiscard]] std::string model(size_t i) const { return base_model::path_of(names[i]); }
};

// Every value of every text, and the explanations, as the measures give them.
struct values {
  std::vector<std::vector<std::vector<double>>> scores;
  std::vector<std::vector<nerith::rank_feature>> features;
  bool operator==(const values& o) const {
    if (scores != o.scores || features.size() != o.features.size()) return false;
    for (size_t i = 0; i < features.size(); ++i) {
      if (features[i].size() != o.features[i].size()) return false;
      for (size_t j = 0; j < features[i].size(); ++j)
        if (features[i][j].feature != o.features[i][j].feature || features[i][j].weight != o.features[i][j].weight)
          return false;
    }
    return true;
  }
};

values measure(const bases& b, const model_files& files) {
  const measures m(b.ptrs(), 2, files);
  values v;
  for (const auto& t : texts) {
    const auto counts = nerith::count_bytes(t);
    v.scores.push_back(m.score(counts));
    for (const auto& side : m.explain(counts, 0, 1, 5)) v.features.push_back(side);
  }
  return v;
}

bool exists(const std::string& p) { return std::filesystem::exists(p); }

TEST(rank_model, same_values_without_the_file_when_it_is_made_and_when_it_is_read) {
  bases b;
  const values none = measure(b, {false});
  for (size_t i = 0; i < b.names.size(); ++i) EXPECT_FALSE(exists(b.model(i)));
  const values made = measure(b, {true});
  for (size_t i = 0; i < b.names.size(); ++i) EXPECT_TRUE(exists(b.model(i)));
  const auto when = std::filesystem::last_write_time(b.model(0));
  const values read = measure(b, {true});
  EXPECT_EQ(std::filesystem::last_write_time(b.model(0)), when) << "a model in date is read, not made again";
  EXPECT_TRUE(made == none);
  EXPECT_TRUE(read == none);
  // The file is no file of the base: nothing that guards the base's own
  // files takes it for one.
  EXPECT_FALSE(b.open[0].holds_file(b.model(0)));
}

TEST(rank_model, a_model_of_a_base_changed_since_is_not_used) {
  bases b;
  (void)measure(b, {true});
  b.open.clear();
  {
    fuzzybase w = fuzzybase::open(b.names[1], nerith::mode::readwrite);
    w.learn_bytes("die Maus\n");
    w.close();
  }
  b.reopen();
  const auto print = nerith::rank::print_of(b.open[1]);
  EXPECT_EQ(base_model::load(b.model(1), print, nerith::os_fileio()), nullptr);
  EXPECT_NE(base_model::load(b.model(0), nerith::rank::print_of(b.open[0]), nerith::os_fileio()), nullptr);
  const values none = measure(b, {false});
  EXPECT_TRUE(measure(b, {true}) == none);
  // Made again for the base as it stands.
  EXPECT_NE(base_model::load(b.model(1), print, nerith::os_fileio()), nullptr);
}

// A file's bytes changed in place; the header's check sum made right again
// when asked, so that the checks behind it are reached too.
void damage(const std::string& path, const std::function<void(std::string&)>& change, bool resum) {
  std::string bytes = testsupport::readfile(path);
  change(bytes);
  if (resum && bytes.size() >= nerith::rank::model_header_bytes) {
    const size_t at = nerith::rank::model_header_bytes - 8;
    const uint64_t sum = nerith::rank::key_hash(std::string_view(bytes).substr(0, at));
    for (int i = 0; i < 8; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(sum >> (8 * i));
  }
  testsupport::writefile(path, bytes);
}

void put64(std::string& s, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

TEST(rank_model, a_damaged_file_is_refused_and_made_again) {
  struct damaged {
    const char* name;
    std::function<void(std::string&)> change;
    bool resum;
  };
  constexpr size_t sizes = 344, sections = 408;  // where the header keeps them
  const std::vector<damaged> cases = {
      {"empty", [](std::string& s) { s.clear(); }, false},
      {"cut_in_the_header", [](std::string& s) { s.resize(100); }, false},
      {"cut_after_the_header", [](std::string& s) { s.resize(s.size() / 2); }, false},
      {"grown", [](std::string& s) { s += "appended"; }, false},
      {"magic", [](std::string& s) { s[0] ^= 1; }, false},
      {"version", [](std::string& s) { s[8] ^= 1; }, true},
      {"a_byte_of_the_header", [](std::string& s) { s[300] ^= 0x40; }, false},
      {"a_section_past_the_end", [](std::string& s) { put64(s, sections + 16 * 3, s.size()); }, true},
      {"a_section_longer_than_the_file", [](std::string& s) { put64(s, sections + 16 * 3 + 8, ~uint64_t{0}); }, true},
      {"a_section_not_aligned", [](std::string& s) { put64(s, sections, 740 + 1); }, true},
      {"more_keys_than_the_sections_hold", [](std::string& s) { put64(s, sizes, 1u << 20); }, true},
      {"a_directory_too_large", [](std::string& s) { put64(s, sizes + 8, 40); }, true},
  };
  bases b;
  const values none = measure(b, {false});
  (void)measure(b, {true});
  // Not a file at all: a pipe is not opened (it would wait for a writer).
  std::filesystem::remove(b.model(1));
  ASSERT_EQ(mkfifo(b.model(1).c_str(), 0644), 0);
  EXPECT_TRUE(measure(b, {true}) == none);
  for (const auto& c : cases) {  // each case made good again by the one before
    SCOPED_TRACE(c.name);
    damage(b.model(0), c.change, c.resum);
    EXPECT_EQ(base_model::load(b.model(0), nerith::rank::print_of(b.open[0]), nerith::os_fileio()), nullptr);
    EXPECT_TRUE(measure(b, {true}) == none);
    EXPECT_NE(base_model::load(b.model(0), nerith::rank::print_of(b.open[0]), nerith::os_fileio()), nullptr)
        << "made again";
  }
}

// Damage past the header passes the checks of the opening; read, it gives
// other values but stays inside the file.
TEST(rank_model, damaged_tables_do_not_take_the_reader_outside_the_file) {
  bases b;
  (void)measure(b, {true});
  damage(
      b.model(0),
      [](std::string& s) {
        for (size_t i = nerith::rank::model_header_bytes; i < s.size(); ++i) s[i] = static_cast<char>(0xFF ^ (i * 7));
      },
      false);
  const values got = measure(b, {true});
  ASSERT_EQ(got.scores.size(), texts.size());
}

TEST(rank_model, a_directory_that_cannot_be_written_gets_no_file) {
  bases b;
  const values none = measure(b, {false});
  ASSERT_EQ(chmod(b.dir.dir.c_str(), 0555), 0);
  const values got = measure(b, {true});
  ASSERT_EQ(chmod(b.dir.dir.c_str(), 0755), 0);
  EXPECT_TRUE(got == none);
  for (size_t i = 0; i < b.names.size(); ++i) EXPECT_FALSE(exists(b.model(i)));
}

// A write, flush or rename of the model that fails costs the file only:
// the same values, nothing left behind.
TEST(rank_model, a_failed_write_leaves_no_file_and_the_same_values) {
  for (const auto kind : {testsupport::callkind::write, testsupport::callkind::fsync, testsupport::callkind::rename}) {
    SCOPED_TRACE(testsupport::callname(kind));
    bases b;
    const values none = measure(b, {false});
    testsupport::faultio io;
    io.failat(1, EIO, kind);
    const values got = measure(b, {true, &io});
    EXPECT_TRUE(io.fired());
    EXPECT_TRUE(got == none);
    size_t files = 0, models = 0;
    for (const auto& e : std::filesystem::directory_iterator(b.dir.dir)) {
      ++files;
      models += e.path().string().find(".rank") != std::string::npos;
    }
    EXPECT_EQ(models, b.names.size() - 1) << "only the failed one is missing, and no temporary file is left";
    EXPECT_EQ(files, 6 * b.names.size() + models);
  }
}

}  // namespace
