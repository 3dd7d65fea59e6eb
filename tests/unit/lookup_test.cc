// Word lookup and insertion against crafted buckets. Results are held against
// a plain model of the lookup: the binary search of the sorted part with its
// probes in the order top, middle, bottom, then the first equal word of the tail.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nerith/error.h"
#include "store/fuzzybase.h"
#include "store/held.h"
#include "store/lookup.h"
#include "store/record.h"
#include "store/wordstore.h"
#include "support/fzbuild.h"
#include "support/oracles.h"
#include "support/run.h"
#include "text/ingest.h"

using namespace nerith;
using namespace testsupport;

namespace {

// The word as a record delivers it: up to its first zero byte, at most 56.
std::string stored(const rec& r) {
  std::string w = r.word.substr(0, std::min<size_t>(r.word.size(), 56));
  return w.substr(0, w.find('\0'));
}

int cmpw(const std::string& a, const std::string& b) {
  int c = std::strcmp(a.c_str(), b.c_str());  // compares as unsigned bytes
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The lookup as the store defines it, record by record.
int32_t model(const bucketfile& b, const std::string& w) {
  if (b.rs > 0) {
    int32_t ltop = 0, lbot = b.rs - 1;
    for (;;) {
      int32_t lmid = (ltop + lbot) / 2;
      int c1 = cmpw(w, stored(b.recs[ltop]));
      if (c1 == 0) return ltop;
      int c2 = cmpw(w, stored(b.recs[lmid]));
      if (c2 == 0) return lmid;
      int c3 = cmpw(w, stored(b.recs[lbot]));
      if (c3 == 0) return lbot;
      if (c1 < 0 || c3 > 0) break;
      if (!(ltop < lmid && lmid < lbot)) break;
      if (c2 < 0)
        lbot = lmid;
      else
        ltop = lmid;
    }
  }
  for (int32_t n = b.rs; n < b.rs + b.ru; ++n)
    if (stored(b.recs[n]) == w) return n;
  return -1;
}

std::vector<rec> recs(const std::vector<std::string>& words, int32_t freq = 1) {
  std::vector<rec> v;
  for (const auto& w : words) v.push_back({w, freq, 0, 0});
  return v;
}

bucketfile bucket(const std::vector<std::string>& sortedpart, const std::vector<std::string>& tail) {
  bucketfile b;
  b.rs = static_cast<int32_t>(sortedpart.size());
  b.ru = static_cast<int32_t>(tail.size());
  b.recs = recs(sortedpart);
  for (auto& r : recs(tail)) b.recs.push_back(r);
  return b;
}

// Every word of the bucket, and words before, between and after them.
std::vector<std::string> probes(const bucketfile& b) {
  std::vector<std::string> v = {"", "c", "c\x01", "cz~~", "c\xff", std::string(56, 'c'), std::string(57, 'c')};
  for (const rec& r : b.recs) {
    std::string w = stored(r);
    v.push_back(w);
    v.push_back(w + "0");
    if (!w.empty()) {
      std::string before = w;
      before.back() = static_cast<char>(before.back() - 1);
      v.push_back(before);
      v.push_back(w.substr(0, w.size() - 1));
    }
  }
  return v;
}

// The refusal f throws, as its message.
template <class F>
std::string refusal(F f) {
  try {
    f();
  } catch (const error& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

struct lookupfixture : ::testing::Test {
  scratch dir;
  std::unique_ptr<store::base> fz = std::make_unique<store::base>();
  masterheader* mh = &store::held(*fz).mh;
  std::string base;

  void SetUp() override { base = dir.path("fz"); }
  void TearDown() override {
    if (fzbisopen()) flclose();
  }
  // The core's calls on the fixture's base.
  int32_t findword(const char* w, int16_t command) { return nerith::findword(*fz, w, command); }
  int32_t addword(entry& e) { return testsupport::addword(*fz, e); }
  void flopen(const std::string& s) { nerith::flopen(*fz, s); }
  void flclose() { nerith::flclose(*fz); }
  bool fzbisopen() const { return fz->isopen; }
  void cfreq(const char* line, int16_t masterflag) { nerith::cfreq(*fz, line, masterflag); }
  template <class F>
  void quietly(F f) {
    ::testing::internal::CaptureStdout();
    f();
    (void)::testing::internal::GetCapturedStdout();
  }
  // Opens a fuzzybase whose bucket 3 (words from Y to k) is b.
  void open(const bucketfile& b) {
    fzb f;
    f.buckets[3] = b;
    writefzb(base, f);
    quietly([&] { flopen(base); });
  }
  bucketfile current(int b) {
    bucketfile x = readbucket(bucketname(base, b));
    x.recs.resize(static_cast<size_t>(x.rs + x.ru));
    return x;
  }
  void expectmodel(const bucketfile& b) {
    for (int pass = 0; pass < 2; ++pass) {
      for (const std::string& w : probes(b)) {
        if (ahash(w.c_str(), 5) != 3) continue;
        int32_t slot = model(b, w);
        EXPECT_EQ(findword(w.c_str(), 0), slot < 0 ? -1 : (3 << 24 | slot)) << "word [" << w << "] pass " << pass;
      }
    }
  }
};

}  // namespace

TEST(ahash, bucket_by_first_character) {
  struct {
    const char* word;
    int32_t div;
    int32_t bucket;
  } cases[] = {
      {"", 5, 0},
      {" ", 5, 0},
      {"2", 5, 0},
      {"3", 5, 1},
      {"A", 5, 1},
      {"AZ", 5, 1},
      {"E~", 5, 1},
      {"F", 5, 2},
      {"X", 5, 2},
      {"Y", 5, 3},
      {"k", 5, 3},
      {"l", 5, 4},
      {"~", 5, 4},
      {"\x7f", 5, 4},
      {"\x80", 5, 0},
      {"\xff"
       "z",
       5, 0},
      {"\t", 5, 0},
      {"~~", 9025, 9024},
      {"!", 9025, 95},
      {" !", 9025, 1},
      {"A", 1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ahash(c.word, c.div), c.bucket) << "[" << c.word << "] " << c.div;
}

TEST_F(lookupfixture, empty_bucket_finds_nothing_and_add_goes_to_slot_zero) {
  open(bucket({}, {}));
  EXPECT_EQ(findword("cat", 0), -1);
  entry e{};
  std::strcpy(e.word, "cat");
  e.masterfreq = 1;
  EXPECT_EQ(addword(e), 3 << 24);
  bucketfile b = current(3);
  EXPECT_EQ(b.rs, 0);
  EXPECT_EQ(b.ru, 1);
  EXPECT_EQ(b.recs[0], (rec{"cat", 1, 0, 0}));
}

TEST_F(lookupfixture, sorted_part_with_tail_and_duplicates) {
  // "cd" is in the sorted part and the tail, "ca" twice in the tail.
  bucketfile b = bucket({"cb", "cd", "cf", "ch", "cj"}, {"ca", "cd", "cz", "ca"});
  open(b);
  expectmodel(b);
  EXPECT_EQ(findword("cd", 0), 3 << 24 | 1);
  EXPECT_EQ(findword("ca", 0), 3 << 24 | 5);
  EXPECT_EQ(findword("cj", 0), 3 << 24 | 4);
  EXPECT_EQ(findword("cb", 0), 3 << 24 | 0);
}

TEST_F(lookupfixture, duplicates_in_the_sorted_part_go_to_the_first_probe_that_matches) {
  for (const bucketfile& b : {bucket({"cd", "cd", "cd"}, {"cd"}), bucket({"cb", "cd", "cd", "cd", "cf", "cf"}, {"cf"}),
                              bucket({"ca", "cb", "cc", "cc", "cc", "cc", "cc", "cd"}, {"cc"})}) {
    open(b);
    expectmodel(b);
    quietly([this] { flclose(); });
  }
  open(bucket({"cd", "cd", "cd"}, {"cd"}));
  EXPECT_EQ(findword("cd", 0), 3 << 24 | 0);
}

TEST_F(lookupfixture, one_sorted_record) {
  bucketfile b = bucket({"cm"}, {"cm", "cc", "cy"});
  open(b);
  expectmodel(b);
  EXPECT_EQ(findword("cm", 0), 3 << 24 | 0);
  EXPECT_EQ(findword("cc", 0), 3 << 24 | 2);
}

TEST_F(lookupfixture, fully_sorted_buckets_of_many_sizes) {
  for (int n : {2, 3, 4, 7, 8, 31, 100}) {
    std::vector<std::string> words;
    for (int i = 0; i < n; ++i) words.push_back("c" + std::to_string(1000 + 7 * i));
    bucketfile b = bucket(words, {});
    open(b);
    expectmodel(b);
    quietly([this] { flclose(); });
  }
}

TEST_F(lookupfixture, sorted_part_out_of_order_is_still_searched_the_same_way) {
  // The search trusts the order: a word it cannot reach there is looked for
  // in the tail, and is new if the tail lacks it.
  bucketfile b = bucket({"cz", "ca", "cm", "cb", "cy"}, {"ca", "cq"});
  open(b);
  expectmodel(b);
}

TEST_F(lookupfixture, words_stored_without_their_terminator_or_with_bytes_after_it) {
  bucketfile b = bucket({}, {});
  b.recs = {{std::string(57, 'c'), 1, 0, 0}, {std::string("cat\0xyz", 7), 1, 0, 0}};
  b.ru = 2;
  open(b);
  EXPECT_EQ(findword(std::string(56, 'c').c_str(), 0), 3 << 24 | 0);
  EXPECT_EQ(findword("cat", 0), 3 << 24 | 1);
  EXPECT_EQ(findword(std::string(57, 'c').c_str(), 0), -1);
}

TEST_F(lookupfixture, addword_keeps_lookups_exact_as_the_tail_grows) {
  bucketfile b = bucket({"cb", "cd", "cf"}, {"cz", "cd"});
  open(b);
  std::vector<std::string> fresh = {"ca", "cc", "cd", "ce", "ca", "cz", "cg", "cb", "cc"};
  for (const std::string& w : fresh) {
    entry e{};
    std::strcpy(e.word, w.c_str());
    e.masterfreq = 1;
    bucketfile before = current(3);
    int32_t slot = model(before, w);
    int32_t token = addword(e);
    EXPECT_EQ(token, 3 << 24 | (slot < 0 ? before.rs + before.ru : slot)) << w;
    expectmodel(current(3));
  }
}

TEST_F(lookupfixture, same_new_word_twice) {
  open(bucket({"cb"}, {}));
  int32_t words = mh->totalwords;
  entry e{};
  std::strcpy(e.word, "cq");
  e.masterfreq = 1;
  EXPECT_EQ(addword(e), 3 << 24 | 1);
  EXPECT_EQ(mh->totalwords, words + 1);
  std::memset(&e, 0, sizeof e);
  std::strcpy(e.word, "cq");
  e.masterfreq = 2;
  e.currentfreq = 1;
  EXPECT_EQ(addword(e), 3 << 24 | 1);
  EXPECT_EQ(mh->totalwords, words + 1);
  bucketfile b = current(3);
  EXPECT_EQ(b.ru, 1);
  EXPECT_EQ(b.recs[1], (rec{"cq", 3, 1, 0}));
}

TEST_F(lookupfixture, merge_into_existing_record) {
  bucketfile b = bucket({}, {});
  b.recs = {{"X0", 9, 0, 0}, {"X1", 9, 0, 0}, {"X2", 9, 0, 0}, {"Xe", 4, 2, 1}};
  b.ru = 4;
  fzb f;
  f.buckets[2] = b;
  writefzb(base, f);
  quietly([&] { flopen(base); });
  // Opening clears the current count; put it back as a comparison would leave it.
  int32_t token = findword("Xe", 2);
  ASSERT_EQ(token, 2 << 24 | 3);
  token = findword("Xe", 2);
  int32_t sum = mh->mastersum;
  entry e{};
  std::strcpy(e.word, "Xe");
  e.masterfreq = 1;
  EXPECT_EQ(addword(e), token);
  EXPECT_EQ(token >> 24, 2);
  EXPECT_EQ(token & 0xFFFFFF, 3);
  EXPECT_EQ(int32_t{e.masterfreq}, 5);
  EXPECT_EQ(int32_t{e.currentfreq}, 2);
  EXPECT_EQ(mh->mastersum, sum + 1);
  // The caller's flag replaces the stored mark.
  EXPECT_EQ(current(2).recs[3], (rec{"Xe", 5, 2, 0}));
  // The master header file follows every word.
  masterheader ondisk = readmh(base);
  EXPECT_EQ(ondisk.mastersum, mh->mastersum);
  EXPECT_EQ(ondisk.totalwords, mh->totalwords);
  EXPECT_EQ(ondisk.highestfreq, 9);
}

TEST_F(lookupfixture, findword_commands_write_the_record_back) {
  bucketfile b = bucket({"cb", "cd"}, {"cq"});
  open(b);
  EXPECT_EQ(findword("cd", 1), 3 << 24 | 1);
  EXPECT_EQ(findword("cq", 2), 3 << 24 | 2);
  EXPECT_EQ(findword("cq", 2), 3 << 24 | 2);
  EXPECT_EQ(findword("cb", 3), 3 << 24 | 0);
  EXPECT_EQ(findword("cb", 7), 3 << 24 | 0);
  EXPECT_EQ(findword("cx", 1), -1);
  bucketfile now = current(3);
  EXPECT_EQ(now.recs[0], (rec{"cb", 1, 0, 1}));
  EXPECT_EQ(now.recs[1], (rec{"cd", 2, 0, 0}));
  EXPECT_EQ(now.recs[2], (rec{"cq", 1, 2, 0}));
}

TEST_F(lookupfixture, a_record_rewritten_under_an_index_is_found_where_it_now_is) {
  bucketfile b = bucket({"cb", "cd"}, {"cq", "cr"});
  open(b);
  EXPECT_EQ(findword("cr", 0), 3 << 24 | 3);
  EXPECT_EQ(findword("cd", 0), 3 << 24 | 1);
  // Another word written over a tail slot and over a sorted slot.
  entry e{};
  std::strcpy(e.word, "cr");
  ewrite(*fz, 3, 2, e);
  std::strcpy(e.word, "ca");
  ewrite(*fz, 3, 1, e);
  EXPECT_EQ(findword("cr", 0), 3 << 24 | 2);
  EXPECT_EQ(findword("cq", 0), -1);
  EXPECT_EQ(findword("cd", 0), -1);
  expectmodel(current(3));
  // A header that counts fewer records hides the rest.
  writeheader(store::held(*fz).buckets[3].f, 2, 0);
  EXPECT_EQ(findword("cr", 0), -1);
  EXPECT_EQ(findword("cb", 0), 3 << 24 | 0);
}

TEST_F(lookupfixture, count_that_would_overflow_is_refused_before_any_change) {
  bucketfile b = bucket({}, {});
  b.recs = {{"cq", INT_MAX, 0, 0}};
  b.ru = 1;
  open(b);
  entry e{};
  std::strcpy(e.word, "cq");
  e.masterfreq = 1;
  EXPECT_NE(refusal([&] { addword(e); }).find("ERROR: COUNT OVERFLOW"), std::string::npos);
  EXPECT_EQ(current(3).recs[0], (rec{"cq", INT_MAX, 0, 0}));

  // The master sum passes the limit with a new word too.
  mh->mastersum = INT_MAX;
  std::strcpy(e.word, "cr");
  e.masterfreq = 1;
  EXPECT_THROW(addword(e), error);
  EXPECT_EQ(current(3).ru, 1);
  EXPECT_EQ(mh->totalwords, 1);
  EXPECT_EQ(findword("cr", 0), -1);
}

// A comparison pass refused at a word in the middle of its text: the current
// sum in the header, in memory and in its file once the base is closed, counts
// the words before the refused one, as the records' current counts do.
TEST_F(lookupfixture, comparison_refused_mid_text_counts_the_words_before_it) {
  open(bucket({}, {"cq"}));
  // A current count at the limit, which the pass's next sighting would carry past.
  entry at{};
  eread(store::held(*fz).buckets[3].f, 0, at);
  at.currentfreq = INT_MAX;
  ewrite(*fz, 3, 0, at);
  EXPECT_EQ(refusal([&] { appendbytes(*fz, "ca cb cq cd\n", 0); }),
            "ERROR: COUNT OVERFLOW: a word's current frequency would pass 2147483647");
  // ca, the blank, cb, the blank.
  EXPECT_EQ(mh->csum, 4);
  EXPECT_EQ(current(3).recs, (std::vector<rec>{{"cq", 1, INT_MAX, 0}, {"ca", 0, 1, 0}, {"cb", 0, 1, 0}}));
  EXPECT_EQ(current(0).recs, (std::vector<rec>{{" ", 0, 2, 0}}));
  quietly([this] { flclose(); });
  EXPECT_EQ(readmh(base).csum, 4);
}

// Room reserved ahead, before the first lookup and again under an index that
// answers already, changes no answer: the sorted part, the duplicates of the
// tail and the words added after it are found as before.
TEST_F(lookupfixture, reserved_room_changes_no_answer) {
  bucketfile b = bucket({"cb", "cd", "cf"}, {"cz", "cd", "cz"});
  open(b);
  lookupreserve(*fz, 3, 100);
  expectmodel(current(3));
  for (const char* w : {"ca", "cd", "ce"}) {
    entry e{};
    std::strcpy(e.word, w);
    e.masterfreq = 1;
    bucketfile before = current(3);
    const int32_t slot = model(before, w);
    EXPECT_EQ(addword(e), 3 << 24 | (slot < 0 ? before.rs + before.ru : slot)) << w;
  }
  lookupreserve(*fz, 3, 5000);
  expectmodel(current(3));
}

TEST_F(lookupfixture, lookupreset_forgets_the_indexes) {
  open(bucket({}, {"cq"}));
  EXPECT_EQ(findword("cq", 0), 3 << 24 | 0);
  quietly([this] { flclose(); });
  bucketfile b = bucket({}, {"ca", "cq"});
  open(b);
  EXPECT_EQ(findword("cq", 0), 3 << 24 | 1);
}

// A learning pass in small: lines counted, then their words stored, over a
// bucket whose records carry bytes after their words' terminators (as a
// crafted file may). After every stored word the master header file is mh
// byte for byte, and every record written is the word zero-padded with the
// summed counts; the records not met keep their bytes.
TEST_F(lookupfixture, every_word_leaves_the_files_current) {
  bucketfile b;
  b.rs = 3;
  b.ru = 3;
  std::string w56(56, 'k');
  b.recs = {{std::string("Ya\0junk", 7), 3, 0, 0},
            {std::string("ca\0\x01\x02", 5), 2, 0, 1},
            {"dd", 7, 0, 0},
            {std::string("ee\0zz", 5), 1, 0, 0},
            {w56 + "J", 4, 0, 0},  // no terminator in the field
            {"ff", 1, 0, 0}};
  // A bucket with no sorted part: its words are known to the index from the
  // first look.
  bucketfile u;
  u.ru = 4;
  std::string m56(56, 'm');
  u.recs = {{std::string("mm\0junk", 7), 3, 0, 0},
            {"nn", 2, 0, 0},
            {m56 + "J", 1, 0, 0},
            {std::string("oo\0\0\0\x01", 6), 5, 0, 0}};
  fzb f;
  f.buckets[3] = b;
  f.buckets[4] = u;
  writefzb(base, f);
  quietly([&] { flopen(base); });
  std::vector<rec> models[2] = {b.recs, u.recs};
  std::vector<bool> writtens[2];
  std::string befores[2];
  for (int k = 0; k < 2; ++k) {
    for (rec& r : models[k]) {
      r.word = stored(r);
      if (r.masterfreq <= 0) r.flag = 1;
    }
    writtens[k].assign(models[k].size(), false);
    befores[k] = readfile(bucketname(base, 3 + k));
  }
  const std::vector<std::string> text = {"Ya", "mm", "ca", "Yb", w56, "ee", "oo", m56,  "dd", "ee", "ff",
                                         "nn", "Ya", "gg", "Yb", w56, "mm", "ca", "gg", "zz", "oo", m56};
  int line = 0;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& w : text) {
      // A line now and then, its characters counted before its words.
      if (line++ % 3 == 0) cfreq(("l" + w + " q\n").c_str(), 1);
      entry e{};
      std::memcpy(e.word, w.data(), w.size());
      e.masterfreq = 1;
      int32_t token = addword(e);
      ASSERT_GE(token, 0);
      int k = (token >> 24) - 3;
      if (k == 0 || k == 1) {
        std::vector<rec>& model = models[k];
        std::vector<bool>& written = writtens[k];
        size_t slot = static_cast<size_t>(token & 0xFFFFFF);
        if (slot >= model.size()) {
          model.resize(slot + 1);
          written.resize(slot + 1, false);
          model[slot] = {w, 0, 0, 0};
        }
        model[slot].masterfreq += 1;
        model[slot].flag = 0;
        written[slot] = true;
        EXPECT_EQ(int32_t{e.masterfreq}, model[slot].masterfreq) << w;
      }
      std::string mhfile = readfile(mhname(base));
      ASSERT_EQ(mhfile.size(), static_cast<size_t>(mhsize));
      EXPECT_EQ(mhfile, mhbytes(*mh)) << "after [" << w << "] in round " << round;
    }
  }
  for (int k = 0; k < 2; ++k) {
    std::string now = readfile(bucketname(base, 3 + k));
    for (size_t n = 0; n < models[k].size(); ++n) {
      size_t off = 8 + 66 * n;
      ASSERT_GE(now.size(), off + 66);
      if (writtens[k][n])
        EXPECT_EQ(now.substr(off, 66), entrybytes(models[k][n])) << "bucket " << 3 + k << " slot " << n;
      else
        EXPECT_EQ(now.substr(off, 66), befores[k].substr(off, 66)) << "bucket " << 3 + k << " slot " << n;
    }
  }
}

// A base opened read-only answers from indexes made at its opening; each
// answer is still the search's, whatever the sorted part holds.
TEST_F(lookupfixture, read_only_lookups_answer_as_the_search_does) {
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) many.push_back("c" + std::to_string(1000 + 7 * i));
  bucketfile stray = bucket({}, {});
  stray.recs = {
      {"cat", 1, 0, 0}, {std::string(57, 'c'), 1, 0, 0}, {std::string("cb\0xyz", 6), 1, 0, 0}, {"cd", 1, 0, 0}};
  stray.rs = 4;
  const bucketfile cases[] = {
      bucket({"cb", "cd", "cf", "ch", "cj"}, {"ca", "cd", "cz", "ca"}),
      bucket({"cd", "cd", "cd"}, {"cd"}),
      bucket({"ca", "cb", "cc", "cc", "cc", "cc", "cc", "cd"}, {"cc"}),
      bucket({"cz", "ca", "cm", "cb", "cy"}, {"ca", "cq"}),
      bucket({"cm"}, {"cm", "cc", "cy"}),
      bucket(many, {"ca", many[150]}),
      stray,
  };
  for (const bucketfile& b : cases) {
    fzb f;
    f.buckets[3] = b;
    writefzb(base, f);
    quietly([&] { nerith::flopen(*fz, base, mode::readonly); });
    std::vector<std::string> words = probes(b);
    words.push_back(std::string("cd\0cd", 5));
    std::vector<std::string> keys;
    std::vector<size_t> lens;
    std::vector<int32_t> want;
    for (const std::string& w : words) {
      if (w.empty() || ahash(w.c_str(), 5) != 3) continue;
      // The key as a comparison asks it: at most 56 characters, the
      // search's order ending it at a zero byte.
      const size_t len = std::min<size_t>(w.size(), 56);
      std::string key = w.substr(0, len);
      const int32_t slot = model(b, key.substr(0, key.find('\0')));
      key.resize(64, '\0');
      EXPECT_EQ(findtoken(*fz, key.data(), len), slot < 0 ? -1 : (3 << 24 | slot))
          << "word [" << w << "] of a bucket of " << b.rs << " + " << b.ru;
      keys.push_back(key);
      lens.push_back(len);
      want.push_back(slot < 0 ? -1 : (3 << 24 | slot));
    }
    // Asked all at once, the words get the same answers.
    std::vector<const char*> at;
    for (const std::string& k : keys) at.push_back(k.data());
    std::vector<int32_t> got(keys.size(), -2);
    findtokens(*fz, at.data(), lens.data(), keys.size(), got.data());
    EXPECT_EQ(got, want) << "a bucket of " << b.rs << " + " << b.ru;
    quietly([this] { flclose(); });
  }
}
