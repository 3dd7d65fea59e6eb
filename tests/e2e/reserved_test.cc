// A file the user names beside a base (G's comparison file, O's export) is
// refused under the names the base's own writes take for a while, as under
// its six files: a commit record or a new file there would be taken for the
// base's by the next run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.h"

namespace {

using testsupport::exists;
using testsupport::result;
using testsupport::run;
using testsupport::scratch;

TEST(reservednames, comparison_file_and_export_refuse_the_transient_names) {
  scratch s;
  ASSERT_EQ(run({"N", "fz"}, s.dir, "fz\n\n\n\n").code, 0);
  ASSERT_EQ(run({"A", "fz", std::string(NERITH_EXAMPLES) + "/orchard.txt"}, s.dir).code, 0);
  const std::string text = std::string(NERITH_EXAMPLES) + "/harbour.txt";
  for (const std::string& name : {std::string("fz.new-commit"), std::string("fz.msf.new"), std::string("fz.02.new"),
                                  std::string("fz.tmp"), s.path("fz.04.new")}) {
    SCOPED_TRACE(name);
    const result g = run({"G", "fz", text, name}, s.dir);
    EXPECT_EQ(g.code, 1);
    EXPECT_EQ(g.err, "I couldn't append/create the fuzzy set file: [" + name + "] is a file of the fuzzybase\n");
    const result o = run({"O", "fz", name}, s.dir);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "I couldn't create the sdf file: [" + name + "] is a file of the fuzzybase\n");
    EXPECT_FALSE(exists(name[0] == '/' ? name : s.path(name)));
  }
  // A name beside them is no base's.
  EXPECT_EQ(run({"G", "fz", text, "fz.new"}, s.dir).code, 0);
  EXPECT_EQ(run({"O", "fz", "fz.sdf"}, s.dir).code, 0);
}

}  // namespace
