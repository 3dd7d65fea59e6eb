// The pass by blocks, on one thread and on several, against the pass line by
// line: the same files byte for byte, the same console output, the same
// counts of the compared text, whatever the blocks' size.
#include "text/blockpass.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "nerith/nerith.h"
#include "store/base.h"
#include "store/fuzzybase.h"
#include "store/held.h"
#include "store/lookup.h"
#include "support/faultio.h"
#include "support/fzbuild.h"
#include "support/run.h"
#include "text/ingest.h"
#include "text/textcut.h"
#include "text/textfile.h"
#include "text/textsample.h"

using namespace nerith;
using namespace testsupport;

namespace {

// A text with what makes the reader and the splitter work: CR LF and lone
// CR, lines past the reader's limit and past the cut, zero bytes, lines that
// start with a separator, lines of too many runs, words past 56 characters,
// common and rare words.
std::string roughtext(uint32_t seed, size_t bytes) {
  std::mt19937 rng(seed);
  std::string t;
  const char* seps[] = {" ", " ", ", ", ". ", " - ", "!", "'", "\t", "  "};
  while (t.size() < bytes) {
    std::string line;
    unsigned kind = rng() % 40;
    if (kind == 0) {
      line = std::string(500 + rng() % 1200, 'L');
    } else if (kind == 1) {
      // Every other one starts with a run, whose empty entry takes one of the 400.
      if (t.size() % 2) line += " ";
      for (int i = 0; i < 260; ++i) line += "a ";
    } else if (kind == 2) {
      line = std::string(60 + rng() % 10, 'W') + " tail";
    } else {
      if (kind == 3) line += ", ";
      int n = 1 + static_cast<int>(rng() % 14);
      for (int k = 0; k < n; ++k) {
        uint32_t id = rng() % 4 ? rng() % 200 : rng() % 50000;
        line += "w" + std::to_string(id) + (id % 3 ? "x" : "Yq");
        if (rng() % 50 == 0) line.push_back('\0');
        if (rng() % 60 == 0) line.push_back('\x80');
        line += seps[rng() % (sizeof seps / sizeof seps[0])];
      }
    }
    unsigned end = rng() % 20;
    t += line + (end == 0 ? "\r\n" : end == 1 ? "\r" : end == 2 ? "" : "\n");
  }
  return t;
}

struct passcase {
  const char* name;
  uint32_t seed;
  size_t bytes;
  size_t block;
  int16_t masterflag;
  int32_t qstart = 0;      // where the count of the character q starts; 0: at 0
  int32_t w1x = 3;         // the stored count of the word w1x, which the texts hold often
  int32_t lll = 4;         // the stored count of LLL, which the texts never hold
  bool plain = false;      // without carriage returns and zero bytes, as most texts are
  bool longwords = false;  // most words longer than eight characters, and many distinct
};

// The rough text without the bytes that make a piece other than its bytes.
std::string plaintext(uint32_t seed, size_t bytes) {
  std::string t = roughtext(seed, bytes);
  for (char& c : t)
    if (c == '\r' || c == '\0') c = ' ';
  return t;
}

// The text of a case.
std::string textof(const passcase& c) {
  std::string t = c.plain ? plaintext(c.seed, c.bytes) : roughtext(c.seed, c.bytes);
  if (!c.longwords) return t;
  std::string longer;
  for (char ch : t) longer += ch == 'w' ? std::string("wlongerword") : std::string(1, ch);
  return longer;
}

void PrintTo(const passcase& c, std::ostream* os) { *os << c.name; }

// What a pass tells its console, in order.
struct recorder final : console {
  std::string said;
  void write(std::string_view bytes) override { said.append(bytes); }
  void progress(int64_t pos, int64_t size, bool last) override {
    said += "[" + std::to_string(pos) + "/" + std::to_string(size) + (last ? " last]" : "]");
  }
  bool confirm(std::string_view) override { return false; }
};

struct outcome {
  std::array<std::string, 6> files;  // .msf, then .00 to .04
  std::string said;
  std::vector<int32_t> current;  // the compared text's tables after the pass, then csum
  std::string err;               // the message of a pass that failed
  int code = 0;                  // its exit code; 0 when the pass ended well
  textcut cut;                   // what the pass said it left out
};

// The pass got ended as want did: the same files, console output, compared
// text's tables and failure.
void expectsame(const outcome& got, const outcome& want) {
  for (size_t f = 0; f < got.files.size(); ++f) EXPECT_TRUE(got.files[f] == want.files[f]) << "file " << f;
  EXPECT_TRUE(got.said == want.said) << "console output differs";
  EXPECT_TRUE(got.current == want.current) << "counts of the compared text differ";
  EXPECT_EQ(got.err, want.err);
  EXPECT_EQ(got.code, want.code);
}

class passes : public testing::TestWithParam<passcase> {
 protected:
  scratch dir;
  faultio io;  // the calls of every base and text of the test

  // threads < 0: line by line; 0: as the tools ask for it, the pass chosen
  // by the text.
  outcome run(const fzb& start, int threads, size_t block, int16_t masterflag) {
    const std::string base = dir.path("b" + std::to_string(threads + 1));
    writefzb(base, start);
    auto fz = std::make_unique<store::base>();
    recorder rec;
    fz->io = &io;
    flopen(*fz, base);
    fz->out = &rec;
    outcome o;
    try {
      if (threads <= 0) {
        o.cut = appendtext(*fz, dir.path("text"), masterflag, threads);
      } else {
        store::held(*fz).mh.csum = 0;
        textfile t;
        EXPECT_TRUE(topen(t, dir.path("text"), io));
        o.cut = passover(*fz, passsource{t.io, t.fd, tsize(t), dir.path("text")}, masterflag, threads, block);
        rec.write(masterflag ? "Append operation completed.\n" : "Pass 1 completed.\n");
      }
    } catch (const error& e) {
      o.err = e.what();
      o.code = e.code();
    }
    o.current.assign(&store::held(*fz).cur.ccfreq[0], &store::held(*fz).cur.ccfreq[0] + nchars);
    o.current.insert(o.current.end(), &store::held(*fz).cur.ctfreq[0][0],
                     &store::held(*fz).cur.ctfreq[0][0] + nchars * nchars);
    o.current.push_back(store::held(*fz).mh.csum);
    flclose(*fz);
    o.said = rec.said;
    o.files[0] = readfile(mhname(base));
    for (int b = 0; b < nbuckets; ++b) o.files[1 + b] = readfile(bucketname(base, b));
    return o;
  }
};

TEST_P(passes, by_blocks_on_any_number_of_threads_as_line_by_line) {
  const passcase& c = GetParam();
  writefile(dir.path("text"), textof(c));
  // A base that already holds some of the words, sorted and not, one of
  // them marked.
  fzb start;
  start.buckets[4] = sorted({{"w1x", 3, 0, 0}, {"w10x", 1, 0, 1}, {"w2x", 2, 0, 0}});
  start.buckets[4].recs = {{"w10x", 1, 0, 1}, {"w1x", c.w1x, 0, 0}, {"w2x", 2, 0, 0}};
  start.buckets[2] = unsorted({{"W", 1, 0, 0}, {"LLL", c.lll, 0, 0}});
  start.mh.mastersum = 11;
  start.mh.totalwords = 5;
  if (c.qstart) start.mh.cfreq['q' - 32] = c.qstart;
  const outcome want = run(start, -1, 0, c.masterflag);
  if (c.qstart || c.w1x != 3 || c.lll != 4) {
    EXPECT_EQ(want.code, 1) << "the case must reach the limit";
  }
  for (int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const outcome got = run(start, threads, c.block, c.masterflag);
    expectsame(got, want);
    EXPECT_EQ(got.cut.lines, want.cut.lines) << "lines cut";
    EXPECT_EQ(got.cut.chars, want.cut.chars) << "characters cut";
    EXPECT_EQ(got.cut.zerolines, want.cut.zerolines) << "lines ended by a zero byte";
    EXPECT_EQ(got.cut.zerochars, want.cut.zerochars) << "characters after a zero byte";
  }
  // The rough texts hold lines past the cut, lines of too many words and,
  // unless plain, zero bytes.
  if (c.bytes > 10000 && want.code == 0) {
    EXPECT_GT(want.cut.lines, 0);
    EXPECT_GT(want.cut.chars, want.cut.lines);
    EXPECT_EQ(want.cut.zerolines > 0, !c.plain);
    EXPECT_GT(want.cut.zerochars, want.cut.zerolines - 1);
  }
}

// Two words of one key, the one the lookup hashes words to: the block pass
// finds the words earlier blocks stored by their keys, and must tell them
// apart by the records. Short and long pairs, each word met in every block.
std::string keysharingtext(uint32_t seed, size_t bytes) {
  std::mt19937 rng(seed);
  std::vector<std::string> shared;
  for (size_t len : {6, 11}) {
    std::unordered_map<uint32_t, std::string> seen;
    for (;;) {
      std::string w;
      for (size_t i = 0; i < len; ++i) w.push_back(static_cast<char>('a' + rng() % 26));
      char padded[64] = {};
      std::memcpy(padded, w.data(), w.size());
      const uint32_t key = wordkey(padded, w.size());
      auto [at, fresh] = seen.emplace(key, w);
      if (!fresh && at->second != w) {
        shared.push_back(at->second);
        shared.push_back(w);
        break;
      }
    }
  }
  std::string t;
  while (t.size() < bytes) {
    std::string line;
    for (int i = 0, k = 3 + static_cast<int>(rng() % 6); i < k; ++i) {
      if (i) line += " ";
      line +=
          rng() % 3 ? shared[rng() % shared.size()] : std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 5));
    }
    t += line + "\n";
  }
  return t;
}

class keysharing : public passes {};

TEST_P(keysharing, words_of_one_key_keep_their_own_records) {
  const passcase& c = GetParam();
  writefile(dir.path("text"), keysharingtext(c.seed, c.bytes));
  fzb start;
  start.mh.totalwords = 0;
  const outcome want = run(start, -1, 0, c.masterflag);
  ASSERT_EQ(want.code, 0) << want.err;
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    expectsame(run(start, threads, c.block, c.masterflag), want);
  }
}

INSTANTIATE_TEST_SUITE_P(texts, keysharing,
                         testing::Values(passcase{"learn", 41, 300000, 5000, 1},
                                         passcase{"compare", 42, 300000, 7777, 0}),
                         [](const testing::TestParamInfo<passcase>& i) { return std::string(i.param.name); });

// A text cut by someone else while it is read: before the second read the
// file is cut where the reader stands, as another process might cut it.
int readsseen = 0;
std::string cutpath;  // the text's name: the reader's descriptor is read-only
void cutbeforesecondread(int fd) {
  if (++readsseen != 2) return;
  const off_t here = lseek(fd, 0, SEEK_CUR);
  ASSERT_GE(here, 0);
  ASSERT_EQ(truncate(cutpath.c_str(), here), 0);
}

class textcutoff : public passes {};

TEST_P(textcutoff, by_blocks_ends_as_line_by_line) {
  const passcase& c = GetParam();
  cutpath = dir.path("text");
  const std::string text = roughtext(c.seed, c.bytes);
  fzb start;
  start.buckets[4] = sorted({{"w1x", 3, 0, 0}});
  start.mh.mastersum = 3;
  start.mh.totalwords = 1;
  struct hooked {
    faultio& io;
    explicit hooked(faultio& io) : io(io) { io.beforeread(cutbeforesecondread); }
    ~hooked() { io.beforeread(nullptr); }
  };
  outcome want;
  {
    writefile(dir.path("text"), text);
    readsseen = 0;
    hooked h(io);
    want = run(start, -1, 0, c.masterflag);
  }
  EXPECT_EQ(want.code, 1);
  EXPECT_EQ(want.err.rfind("The text file [" + dir.path("text") + "] changed while it was read: it held " +
                               std::to_string(text.size()) + " bytes when opened, ",
                           0),
            0u)
      << want.err;
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    writefile(dir.path("text"), text);
    readsseen = 0;
    hooked h(io);
    const outcome got = run(start, threads, c.block, c.masterflag);
    expectsame(got, want);
  }
}

// A text of distinct words, the kind a block pass saves nothing on, and
// one of a few hundred words met again and again.
std::string wordstext(uint32_t seed, size_t bytes, bool distinct) {
  std::mt19937 rng(seed);
  std::string t;
  uint64_t n = 0;
  while (t.size() < bytes) {
    const int k = 5 + static_cast<int>(rng() % 7);
    for (int i = 0; i < k; ++i) {
      uint64_t v = distinct ? n++ : rng() % 300;
      std::string w;
      do {
        w.push_back(static_cast<char>('a' + v % 26));
        v /= 26;
      } while (v);
      if (rng() % 4 == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
      t += w + (i + 1 < k ? " " : "\n");
    }
  }
  return t;
}

TEST(fewrepeats, tells_distinct_words_from_repeats) {
  scratch dir;
  writefile(dir.path("distinct"), wordstext(21, 400000, true));
  writefile(dir.path("repeats"), wordstext(22, 400000, false));
  textfile d, r;
  ASSERT_TRUE(topen(d, dir.path("distinct"), nerith::os_fileio()));
  ASSERT_TRUE(topen(r, dir.path("repeats"), nerith::os_fileio()));
  EXPECT_TRUE(fewrepeats(d.fd));
  EXPECT_FALSE(fewrepeats(r.fd));
}

TEST(sampletext, counts_the_tokens_and_the_words_of_each_bucket) {
  scratch dir;
  // Words and the separators between them are tokens alike (a line's end is
  // none); a word goes to the bucket of its first character.
  writefile(dir.path("text"), "bad bad bad Cab\nyes cab\n");
  textfile t;
  ASSERT_TRUE(topen(t, dir.path("text"), nerith::os_fileio()));
  textsample s;
  ASSERT_TRUE(sampletext(t.fd, s));
  EXPECT_EQ(s.bytes, 24u);
  EXPECT_EQ(s.tokens, 10u);
  EXPECT_EQ(s.distinct, 5u);
  size_t words = 0;
  for (size_t n : s.inbucket) words += n;
  EXPECT_EQ(words, s.distinct);
  EXPECT_EQ(s.inbucket[ahash("bad", nbuckets)], 2u);  // bad and cab
  EXPECT_EQ(s.inbucket[ahash("yes", nbuckets)], 1u);
  EXPECT_EQ(s.inbucket[ahash("Cab", nbuckets)], 1u);
  EXPECT_FALSE(fewrepeatsin(s));
}

TEST(fewrepeats, leaves_the_text_where_it_was) {
  scratch dir;
  const std::string text = wordstext(23, 300000, true);
  writefile(dir.path("text"), text);
  textfile t;
  ASSERT_TRUE(topen(t, dir.path("text"), nerith::os_fileio()));
  (void)fewrepeats(t.fd);
  EXPECT_EQ(lseek(t.fd, 0, SEEK_CUR), 0);
  char head[16] = {};
  ASSERT_EQ(read(t.fd, head, sizeof head), static_cast<ssize_t>(sizeof head));
  EXPECT_EQ(std::string(head, sizeof head), text.substr(0, sizeof head));
}

TEST(fewrepeats, an_empty_text_or_a_pipe_has_no_say) {
  scratch dir;
  writefile(dir.path("empty"), "");
  textfile e;
  ASSERT_TRUE(topen(e, dir.path("empty"), nerith::os_fileio()));
  EXPECT_FALSE(fewrepeats(e.fd));
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "one two three\n", 14), 14);
  close(p[1]);
  EXPECT_FALSE(fewrepeats(p[0]));
  char back[14];
  EXPECT_EQ(read(p[0], back, sizeof back), 14) << "the pipe's bytes are still to be read";
  close(p[0]);
}

// A text past the size where the pass is chosen, of either kind: the pass
// the tools get stores and says what both passes do.
class chosenpass : public passes {};

TEST_P(chosenpass, the_pass_chosen_by_the_text_as_the_others) {
  const passcase& c = GetParam();
  writefile(dir.path("text"), wordstext(c.seed, c.bytes, c.block != 0));
  fzb start;
  start.buckets[2] = unsorted({{"Ab", 1, 0, 0}, {"LLL", 4, 0, 0}});
  start.mh.mastersum = 5;
  start.mh.totalwords = 2;
  const outcome want = run(start, -1, 0, c.masterflag);
  for (int threads : {0, 2}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const outcome got = run(start, threads, passblock, c.masterflag);
    expectsame(got, want);
  }
}

// block: 1 for a text of distinct words, 0 for one of repeats.
INSTANTIATE_TEST_SUITE_P(texts, chosenpass,
                         testing::Values(passcase{"learn_distinct", 31, 5u << 19, 1, 1},
                                         passcase{"compare_distinct", 32, 5u << 19, 1, 0},
                                         passcase{"learn_repeats", 33, 5u << 19, 0, 1}),
                         [](const testing::TestParamInfo<passcase>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(
    texts, passes,
    testing::Values(
        passcase{"learn_small_blocks", 1, 200000, 800, 1}, passcase{"learn_odd_blocks", 2, 300000, 4099, 1},
        passcase{"learn_one_block", 3, 50000, size_t{1} << 20, 1}, passcase{"compare_small_blocks", 4, 200000, 1000, 0},
        passcase{"compare_odd_blocks", 5, 250000, 7777, 0}, passcase{"empty_text", 6, 0, 800, 1},
        passcase{"one_short_line", 7, 1, 800, 0},
        // A character count reaches the limit within a block.
        passcase{"learn_to_a_character_count_at_the_limit", 8, 200000, 5000, 1, INT32_MAX - 3000},
        // A word met again, and the sum of all, reach the limit within a block.
        passcase{"learn_to_a_word_count_at_the_limit", 9, 200000, 5000, 1, 0, INT32_MAX - 40},
        passcase{"learn_to_the_master_sum_at_the_limit", 10, 200000, 5000, 1, 0, 3, INT32_MAX - 9000},
        // Blocks long enough to be counted by byte pairs.
        passcase{"learn_large_blocks", 13, 900000, 300000, 1}, passcase{"compare_large_blocks", 14, 900000, 300000, 0},
        passcase{"learn_large_blocks_to_a_character_count_at_the_limit", 15, 900000, 300000, 1, INT32_MAX - 8000},
        passcase{"learn_plain_text", 16, 900000, 300000, 1, 0, 3, 4, true},
        passcase{"compare_plain_small_blocks", 17, 200000, 4099, 0, 0, 3, 4, true},
        // Words past eight characters, many of them distinct.
        passcase{"learn_plain_long_words", 18, 900000, 300000, 1, 0, 3, 4, true, true},
        passcase{"compare_long_words", 19, 600000, 5000, 0, 0, 3, 4, false, true},
        passcase{"compare_plain_one_block", 20, 900000, size_t{1} << 20, 0, 0, 3, 4, true}),
    [](const testing::TestParamInfo<passcase>& i) { return std::string(i.param.name); });

// Blocks of a mebibyte, the size the line pass reads, so that both stand at
// the same place when the text is cut.
INSTANTIATE_TEST_SUITE_P(texts, textcutoff,
                         testing::Values(passcase{"learn", 11, 3u << 20, size_t{1} << 20, 1},
                                         passcase{"compare", 12, 3u << 20, size_t{1} << 20, 0}),
                         [](const testing::TestParamInfo<passcase>& i) { return std::string(i.param.name); });

}  // namespace
