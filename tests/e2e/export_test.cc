// O: the SDF file, its transcription of words, and its failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "store/layout.h"
#include "support/fzbuild.h"
#include "support/run.h"
#include "support/snapshot.h"

using namespace testsupport;

namespace {

const std::string tail = "Extracting database to SDF file out.sdf...\nFuzzybase closed\nOutput Operation completed.\n";

bool endswith(const std::string& s, const std::string& t) {
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

TEST(exportsdf, lines_fields_and_transcriptions) {
  scratch s;
  fzb f;
  f.buckets[0] = sorted({
      {"plain", 7},
      {"tab\there", 1},
      {"gone", 5, 0, 1},  // marked: no line
      {"", 2},            // an empty word
      {"say \"hi\"", 3},
      {"a,b", 4},
  });
  f.buckets[2] = bucketfile{6,
                            5,
                            {
                                {"\x80x", 1},  // signed -128: caret and 0xC0
                                {"a\xC0"
                                 "bc",
                                 1},           // caret and a zero byte: the field ends
                                {"\xCA", 1},   // caret and a line feed, which becomes a blank
                                {"\xE2q", 1},  // caret and a double quote, which becomes a blank
                                {"\x7F~", 1},  // not below 0x20: as it is
                                {"\xFF", 1},   // caret and '?'
                                {"\x01\x1F", 1},
                                {"line\nfeed", 1},             // a line feed in a word is a control byte
                                {std::string(57, 'y'), 1},     // no terminator: its first 56 characters
                                {std::string(56, '\x01'), 1},  // 112 characters
                                {"last", 2147483647},
                            }};
  // The second one is marked at open; its negative count keeps the sum of
  // all counts within the 32-bit total that "last" nearly fills.
  f.buckets[4] = sorted({{"z", 1}, {"nocount", -40}});
  writefzb(s.path("fz"), f);

  result r = run({"O", "fz", "out.sdf"}, s.dir);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(endswith(r.out, tail));

  std::string carets;
  for (int i = 0; i < 56; ++i) carets += "^A";
  std::string expected =
      "\"plain\",\"7\",\"       0\"\n"
      "\"tab^Ihere\",\"1\",\"       1\"\n"
      "\"\",\"2\",\"       3\"\n"
      "\"say  hi \",\"3\",\"       4\"\n"
      "\"a,b\",\"4\",\"       5\"\n"
      "\"^\xC0x\",\"1\",\" 2000000\"\n"
      "\"a^\",\"1\",\" 2000001\"\n"
      "\"^ \",\"1\",\" 2000002\"\n"
      "\"^ q\",\"1\",\" 2000003\"\n"
      "\"\x7F~\",\"1\",\" 2000004\"\n"
      "\"^?\",\"1\",\" 2000005\"\n"
      "\"^A^_\",\"1\",\" 2000006\"\n"
      "\"line^Jfeed\",\"1\",\" 2000007\"\n"
      "\"" +
      std::string(56, 'y') +
      "\",\"1\",\" 2000008\"\n"
      "\"" +
      carets +
      "\",\"1\",\" 2000009\"\n"
      "\"last\",\"2147483647\",\" 200000a\"\n"
      "\"z\",\"1\",\" 4000000\"\n";
  EXPECT_EQ(readfile(s.path("out.sdf")), expected);
}

TEST(exportsdf, no_live_record_gives_an_empty_file) {
  // Any file of that name is replaced.
  struct ecase {
    const char* name;
    fzb base;
  };
  fzb marked;
  marked.buckets[1] = sorted({{"gone", 3, 0, 1}, {"zero", 0}});
  for (const auto& c : {ecase{"no records", fzb{}}, ecase{"only marked records", marked}}) {
    SCOPED_TRACE(c.name);
    scratch s;
    writefzb(s.path("fz"), c.base);
    writefile(s.path("out.sdf"), "an older export\n");
    result r = run({"O", "fz", "out.sdf"}, s.dir);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(endswith(r.out, tail));
    EXPECT_EQ(readfile(s.path("out.sdf")), "");
  }
}

TEST(exportsdf, command_word_forms_and_extra_arguments) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"o", "fz", "out.sdf"}, {"-O", "fz", "out.sdf"}, {"/oX", "fz", "out.sdf", "more"}}) {
    SCOPED_TRACE(args[0]);
    scratch s;
    fzb f;
    f.buckets[3] = unsorted({{"w", 2}});
    writefzb(s.path("fz"), f);
    result r = run(args, s.dir);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.substr(0, golden("banner.out").size() + 14), golden("banner.out") + "Extracting...\n");
    EXPECT_EQ(readfile(s.path("out.sdf")), "\"w\",\"2\",\" 3000000\"\n");
  }
}

TEST(exportsdf, sdf_file_cannot_be_created) {
  scratch s;
  fzb f;
  f.buckets[0] = sorted({{"w", 2, 4, 0}});
  writefzb(s.path("fz"), f);
  result r = run({"O", "fz", "nodir/out.sdf"}, s.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "I couldn't create the sdf file: " + std::string(std::strerror(ENOENT)) + "\n");
  EXPECT_TRUE(endswith(r.out, "Extracting database to SDF file nodir/out.sdf...\nFuzzybase closed\n"));
  // The base was closed in order: the record written back, the totals stored.
  EXPECT_EQ(readbucket(s.path("fz.00")), sorted({{"w", 2, 0, 0}}));
  EXPECT_EQ(readmh(s.path("fz")).totalwords, 1);
}

TEST(exportsdf, a_file_of_the_base_is_not_taken_as_the_sdf_file) {
  // Under any of its names: the base stays whole and is closed in order.
  for (std::string target : {"fz.00", "fz.msf", "./fz.04", "alias"}) {
    SCOPED_TRACE(target);
    scratch s;
    ASSERT_EQ(run({"N", "fz"}, s.dir, "kept\n").code, 0);
    ASSERT_EQ(link(s.path("fz.02").c_str(), s.path("alias").c_str()), 0);
    dirbytes before = snapshot(s.dir);
    result r = run({"O", "fz", target}, s.dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("I couldn't create the sdf file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(target), std::string::npos) << r.err;
    EXPECT_TRUE(endswith(r.out, "Extracting database to SDF file " + target + "...\nFuzzybase closed\n"));
    EXPECT_EQ(changes(before, snapshot(s.dir)), std::vector<std::string>{});
  }
}

TEST(exportsdf, write_failure_on_a_full_device) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no full device here";
  scratch s;
  fzb f;
  f.buckets[0] = sorted({{"w", 2, 4, 0}, {"v", 0}});
  writefzb(s.path("fz"), f);
  result r = run({"O", "fz", "/dev/full"}, s.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(endswith(r.err, ": " + std::string(std::strerror(ENOSPC)) + "\n")) << r.err;
  EXPECT_NE(r.out.find("Fuzzybase closed\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Output Operation completed."), std::string::npos);
  EXPECT_EQ(readbucket(s.path("fz.00")), sorted({{"w", 2, 0, 0}, {"v", 0, 0, 1}}));
  EXPECT_EQ(readmh(s.path("fz")).totalwords, 2);
}

}  // namespace
