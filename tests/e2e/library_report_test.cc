// The library says an opening's report on the console it is given, as far as
// the opening got when it fails, and a base closed and opened again between
// maintenance passes says neither its closing nor a second report.
#include <gtest/gtest.h>

#include <string>

#include "nerith/nerith.h"
#include "support/run.h"

using namespace testsupport;

namespace {

class said final : public nerith::console {
 public:
  std::string text;
  void write(std::string_view s) override { text.append(s); }
  void progress(int64_t, int64_t, bool) override {}
  bool confirm(std::string_view) override { return false; }
};

std::string scanning(const std::string& name, int buckets) {
  std::string s;
  for (int b = 0; b < buckets; ++b) s += "Scanning " + name + ".0" + std::to_string(b) + "\r";
  return s;
}

TEST(library_report, opening_says_the_report_and_a_maintenance_reopening_none) {
  scratch dir;
  const std::string name = dir.path("fz");
  {
    auto fb = nerith::fuzzybase::create(name, {"one\n", "two\n", "", "four\n"});
    fb.learn_bytes("alpha beta alpha\n");
    fb.close();
  }
  const std::string rule(75, '=');
  const std::string head = "Opening Fuzzybase " + name + ".\n" + rule + "\n:one\n:two\n:four\n" + rule + "\n";
  said out;
  auto fb = nerith::fuzzybase::open(name, nerith::mode::readwrite, out);
  ASSERT_EQ(out.text.rfind(head + scanning(name, 5), 0), 0u) << out.text;
  const std::string counts = out.text.substr(head.size() + scanning(name, 5).size());
  EXPECT_NE(counts.find(" words stored in database\n"), std::string::npos) << counts;
  EXPECT_NE(counts.find("Average master word frequency:"), std::string::npos) << counts;

  out.text.clear();
  fb.sort();
  EXPECT_EQ(out.text.find("Opening Fuzzybase"), std::string::npos) << out.text;
  EXPECT_EQ(out.text.find("Fuzzybase closed"), std::string::npos) << out.text;
}

TEST(library_report, a_failed_opening_says_the_report_up_to_the_bucket_refused) {
  scratch dir;
  const std::string name = dir.path("fz");
  nerith::fuzzybase::create(name, {"one\n", "", "", ""}).close();
  writefile(name + ".02", "xyz");  // shorter than a bucket's header
  said out;
  EXPECT_THROW((void)nerith::fuzzybase::open(name, nerith::mode::readonly, out), nerith::error);
  const std::string rule(75, '=');
  EXPECT_EQ(out.text, "Opening Fuzzybase " + name + ".\n" + rule + "\n:one\n" + rule + "\n" + scanning(name, 3));
}

}  // namespace
