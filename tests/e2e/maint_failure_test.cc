#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/maintcase.h"
#include "store/coding.h"

namespace {

using maintcase::base;
using testsupport::bucketbytes;
using testsupport::bucketfile;
using testsupport::rec;
using testsupport::sorted;
using testsupport::unsorted;

std::string le32(int32_t v) {
  uint8_t b[4];
  nerith::put32(b, v);
  return std::string(reinterpret_cast<char*>(b), 4);
}

// Buckets every command has work in: an unsorted tail to sort, a record to purge.
std::vector<bucketfile> busy() {
  std::vector<bucketfile> v;
  for (int b = 0; b < nerith::nbuckets; ++b) v.push_back(unsorted({{"zz", 1}, {"gone", 0}, {"aa", 2}}));
  return v;
}

struct command {
  std::string letter;
  std::string done;  // bucket file of a bucket handled before the failure
};

const std::vector<command> commands = {
    {"S", testsupport::bucketbytes(sorted({{"aa", 2}, {"gone", 0}, {"zz", 1}}))},
    {"P", testsupport::bucketbytes(unsorted({{"zz", 1}, {"aa", 2}}))},
};

// Every file is checked before the first bucket is rewritten, so a damaged
// or missing one leaves the whole base as it was.
TEST(maintfailure, a_damaged_bucket_stops_the_run_before_any_bucket_changes) {
  const std::string one = testsupport::entrybytes({"zz", 1});
  const std::vector<std::pair<std::string, std::string>> damage = {
      {"shorter than its header", std::string("\3\0\0", 3)},
      {"negative count", le32(-1) + le32(1) + one},
      {"counts claim more records", le32(0) + le32(3) + one + one},
  };
  for (const command& c : commands) {
    for (const auto& [what, bytes] : damage) {
      SCOPED_TRACE(c.letter + ": " + what);
      base b(busy());
      testsupport::writefile(b.bucket(2), bytes);
      const std::string untouched = b.bytes(0);
      auto r = b.run({c.letter, "base"});
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find("[" + b.name + ".02]"), std::string::npos) << r.err;
      for (int k : {0, 1, 3, 4}) EXPECT_EQ(b.bytes(k), untouched) << k;
      EXPECT_EQ(b.bytes(2), bytes);
      EXPECT_EQ(r.out.find("base.00"), std::string::npos) << r.out;
    }
  }
}

TEST(maintfailure, a_missing_bucket_is_reported_with_the_system_error) {
  for (const command& c : commands) {
    SCOPED_TRACE(c.letter);
    base b(busy());
    std::remove(b.bucket(1).c_str());
    const std::string untouched = b.bytes(2);
    auto r = b.run({c.letter, "base"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "ERROR ACCESSING FUZZYBASE [base.01]:: No such file or directory\n");
    for (int k : {0, 2, 3, 4}) EXPECT_EQ(b.bytes(k), untouched) << k;
  }
}

// The master header is not rewritten by S or P, but a base without a usable
// one is no base: they refuse it as opening does.
TEST(maintfailure, a_master_header_missing_empty_or_a_directory_is_refused) {
  struct hcase {
    std::string name;
    void (*damage)(const base&);
    std::string err;
  };
  const std::vector<hcase> cases = {
      {"missing", [](const base& b) { std::remove(nerith::mhname(b.path()).c_str()); },
       "ERROR ACCESSING FUZZYBASE MASTER HEADER [base.msf] FILE\n: No such file or directory\n"},
      {"empty", [](const base& b) { testsupport::writefile(nerith::mhname(b.path()), ""); },
       "ERROR: FUZZYBASE FILE [base.msf] IS DAMAGED: it is 0 bytes long, a master header is 37068\n"},
      {"directory",
       [](const base& b) {
         std::remove(nerith::mhname(b.path()).c_str());
         mkdir(nerith::mhname(b.path()).c_str(), 0777);
       },
       "ERROR ACCESSING FUZZYBASE MASTER HEADER [base.msf] FILE\n: Is a directory\n"},
  };
  for (const std::string letters : {"S", "P", "SP", "PS"}) {
    for (const hcase& h : cases) {
      SCOPED_TRACE(letters + ": " + h.name);
      base b(busy());
      const std::string untouched = b.bytes(0);
      h.damage(b);
      auto r = b.run({letters, "base"});
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, h.err);
      for (int k = 0; k < nerith::nbuckets; ++k) EXPECT_EQ(b.bytes(k), untouched) << k;
      EXPECT_FALSE(testsupport::exists(b.path() + ".tmp"));
    }
  }
}

TEST(maintfailure, a_temporary_file_that_cannot_be_made_leaves_the_bucket_as_it_was) {
  for (const command& c : commands) {
    SCOPED_TRACE(c.letter);
    base b(busy());
    // A directory of that name cannot be opened for writing, not even by root.
    ASSERT_EQ(mkdir(b.dir.path("base.tmp").c_str(), 0755), 0);
    const std::string zero = b.bytes(0);
    auto r = b.run({c.letter, "base"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "ERROR ACCESSING TEMP FUZZYBASE [base.tmp]:: Is a directory\n");
    EXPECT_EQ(b.bytes(0), zero);
    struct stat st;
    EXPECT_EQ(stat(b.dir.path("base.tmp").c_str(), &st), 0);
  }
}

}  // namespace
