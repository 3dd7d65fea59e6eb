// Opening a fuzzybase (through O): the report and its advice, the records and
// the master header written back, and the refusal of damaged files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "store/layout.h"
#include "support/fzbuild.h"
#include "support/run.h"
#include "support/snapshot.h"

using namespace testsupport;

namespace {

// Equal signs in a row with a line end, 75 of them. The open prints this rule before and after the
// description, and descblock cuts its text out between the two.
const std::string rule75 = std::string(75, '=') + "\n";
// A carriage return ends each scan notice, not a line feed, so the five names form one unbroken
// line in captured output.
const std::string scans = "Scanning fz.00\rScanning fz.01\rScanning fz.02\rScanning fz.03\rScanning fz.04\r";

// O has to open the base before it can export, so these tests use it to drive the open. Both names
// are relative because the command runs inside the scratch directory, which also keeps the
// messages free of its path.
result exportrun(const scratch& s) { return run({"O", "fz", "out.sdf"}, s.dir); }

// What the open prints after its scan, up to the export's first line.
std::string report(const std::string& out) {
  // The notice for the last bucket marks where scanning ends and the report starts; the export's
  // first line marks where the report stops.
  size_t a = out.find("Scanning fz.04\r");
  size_t b = out.find("Extracting database to SDF file");
  // On a missing marker the whole output is returned behind a tag, so the failed comparison shows
  // what was printed. The b < a test also keeps the unsigned b - a below from wrapping round.
  if (a == std::string::npos || b == std::string::npos || b < a) return "<no report in>\n" + out;
  a += std::strlen("Scanning fz.04\r");
  return out.substr(a, b - a);
}

// The description block: what stands between the two rules of 75 equal signs.
std::string descblock(const std::string& out) {
  // The opening line is searched together with its rule, so a rule printed elsewhere cannot be
  // taken for the start of the block.
  std::string head = "Opening Fuzzybase fz.\n" + rule75;
  size_t a = out.find(head);
  if (a == std::string::npos) return "<no opening in>\n" + out;
  a += head.size();
  // The search starts after the first rule. With an empty description the two rules touch, b
  // equals a, and the result is an empty string rather than the error text.
  size_t b = out.find(rule75, a);
  if (b == std::string::npos) return "<no closing rule in>\n" + out;
  return out.substr(a, b - a);
}

// One count line of the report: the number right-aligned in 15 columns.
std::string count(long n, const std::string& text) {
  // Room for the 15 columns, and also for the longest 64-bit long, 20 characters with its sign,
  // plus the ending zero.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%15ld", n);
  return buf + (" " + text + "\n");
}

// n records "w0000".. with masterfreq 1, the names starting at from.
std::vector<rec> words(int n, int from = 0) {
  // A masterfreq of 1 keeps the records unmarked and makes the average exactly 1, so the tests
  // that use them need not work out a sum.
  std::vector<rec> v;
  for (int i = 0; i < n; ++i) {
    char w[16];
    // The zero padding keeps byte order equal to number order up to w9999: w0009 comes before
    // w0010, where w9 would come after w10.
    std::snprintf(w, sizeof w, "w%04d", from + i);
    v.push_back({w, 1, 0, 0});
  }
  return v;
}

// Copies without a length check, so the text must not exceed the 80-byte field. At 79 characters
// one zero byte is still left to end it.
void setdesc(nerith::masterheader& m, int k, const std::string& text) {
  // Clearing the field first leaves no remains of an earlier, longer text after the new one.
  std::memset(m.description[k], 0, 80);
  std::memcpy(m.description[k], text.data(), text.size());
}

// With no words the report has no average to show. The test also checks that opening a base that N
// just made writes back the same bytes.
TEST(open, fresh_base_reports_zero_words_and_nothing_else) {
  scratch s;
  // The base comes from N itself rather than from writefzb, so this also checks that what N writes
  // is accepted by the open.
  ASSERT_EQ(run({"N", "fz"}, s.dir).code, 0);
  dirbytes before = snapshot(s.dir);
  result r = exportrun(s);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, golden("banner.out") + golden("export_fresh.out"));
  EXPECT_EQ(r.err, "");
  dirbytes after = snapshot(s.dir);
  EXPECT_EQ(after["out.sdf"], "");
  // The export file is the one expected addition. It is taken out so that the comparison covers
  // just the files of the base.
  after.erase("out.sdf");
  EXPECT_EQ(changes(before, after), std::vector<std::string>{});
}

// The build function fills an empty base in place, so a case names just the buckets it needs;
// expected is compared with the whole text that report cuts out.
struct reportcase {
  const char* name;
  std::function<void(fzb&)> build;
  std::string expected;
};

TEST(open, report_counts_and_average) {
  const std::vector<reportcase> cases = {
      {"two sorted words",
       [](fzb& f) {
         // The average is the sum of masterfreq over the number of words, here (1 + 2) / 2 = 1.5.
         // No record is unsorted, so the line for unsorted words is missing rather than showing 0.
         f.buckets[0] = sorted({{"a", 1}, {"b", 2}});
       },
       count(2, "words stored in database") + count(2, "words are sorted") + "\n" +
           "Average master word frequency:1.50000000\n\n" + "\n"},
      {"sorted and unsorted over buckets",
       [](fzb& f) {
         f.buckets[0] = sorted({{"a", 3}});
         // The counts are added up over the buckets: one sorted and two unsorted words, and (3 + 3
         // + 4) / 3 = 3.33333333.
         f.buckets[4] = unsorted({{"x", 3}, {"y", 4}});
       },
       count(3, "words stored in database") + count(1, "words are sorted") + count(2, "words are not sorted") + "\n" +
           "Average master word frequency:3.33333333\n\n" + "\n"},
      {"only unsorted",
       [](fzb& f) {
         f.buckets[3] = unsorted({{"q", 7}});
       },
       count(1, "words stored in database") + count(1, "words are not sorted") + "\n" +
           "Average master word frequency:7.00000000\n\n" + "\n"},
      {"a large count",
       [](fzb& f) {
         f.buckets[2] = sorted({{"big", 123456789}});
       },
       count(1, "words stored in database") + count(1, "words are sorted") + "\n" +
           "Average master word frequency:123456789.00000000\n\n" + "\n"},
      // Marked records count among the words, their masterfreq in the sum.
      {"negative and zero counts",
       [](fzb& f) {
         // The sum is 5 + 0 - 1 = 4 over 3 words, which gives 1.33333333. The two records at 0 or
         // below count as marked, and 2 / (3 + 1) = 0.5 is well past the share that brings the
         // purge advice.
         f.buckets[1] = sorted({{"pos", 5}, {"zero", 0}, {"neg", -1}});
       },
       count(3, "words stored in database") + count(3, "words are sorted") +
           count(2, "words marked for deletion, and need to be purged") + "\n" +
           "Average master word frequency:1.33333333\n\n" + "You should purge the deleted records from fuzzybase.)\n" +
           "\n"},
      {"all counts negative",
       [](fzb& f) {
         // The sum may be negative: (-3 - 1) / 2 = -2. Being marked does not depend on being
         // sorted, so both words appear in the unsorted line and in the marked line.
         f.buckets[1] = unsorted({{"a", -3}, {"b", -1}});
       },
       count(2, "words stored in database") + count(2, "words are not sorted") +
           count(2, "words marked for deletion, and need to be purged") + "\n" +
           "Average master word frequency:-2.00000000\n\n" + "You should purge the deleted records from fuzzybase.)\n" +
           "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch s;
    fzb f;
    c.build(f);
    writefzb(s.path("fz"), f);
    result r = exportrun(s);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(report(r.out), c.expected);
    EXPECT_EQ(r.err, "");
  }
}

TEST(open, purge_advice_at_one_marked_in_ten) {
  // The share is numdeleted / (totalwords + 1): 1 / 10 reaches 0.1, 1 / 11 does not.
  struct pcase {
    int live;
    bool flagged;  // marked by its flag, else by a masterfreq of 0
    bool advice;
  };
  // With 8 live words the total is 9 and the share 1 / (9 + 1) = 0.1; with 9 it is 1 / (10 + 1),
  // about 0.091. Both ways of marking are tried on either side of the limit.
  for (pcase c : {pcase{8, false, true}, pcase{8, true, true}, pcase{9, false, false}, pcase{9, true, false}}) {
    SCOPED_TRACE(std::to_string(c.live) + (c.flagged ? " live, one flagged" : " live, one at 0"));
    scratch s;
    fzb f;
    std::vector<rec> v = words(c.live);
    // The flagged record keeps a masterfreq of 1, so that its flag alone marks it; the other has
    // no flag and is marked by its count of 0.
    v.push_back(c.flagged ? rec{"marked", 1, 0, 1} : rec{"marked", 0, 0, 0});
    f.buckets[2] = sorted(v);
    writefzb(s.path("fz"), f);
    result r = exportrun(s);
    EXPECT_EQ(r.code, 0);
    int total = c.live + 1;
    // The flagged record still adds its 1 to the sum. With 8 live words the average is therefore 9
    // / 9 = 1, against 8 / 9 = 0.88888889 when the marked record stands at 0.
    int sum = c.live + (c.flagged ? 1 : 0);
    char avg[64];
    std::snprintf(avg, sizeof avg, "Average master word frequency:%2.8f\n\n", static_cast<double>(sum) / total);
    EXPECT_EQ(report(r.out), count(total, "words stored in database") + count(total, "words are sorted") +
                                 count(1, "words marked for deletion, and need to be purged") + "\n" + avg +
                                 (c.advice ? "You should purge the deleted records from fuzzybase.)\n" : "") + "\n");
  }
}

// Advice needs more than 250 words in total, and its wording then follows from how ru compares
// with rs. None of the records is marked, so no purge advice mixes in.
TEST(open, sort_advice_thresholds) {
  struct scase {
    int rs, ru;
    std::string advice;
  };
  // The rows sit in pairs around the limits. For example, 126 unsorted against 125 sorted gives
  // the strongest advice, while 126 against 126 gives the middle one. Likewise 60 against 239 is
  // just past a quarter and 60 against 240 is not.
  const std::vector<scase> cases = {
      {125, 126, "Please sort this fuzzybase now, as performance will suffer!\n"},
      {0, 251, "Please sort this fuzzybase now, as performance will suffer!\n"},
      {200, 101, "Please sort this fuzzybase soon.\n"},
      {150, 101, "Please sort this fuzzybase soon.\n"},
      {200, 51, "You may wish to sort this fuzzybase.\n"},
      // Each piece of advice begins only past its ratio: as many unsorted
      // records as sorted ones, half as many, a quarter as many.
      {126, 126, "Please sort this fuzzybase soon.\n"},
      {126, 125, "Please sort this fuzzybase soon.\n"},
      {200, 100, "You may wish to sort this fuzzybase.\n"},
      {201, 100, "You may wish to sort this fuzzybase.\n"},
      {239, 60, "You may wish to sort this fuzzybase.\n"},
      {240, 60, ""},
      {210, 50, ""},
      {251, 0, ""},
      // Exactly 250 words: no advice, whatever the split.
      {0, 250, ""},
      {100, 150, ""},
      {249, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rs) + " sorted, " + std::to_string(c.ru) + " unsorted");
    scratch s;
    fzb f;
    // The sorted records in two buckets, the unsorted ones in a third.
    int half = c.rs / 2;
    f.buckets[0] = sorted(words(half));
    // The second argument continues the numbering so that no word occurs twice. With rs = 125,
    // half is 62: bucket 0 gets w0000 to w0061, bucket 1 gets w0062 to w0124, and the unsorted
    // words start at w0125. An odd rs leaves the extra record to bucket 1.
    f.buckets[1] = sorted(words(c.rs - half, half));
    f.buckets[3] = unsorted(words(c.ru, c.rs));
    writefzb(s.path("fz"), f);
    result r = exportrun(s);
    EXPECT_EQ(r.code, 0);
    std::string expected = count(c.rs + c.ru, "words stored in database");
    // A count of zero has no line in the report, so the two lines are added under a condition. The
    // advice is followed by an empty line, which stays when there is no advice.
    if (c.rs) expected += count(c.rs, "words are sorted");
    if (c.ru) expected += count(c.ru, "words are not sorted");
    expected += "\nAverage master word frequency:1.00000000\n\n" + c.advice + "\n";
    EXPECT_EQ(report(r.out), expected);
  }
}

// A line is shown behind a colon if it has at least two characters, its line end included. The
// open adds no line end of its own, so a text stored without one is followed directly by the next
// colon.
TEST(open, description_lines_shown_at_open) {
  const std::string x79(79, 'x');
  struct dcase {
    const char* name;
    std::vector<std::string> desc;
    std::string shown;
  };
  const std::vector<dcase> cases = {
      {"four lines", {"a b\n", "second\n", "3rd\n", "end\n"}, ":a b\n:second\n:3rd\n:end\n"},
      {"empty lines are left out", {"\n", "two\n", "", "\n"}, ":two\n"},
      {"one character is left out", {"x", "\n", "ok\n", "y"}, ":ok\n"},
      {"two characters without a line end", {"ab", "", "", "cd\n"}, ":ab:cd\n"},
      // A 79-character line has no room for its line end and runs into the next.
      {"79 characters", {x79, "\n", "third\n", ""}, ":" + x79 + ":third\n"},
      {"79 characters last", {"first\n", "", "", x79}, ":first\n:" + x79},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch s;
    fzb f;
    for (int k = 0; k < 4; ++k) setdesc(f.mh, k, c.desc[static_cast<size_t>(k)]);
    writefzb(s.path("fz"), f);
    result r = exportrun(s);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(descblock(r.out), c.shown);
    // The description is carried along unchanged.
    nerith::masterheader m = readmh(s.path("fz"));
    EXPECT_EQ(std::memcmp(m.description, f.mh.description, sizeof m.description), 0);
  }
}

// The first prompt takes the 79 characters, the second the line end left over, the third the empty
// line and the fourth the text. The two fields that hold just a line end are left out of the
// display.
TEST(open, description_typed_at_n_shown_at_open) {
  scratch s;
  std::string x79(79, 'x');
  ASSERT_EQ(run({"N", "fz"}, s.dir, x79 + "\n\nthird line\n").code, 0);
  result r = exportrun(s);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(descblock(r.out), ":" + x79 + ":third line\n");
}

TEST(open, records_and_master_header_written_back) {
  scratch s;
  fzb f;
  // These header fields are deliberately wrong for the records below. If the open carried a total
  // over instead of recomputing it, the old value would show in the comparison at the end.
  f.mh.mastersum = 999;
  f.mh.totalwords = 77;
  f.mh.csum = 42;
  f.mh.highestfreq = 1000;
  f.mh.avefreq = 3.5;
  setdesc(f.mh, 0, "kept\n");
  // From here on come fields that the open must carry along, with ctoklist as the exception. The
  // last elements, ctoklist[9] and tfreq[94][94], are set too, so that clearing or copying just
  // part of an array is noticed.
  f.mh.lasttoken = 12345;
  f.mh.toklist[3] = {1, 2, 3};
  f.mh.ctoklist[0] = {4, 5, 6};
  f.mh.ctoklist[9] = {7, 8, 9};
  f.mh.cfreq[3] = 7;
  f.mh.tfreq[2][5] = 9;
  f.mh.tfreq[94][94] = 11;
  f.buckets[0] = sorted({{"apple", 5, 3, 0}, {"bare", 0, 2, 0}, {"cold", -1, 0, 0}});
  // Flag values other than 1 show when the byte is rewritten: "flag" has a positive count and
  // keeps its 3, while "gone" has a count of 0 and its 2 becomes 1.
  f.buckets[2] = unsorted({{"dim", 4, 0, 1}, {"echo", 7, 0, 0}, {"flag", 6, 0, 3}, {"gone", 0, 0, 2}});
  f.buckets[4] = sorted({{"high", 9, 1, 0}});
  writefzb(s.path("fz"), f);

  result r = exportrun(s);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(report(r.out), count(8, "words stored in database") + count(4, "words are sorted") +
                               count(4, "words are not sorted") +
                               count(5, "words marked for deletion, and need to be purged") + "\n" +
                               "Average master word frequency:3.75000000\n\n" +
                               "You should purge the deleted records from fuzzybase.)\n" + "\n");

  // currentfreq cleared everywhere; a masterfreq of 0 or less makes the whole
  // flag byte 1; a record already marked keeps its flag.
  EXPECT_EQ(readfile(s.path("fz.00")),
            bucketbytes(sorted({{"apple", 5, 0, 0}, {"bare", 0, 0, 1}, {"cold", -1, 0, 1}})));
  EXPECT_EQ(readfile(s.path("fz.02")),
            bucketbytes(unsorted({{"dim", 4, 0, 1}, {"echo", 7, 0, 0}, {"flag", 6, 0, 3}, {"gone", 0, 0, 1}})));
  EXPECT_EQ(readfile(s.path("fz.04")), bucketbytes(sorted({{"high", 9, 0, 0}})));
  // An empty bucket must come through the write-back as its zero counts and nothing more.
  EXPECT_EQ(readfile(s.path("fz.01")), bucketbytes({}));

  // The totals recomputed (highestfreq from the records, not the stale value),
  // ctoklist cleared, everything else carried along.
  nerith::masterheader m = f.mh;
  // The sum takes in marked records: 5 + 0 - 1 + 4 + 7 + 6 + 0 + 9 = 30. Over 8 words that is
  // 3.75, and the highest masterfreq is the 9 in bucket 4.
  m.mastersum = 30;
  m.totalwords = 8;
  m.highestfreq = 9;
  m.avefreq = 3.75;
  std::memset(m.ctoklist, 0, sizeof m.ctoklist);
  EXPECT_EQ(readfile(s.path("fz.msf")), mhbytes(m));

  // Marked records are not exported, which leaves three of the eight. The last column, padded to 8
  // places, is the bucket number times 1000000 plus the record's place in the bucket from 0:
  // "echo" is the second record of bucket 2, so 2000001.
  EXPECT_EQ(readfile(s.path("out.sdf")),
            "\"apple\",\"5\",\"       0\"\n"
            "\"echo\",\"7\",\" 2000001\"\n"
            "\"high\",\"9\",\" 4000000\"\n");
}

// The highest frequency starts from zero and not from the first record or the stored 50. The sum
// and average do go negative: 0 - 4 = -4 over 2 words is -2, which a double holds exactly.
TEST(open, highestfreq_is_zero_when_no_count_is_positive) {
  scratch s;
  fzb f;
  f.mh.highestfreq = 50;
  f.buckets[3] = sorted({{"a", 0}, {"b", -4}});
  writefzb(s.path("fz"), f);
  ASSERT_EQ(exportrun(s).code, 0);
  nerith::masterheader m = readmh(s.path("fz"));
  EXPECT_EQ(m.highestfreq, 0);
  EXPECT_EQ(m.mastersum, -4);
  EXPECT_EQ(m.totalwords, 2);
  EXPECT_EQ(m.avefreq, -2.0);
}

TEST(open, bucket_longer_than_its_counts_opens) {
  // What an append interrupted between the record and the header leaves: the
  // bytes past the counted records are not read as records.
  scratch s;
  fzb f;
  f.buckets[0] = sorted({{"kept", 2}});
  f.buckets[2] = unsorted({{"one", 3}});
  writefzb(s.path("fz"), f);
  // Two kinds of leftover are tried: here 30 bytes, less than one 66-byte record, and in bucket 2
  // a whole, well-formed record. Reading the latter would raise the sum from 5 to 9 and the words
  // from 2 to 3, giving an average of 3 instead of 2.5.
  writefile(s.path("fz.00"), bucketbytes(f.buckets[0]) + std::string(30, 'j'));
  writefile(s.path("fz.02"), bucketbytes(f.buckets[2]) + entrybytes({"uncounted", 4}));
  result r = exportrun(s);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(report(r.out), count(2, "words stored in database") + count(1, "words are sorted") +
                               count(1, "words are not sorted") + "\n" +
                               "Average master word frequency:2.50000000\n\n" + "\n");
  EXPECT_EQ(readfile(s.path("out.sdf")), "\"kept\",\"2\",\"       0\"\n\"one\",\"3\",\" 2000000\"\n");
}

// --- Refusals -----------------------------------------------------------------

// A base that an open would change everywhere: a stale master header, a
// currentfreq to clear in bucket 0 and a record to mark in bucket 1.
fzb pendingbase() {
  // Because a successful open would rewrite the header and buckets 0 and 1, a write made before
  // the damage is found cannot go unnoticed. Bucket 2 stays empty.
  fzb f;
  f.mh.mastersum = 1;
  f.mh.totalwords = 99;
  f.mh.highestfreq = 7;
  f.mh.ctoklist[0] = {1, 1, 1};
  f.buckets[0] = sorted({{"alpha", 3, 5, 0}});
  f.buckets[1] = unsorted({{"beta", 0, 0, 0}});
  f.buckets[3] = sorted({{"delta", 2, 1, 0}});
  f.buckets[4] = sorted({{"eps", 1, 1, 0}});
  return f;
}

// The damage is done to a complete base already on disk. The file named is the one the message
// must give, which is not in each case the one that was damaged.
struct refusal {
  const char* name;
  const char* file;  // the file the message names
  std::function<void(const scratch&)> damage;
};

void putbucket(const scratch& s, const char* file, const std::string& bytes) { writefile(s.path(file), bytes); }

// Gives the two counts with no records behind them, so a case can claim any number and append
// whatever records it likes.
std::string header(int32_t rs, int32_t ru) { return bucketbytes({rs, ru, {}}); }

TEST(open, damaged_files_are_refused_before_anything_changes) {
  const std::vector<refusal> cases = {
      {"master header one byte short", "fz.msf",
       [](const scratch& s) { writefile(s.path("fz.msf"), readfile(s.path("fz.msf")).substr(0, 37067)); }},
      {"master header empty", "fz.msf", [](const scratch& s) { writefile(s.path("fz.msf"), ""); }},
      {"bucket shorter than its header", "fz.03", [](const scratch& s) { putbucket(s, "fz.03", "\0\0\0\0\0"); }},
      {"bucket empty", "fz.04", [](const scratch& s) { putbucket(s, "fz.04", ""); }},
      {"negative sorted count", "fz.02", [](const scratch& s) { putbucket(s, "fz.02", header(-1, 0)); }},
      {"negative unsorted count", "fz.04",
       [](const scratch& s) {
         // The counts add up to 0 and the file is long enough for that, so a check of the total
         // alone would accept it. The negative count has to be refused by itself.
         putbucket(s, "fz.04", header(1, -1) + entrybytes({"eps", 1, 1, 0}));
       }},
      {"counts claim a record more", "fz.03",
       [](const scratch& s) {
         // Two records need 8 + 2 * 66 = 140 bytes and the file has 74.
         putbucket(s, "fz.03", header(2, 0) + entrybytes({"delta", 2, 1, 0}));
       }},
      {"last record one byte short", "fz.04",
       [](const scratch& s) {
         putbucket(s, "fz.04", header(0, 1) + entrybytes({"eps", 1, 1, 0}).substr(0, 65));
       }},
      {"counts that overflow when added", "fz.02",
       [](const scratch& s) { putbucket(s, "fz.02", header(INT_MAX, INT_MAX)); }},
      // The words' counts of the whole base sum past what a total holds.
      {"word counts that sum past the 32-bit limit", "fz.msf",
       [](const scratch& s) {
         // INT_MAX alone would fit. The other buckets add 3 + 0 + 1, which takes the sum to
         // 2147483651. No single bucket is at fault, so the message names the master header.
         putbucket(s, "fz.03", header(0, 1) + entrybytes({"delta", INT_MAX, 0, 0}));
       }},
      {"word counts that sum below the 32-bit limit", "fz.msf",
       [](const scratch& s) {
         // The other buckets bring 4, so the sum is INT_MIN - 5 + 4, one below the lowest 32-bit
         // value.
         putbucket(s, "fz.03", header(0, 2) + entrybytes({"delta", INT_MIN, 0, 0}) + entrybytes({"dim", -5, 0, 0}));
       }},
      {"counts claim records in an empty bucket", "fz.01",
       [](const scratch& s) { putbucket(s, "fz.01", header(0, 5)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch s;
    writefzb(s.path("fz"), pendingbase());
    c.damage(s);
    // Taken after the damage, so the comparison shows what the run changed and not what the test
    // did.
    dirbytes before = snapshot(s.dir);
    result r = exportrun(s);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(std::string("[") + c.file + "]"), std::string::npos) << r.err;
    // The refusal must come before the report, and the closing message must not appear either,
    // since the base was never fully opened.
    EXPECT_EQ(r.out.find("words stored in database"), std::string::npos);
    EXPECT_EQ(r.out.find("Fuzzybase closed"), std::string::npos);
    EXPECT_EQ(changes(before, snapshot(s.dir)), std::vector<std::string>{});
  }
}

// The limit is checked while opening, before a command starts its own work, so the four commands
// must give the same message and leave the directory as it was.
TEST(open, a_sum_past_the_limit_is_refused_by_every_command_that_opens) {
  // Two words of 1.5e9 each: each count fits, their sum does not.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"A", "fz", "t.txt"},
                                               {"G", "fz", "t.txt", "cmp.txt"},
                                               {"D", "fz", "50"},
                                               {"O", "fz", "out.sdf"}}) {
    SCOPED_TRACE(args[0]);
    scratch s;
    fzb f;
    f.buckets[0] = sorted({{"alpha", 1500000000, 0, 0}});
    f.buckets[3] = unsorted({{"delta", 1500000000, 0, 0}});
    writefzb(s.path("fz"), f);
    writefile(s.path("t.txt"), "alpha\n");
    dirbytes before = snapshot(s.dir);
    result r = run(args, s.dir, "n");
    EXPECT_EQ(r.code, 1);
    // The message gives the true sum, 3000000000, so the total has to be added up in more than 32
    // bits before it is compared with the limit.
    EXPECT_EQ(r.err,
              "ERROR: FUZZYBASE FILE [fz.msf] IS DAMAGED: the counts of its words sum to 3000000000, beyond "
              "the 32-bit limit of 2147483647\n");
    EXPECT_EQ(changes(before, snapshot(s.dir)), std::vector<std::string>{});
  }
}

// The files are opened in order, master header first and then buckets 0 to 4, and a scan notice is
// printed before its bucket is opened. The last notice in the output is therefore the bucket that
// failed.
TEST(open, missing_files_are_reported_at_their_turn) {
  struct mcase {
    const char* name;
    std::function<void(const scratch&)> damage;
    std::string outtail;  // the end of standard output
    std::string err;
  };
  // The text is taken from the system at run time, so the test does not depend on how the C
  // library words the error.
  const std::string noent = std::strerror(ENOENT);
  const std::vector<mcase> cases = {
      {"master header", [](const scratch& s) { std::remove(s.path("fz.msf").c_str()); }, "Extracting...\n",
       "ERROR ACCESSING FUZZYBASE MASTER HEADER [fz.msf] FILE\n: " + noent + "\n"},
      {"first bucket", [](const scratch& s) { std::remove(s.path("fz.00").c_str()); },
       rule75 + rule75 + "Scanning fz.00\r", "ERROR ACCESSING FUZZYBASE [fz.00]:: " + noent + "\n"},
      {"middle bucket", [](const scratch& s) { std::remove(s.path("fz.02").c_str()); },
       rule75 + rule75 + "Scanning fz.00\rScanning fz.01\rScanning fz.02\r",
       "ERROR ACCESSING FUZZYBASE [fz.02]:: " + noent + "\n"},
      {"last bucket", [](const scratch& s) { std::remove(s.path("fz.04").c_str()); }, rule75 + rule75 + scans,
       "ERROR ACCESSING FUZZYBASE [fz.04]:: " + noent + "\n"},
      {"bucket is a directory",
       [](const scratch& s) {
         std::remove(s.path("fz.03").c_str());
         // A directory can be found under the name but not read as a file, so the message carries
         // another error than for a missing bucket.
         mkdir(s.path("fz.03").c_str(), 0777);
       },
       rule75 + rule75 + "Scanning fz.00\rScanning fz.01\rScanning fz.02\rScanning fz.03\r",
       "ERROR ACCESSING FUZZYBASE [fz.03]:: " + std::string(std::strerror(EISDIR)) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch s;
    writefzb(s.path("fz"), pendingbase());
    c.damage(s);
    dirbytes before = snapshot(s.dir);
    result r = exportrun(s);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.err);
    // Without this check a shorter output would make the subtraction below wrap round, and substr
    // would throw instead of reporting a plain failure.
    ASSERT_GE(r.out.size(), c.outtail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.outtail.size()), c.outtail);
    // Buckets read before the failure had changes pending, such as alpha's currentfreq in bucket
    // 0. They must not have been written, even when just the last bucket is missing.
    EXPECT_EQ(changes(before, snapshot(s.dir)), std::vector<std::string>{});
  }
}

}  // namespace
