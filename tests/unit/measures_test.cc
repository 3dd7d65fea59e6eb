// The measures beside the four figures: values worked out by hand for tiny
// bases, agreement with the benchmark's reference on a few texts, and the
// promises of the interface (row order, the default, read-only scoring).
#include "rank/measures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/run.h"

namespace {

using nerith::fuzzybase;
using nerith::rank::measures;

// Bases learnt from byte strings, in a scratch directory, opened read-only.
struct bases {
  testsupport::scratch dir;
  std::vector<fuzzybase> open;
  std::vector<const fuzzybase*> ptrs;

  explicit bases(const std::vector<std::string>& texts) {
    for (size_t i = 0; i < texts.size(); ++i) {
      const std::string name = dir.path("b" + std::to_string(i));
      fuzzybase b = fuzzybase::create(name, {"", "", "", ""});
      b.learn_bytes(texts[i]);
      b.close();
      open.push_back(fuzzybase::open(name, nerith::mode::readonly));
    }
    for (const auto& b : open) ptrs.push_back(&b);
  }
};

size_t column(const measures& m, const std::string& name) {
  const auto& info = m.info();
  for (size_t i = 0; i < info.size(); ++i)
    if (info[i].name == name) return i;
  ADD_FAILURE() << "no measure " << name;
  return 0;
}

TEST(measures, names_directions_and_default) {
  bases b({"one two\n"});
  measures m(b.ptrs);
  ASSERT_EQ(m.info().size(), 6u);
  EXPECT_EQ(m.info()[column(m, "nb")].larger_is_nearer, true);
  EXPECT_EQ(m.info()[column(m, "fwnb")].larger_is_nearer, true);
  EXPECT_EQ(m.info()[column(m, "cosdelta")].larger_is_nearer, false);
  EXPECT_EQ(m.info()[column(m, "blend")].larger_is_nearer, true);
  EXPECT_EQ(m.info()[column(m, "bayes")].larger_is_nearer, true);
  EXPECT_EQ(m.info()[column(m, "p")].larger_is_nearer, true);
  EXPECT_STREQ(measures::default_measure(), "bayes");
}

// p is a distribution over the text's bases, in the order of bayes, for
// every kind of text: one word, a long one, none counted, one no base has.
TEST(measures, p_sums_to_one_and_follows_bayes) {
  bases b({"the cat sat on the mat\nthe dog\n", "der Hund und die Katze\n", "le chat et le chien\n"});
  measures m(b.ptrs);
  const size_t bayes = column(m, "bayes"), p = column(m, "p");
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "the cat and the dog sat on the mat\n";
  for (const std::string& text : std::vector<std::string>{"the\n", "die Katze\n", long_text, "", "zzqx\n"}) {
    const auto rows = m.score(nerith::count_bytes(text));
    double sum = 0;
    for (const auto& r : rows) {
      EXPECT_GE(r[p], 0.0);
      EXPECT_LE(r[p], 1.0);
      EXPECT_TRUE(std::isfinite(r[bayes]));
      sum += r[p];
    }
    EXPECT_NEAR(sum, 1.0, 1e-12) << text.substr(0, 20);
    for (const auto& x : rows)
      for (const auto& y : rows)
        if (x[bayes] > y[bayes]) {
          EXPECT_GE(x[p], y[p]);
        }
  }
  // A text of many words is far more certain than one of a word.
  EXPECT_GT(m.score(nerith::count_bytes(long_text))[0][p], m.score(nerith::count_bytes("the\n"))[0][p]);
}

// A text with no token counted says nothing: bayes 0 and p the same for
// every base, whatever their sizes.
TEST(measures, a_text_of_nothing_gives_every_base_the_same_p) {
  bases b({"a b c d e f g h\n", "a b\n", "z\n"});
  measures m(b.ptrs);
  const auto rows = m.score(nerith::count_bytes(""));
  for (const auto& r : rows) {
    EXPECT_EQ(r[column(m, "bayes")], 0.0);
    EXPECT_NEAR(r[column(m, "p")], 1.0 / 3, 1e-15);
  }
}

// The features of an explanation are the whole of bayes's difference
// between the two bases: the features for a, less those for b, add up to it
// when every feature is asked for, for a short text and for a long one.
TEST(measures, explain_adds_up_to_the_difference_of_bayes) {
  bases b({"the cat sat on the mat\n", "the dog ate in the hut\n", "le chat et le chien\n"});
  measures m(b.ptrs);
  const size_t bayes = column(m, "bayes");
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "the cat and the dog, in the sun\n";
  for (const std::string& t : {std::string("the cat and the dog, in the sun\n"), long_text}) {
    const auto counts = nerith::count_bytes(t);
    const auto r = m.score(counts);
    const auto all = m.explain(counts, 0, 1, 100000);
    double sum = 0;
    for (const auto& f : all[0]) sum += f.weight;
    for (const auto& f : all[1]) sum -= f.weight;
    EXPECT_NEAR(sum, r[0][bayes] - r[1][bayes], 1e-9 * (1 + std::fabs(r[0][bayes])));
  }
  const auto text = nerith::count_bytes("the cat and the dog, in the sun\n");
  const auto e = m.explain(text, 0, 1, 100000);
  ASSERT_FALSE(e[0].empty());
  ASSERT_FALSE(e[1].empty());
  for (const auto& side : e) {
    for (size_t i = 0; i < side.size(); ++i) {
      EXPECT_GT(side[i].weight, 0);
      if (i) {
        EXPECT_GE(side[i - 1].weight, side[i].weight);
      }
      EXPECT_TRUE(side[i].kind == "word" || side[i].kind == "run" || side[i].kind == "gram" || side[i].kind == "pair");
    }
  }
  // «cat» is base 0's and «dog» base 1's.
  const auto has = [](const std::vector<nerith::rank_feature>& v, const std::string& w) {
    for (const auto& f : v)
      if (f.kind == "word" && f.feature == w) return true;
    return false;
  };
  EXPECT_TRUE(has(e[0], "cat"));
  EXPECT_TRUE(has(e[1], "dog"));
  EXPECT_FALSE(has(e[0], "dog"));
  // The first n only.
  EXPECT_EQ(m.explain(text, 0, 1, 2)[0].size(), 2u);
  EXPECT_THROW((void)m.explain(text, 0, 3, 2), std::out_of_range);
}

// Base A holds «a», « », «b» LF; base B «c», « », «c» LF. The text «a» LF is
// one word, «a» (the line feed is not part of it for the measures).
TEST(measures, tiny_bases_by_hand) {
  bases b({"a b\n", "c c\n"});
  measures m(b.ptrs);
  const auto rows = m.score(nerith::count_bytes("a\n"));
  ASSERT_EQ(rows.size(), 2u);

  // Tokens: vocabulary {a, blank, b, c}, so 4 + 1 for the unseen; both bases
  // hold 3 tokens; Lidstone 1.
  const double wa = std::log(2.0) - std::log(3.0 + 5.0);
  const double wb = std::log(1.0) - std::log(3.0 + 5.0);
  // n-grams of " a ": a, " a", "a ", " a " (4). Orders 1..3 have 3, 6 and 3
  // distinct grams over both bases; each base holds 2, 4 and 2; Lidstone 0.1.
  const double ga = (2 * (std::log(1.1) - std::log(2.0 + 0.1 * 4)) + 2 * (std::log(1.1) - std::log(4.0 + 0.1 * 7))) / 4;
  const double gb = (2 * (std::log(0.1) - std::log(2.0 + 0.1 * 4)) + 2 * (std::log(0.1) - std::log(4.0 + 0.1 * 7))) / 4;
  EXPECT_NEAR(rows[0][column(m, "nb")], wa + 0.5 * ga, 1e-12);
  EXPECT_NEAR(rows[1][column(m, "nb")], wb + 0.5 * gb, 1e-12);

  // fwnb: all four tokens are frequent enough; Lidstone 0.5 over 4 + 1.
  EXPECT_NEAR(rows[0][column(m, "fwnb")], std::log(1.5 / 5.5), 1e-12);
  EXPECT_NEAR(rows[1][column(m, "fwnb")], std::log(0.5 / 5.5), 1e-12);

  // Cosine Delta over c, a, b (shares 1/2, 1/4, 1/4): z of A (-1, 1, 1), of
  // B (1, -1, -1), of the text (-1, 3, -1).
  EXPECT_NEAR(rows[0][column(m, "cosdelta")], 1 - 3 / std::sqrt(33.0), 1e-12);
  EXPECT_NEAR(rows[1][column(m, "cosdelta")], 1 + 3 / std::sqrt(33.0), 1e-12);

  // blend: with two candidates every z-score is 1 or -1, and A is ahead by
  // both nb and fwnb.
  EXPECT_NEAR(rows[0][column(m, "blend")], 1.0, 1e-12);
  EXPECT_NEAR(rows[1][column(m, "blend")], -1.0, 1e-12);
}

// Three small bases of the benchmark's Python reference (bench/accuracy/measures.py).
std::vector<std::string> reference_learnt() {
  return {
      "The cat sat on the mat.\nThe dog, the cat and the bird\nwent home; it was late.\r\nA word "
      "that is much longer than fifty-six bytes: "
      "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghij\n",
      "Der Hund und die Katze gingen nach Hause.\nEs war sp\xc3\xa4t, und die Katze schlief.\nDie "
      "Stra\xc3\x9f"
      "e war leer.\n",
      "Le chat et le chien sont rentr\xc3\xa9s.\nIl \xc3\xa9tait tard; le chat dormait.\nLa rue "
      "\xc3\xa9tait vide, et le chien aussi.\n",
  };
}

// The values of the benchmark's Python reference (bench/accuracy/measures.py)
// for three small bases and four texts, one row per base: nb, fwnb, cosdelta,
// blend.
TEST(measures, agree_with_the_reference) {
  const std::vector<std::string> learnt = reference_learnt();
  struct row {
    std::string text;
    double v[3][4];
  };
  const std::vector<row> table = {
      {"the cat and the dog\n",
       {{-4.7458232077703801, -2.6320238269195069, 0.72147955790023333, 1.4111040724852975},
        {-6.1269722280124999, -3.4010371498304734, 1.1599462255609059, -0.7845592759502307},
        {-6.0237163755736081, -3.4296032610565672, 1.1599462255609059, -0.6265447965350638}}},
      {"die Katze schlief, und der Hund\n",
       {{-6.5397452589369465, -3.6914723218106786, 1.3195024580124906, -0.8080620557355099},
        {-5.0181476550725659, -2.9399719195892762, 0.44605733009965554, 1.4091278832447232},
        {-6.3991633549891223, -3.6122754822052419, 1.186980648504268, -0.6010658275092133}}},
      {"le chat dormait; il \xc3\xa9tait tard.\nThe end\n",
       {{-6.2491693386538021, -3.6174893864142539, 1.3070500656328665, -0.5695658754945772},
        {-6.3863471605496507, -3.6528639403918017, 1.1841154944220005, -0.8356031424173929},
        {-5.2821485650093951, -3.1243352352872988, 0.46322458097100383, 1.40516901791197}}},
      {"", {{0, 0, 1.2490677406933588, 0}, {0, 0, 0.85696760807734429, 0}, {0, 0, 0.8569676080773444, 0}}},
  };
  bases b(learnt);
  measures m(b.ptrs);
  const char* names[4] = {"nb", "fwnb", "cosdelta", "blend"};
  for (const auto& r : table) {
    const auto rows = m.score(nerith::count_bytes(r.text));
    ASSERT_EQ(rows.size(), 3u);
    for (size_t base = 0; base < 3; ++base)
      for (size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(rows[base][column(m, names[k])], r.v[base][k], 1e-12 * (1 + std::fabs(r.v[base][k])))
            << "text «" << r.text << "» base " << base << " " << names[k];
  }
}

// The default and p for the same bases and texts, from the reference: a
// change of the default's constants shows here.
TEST(measures, default_and_p_agree_with_the_reference) {
  struct row {
    std::string text;
    double v[3][2];  // bayes, p
  };
  const std::vector<row> table = {
      {"the cat and the dog\n",
       {{-86.43064907254099, 0.9996774393551823},
        {-123.09962549617741, 9.883298857476745e-05},
        {-119.85095131647938, 0.0002237276562430048}}},
      {"die Katze schlief, und der Hund\n",
       {{-206.89262224780697, 3.297774376604265e-07},
        {-138.85001689535795, 0.9999983198310797},
        {-200.46563299094112, 1.3503914825093627e-06}}},
      {"le chat dormait; il \xc3\xa9tait tard.\nThe end\n",
       {{-244.66033616383453, 7.768664544367313e-05},
        {-254.28552845961536, 1.4170668223002505e-05},
        {-191.13100505208175, 0.9999081426863332}}},
      {"", {{0, 1.0 / 3}, {0, 1.0 / 3}, {0, 1.0 / 3}}},
  };
  bases b(reference_learnt());
  measures m(b.ptrs);
  const char* names[2] = {"bayes", "p"};
  for (const auto& r : table) {
    const auto rows = m.score(nerith::count_bytes(r.text));
    ASSERT_EQ(rows.size(), 3u);
    for (size_t base = 0; base < 3; ++base)
      for (size_t k = 0; k < 2; ++k)
        EXPECT_NEAR(rows[base][column(m, names[k])], r.v[base][k], 1e-12 * (1 + std::fabs(r.v[base][k])))
            << "text «" << r.text << "» base " << base << " " << names[k];
  }
}

// Bases of 150 words, each word from lo to lo + spread - 1 times, a number
// that differs from base to base, eight words to a line.
std::string counted_words(int seed, int lo = 1, int spread = 13) {
  std::string s;
  int k = 0;
  for (int j = 0; j < 150; ++j)
    for (int r = 0; r < lo + (j * 7 + seed * 31) % spread; ++r, ++k) {
      char w[8];
      std::snprintf(w, sizeof w, "w%03d", j);
      s += w;
      s += k % 8 == 7 ? "\n" : " ";
    }
  return s + "\n";
}

// With more than 100 words, blend's Cosine Delta takes the 100 most frequent
// only, unlike the cosdelta column (the reference's values; over all 150
// words blend would give 0.1217, 1.1521, -1.2738).
TEST(measures, blend_takes_the_hundred_most_frequent_words) {
  bases b({counted_words(0), counted_words(1), counted_words(2)});
  measures m(b.ptrs);
  std::string text;
  int k = 0;
  for (int j = 60; j < 150; j += 3, ++k) {
    char w[8];
    std::snprintf(w, sizeof w, "w%03d", j);
    text += w;
    text += k % 8 == 7 ? "\n" : " ";
  }
  const auto rows = m.score(nerith::count_bytes(text + "\n"));
  const double want[3] = {0.0838697353360917, 1.1375266648906228, -1.22139640022679};
  for (size_t base = 0; base < 3; ++base)
    EXPECT_NEAR(rows[base][column(m, "blend")], want[base], 1e-10) << "base " << base;
}

// Bases whose frequent tokens overlap by 0.834 (the same words, in counts
// closer than above) give fwnb a third of its share in the default: the
// reference's values. With the share whole the default would be -621.194,
// -621.513, -621.754; with none -689.818, -690.182, -690.466.
TEST(measures, default_gives_fwnb_its_share_as_the_frequent_tokens_overlap) {
  bases b({counted_words(0, 1, 5), counted_words(1, 1, 5), counted_words(2, 1, 5)});
  measures m(b.ptrs);
  std::string text;
  int k = 0;
  for (int j = 60; j < 150; j += 3, ++k) {
    char w[8];
    std::snprintf(w, sizeof w, "w%03d", j);
    text += w;
    text += k % 8 == 7 ? "\n" : " ";
  }
  const auto rows = m.score(nerith::count_bytes(text + "\n"));
  const double bayes[3] = {-666.4009505228199, -666.7500746176371, -667.0195066711534};
  const double p[3] = {0.3405978436288743, 0.33268970442876267, 0.32671245194236304};
  for (size_t base = 0; base < 3; ++base) {
    EXPECT_NEAR(rows[base][column(m, "bayes")], bayes[base], 1e-12 * (1 + std::fabs(bayes[base]))) << base;
    EXPECT_NEAR(rows[base][column(m, "p")], p[base], 1e-12) << base;
  }
}

// The default reads what the words do not say: a run no base has (a deeper
// indentation) shares its n-grams with the runs of the base that indents,
// and the character pairs see a word beside its separators. The words here
// are in both bases alike.
TEST(measures, default_reads_separator_runs_and_character_pairs) {
  bases b({"x = y\n    y = x\n    x = x\n", "x is y and y is x\n"});
  measures m(b.ptrs);
  const auto text = nerith::count_bytes("        y x\n");
  const auto rows = m.score(text);
  EXPECT_GT(rows[0][column(m, "bayes")], rows[1][column(m, "bayes")]);
  const auto e = m.explain(text, 0, 1, 100);
  const auto has = [&](const std::string& kind, const std::string& f) {
    for (const auto& x : e[0])
      if (x.kind == kind && x.feature == f) return true;
    return false;
  };
  EXPECT_TRUE(has("run", "        "));
  EXPECT_TRUE(has("pair", "  "));
}

// Rows follow the order the bases are given in; a base's values do not
// depend on its place (only on which candidates there are).
TEST(measures, rows_follow_the_order_of_the_bases) {
  bases b({"alpha beta gamma\n", "delta epsilon\n", "alpha alpha delta\n"});
  measures fwd(b.ptrs);
  measures rev({b.ptrs[2], b.ptrs[1], b.ptrs[0]});
  const auto text = nerith::count_bytes("alpha delta zeta\n");
  const auto f = fwd.score(text);
  const auto r = rev.score(text);
  for (size_t i = 0; i < 3; ++i)
    for (size_t k = 0; k < f[i].size(); ++k) EXPECT_NEAR(f[i][k], r[2 - i][k], 1e-12);
}

// The nearest base by nb and by the default measure is the one the text was
// drawn from.
TEST(measures, nearest_is_the_source) {
  bases b({"the quick brown fox jumps over the lazy dog\nthe dog sleeps\n",
           "der schnelle braune Fuchs springt\nder Hund schl\xc3\xa4"
           "ft\n"});
  measures m(b.ptrs);
  const auto en = m.score(nerith::count_bytes("the lazy fox\n"));
  const auto de = m.score(nerith::count_bytes("der braune Hund\n"));
  for (const char* name : {"nb", measures::default_measure()}) {
    const size_t k = column(m, name);
    EXPECT_GT(en[0][k], en[1][k]) << name;
    EXPECT_GT(de[1][k], de[0][k]) << name;
  }
}

// score() is const and may run from several threads at once: the same values.
TEST(measures, scores_from_several_threads_agree) {
  bases b({"one two three two one\n", "four five six five four\n"});
  const measures m(b.ptrs);
  const auto text = nerith::count_bytes("two five one\n");
  const auto want = m.score(text);
  std::vector<std::vector<std::vector<double>>> got(4);
  std::vector<std::thread> ts;
  for (auto& g : got) ts.emplace_back([&] { g = m.score(text); });
  for (auto& t : ts) t.join();
  for (const auto& g : got) EXPECT_EQ(g, want);
}

// A base with no words (nothing learnt) and a text with no tokens give
// finite values, never a division by zero.
TEST(measures, empty_base_and_empty_text) {
  bases b({"", "some words here\n"});
  measures m(b.ptrs);
  for (const std::string t : {"", "words\n", "  only a line that starts with blanks\n"}) {
    for (const auto& row : m.score(nerith::count_bytes(t)))
      for (double v : row) EXPECT_TRUE(std::isfinite(v)) << "«" << t << "»";
  }
}

}  // namespace
