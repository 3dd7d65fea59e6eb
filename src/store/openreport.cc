/*
 * Turns the figures an opening gathered into console text, going only as far as that opening got:
 * nothing without a description, no counts unless the scan completed.
 */
#include "store/openreport.h"

#include "store/fuzzybase.h"
#include "store/layout.h"
#include "store/say.h"

namespace nerith {

namespace {

void rule(console& out, int n) { sayline(out, std::string(static_cast<size_t>(n), '=')); }

}  // namespace

void sayopening(console& out, const openingstats& st) {
  if (!st.described) return;
  say(out, "Opening Fuzzybase %s.\n", st.name.c_str());
  rule(out, 75);
  for (const std::string& line : st.description) {
    if (line.size() > 1) {
      out.write(":");
      out.write(line);
    }
  }
  rule(out, 75);
  // A bucket that failed to open is counted in scanned, so its name is still shown before the
  // failure.
  for (int b = 0; b < st.scanned; ++b) say(out, "Scanning %s\r", bucketname(st.name, b).c_str());
  if (!st.counted) return;
  say(out, "%15d words stored in database\n", st.totalwords);
  if (st.sorted) say(out, "%15d words are sorted\n", static_cast<int32_t>(st.sorted));
  if (st.unsorted) say(out, "%15d words are not sorted\n", static_cast<int32_t>(st.unsorted));
  if (st.marked) say(out, "%15d words marked for deletion, and need to be purged\n", static_cast<int32_t>(st.marked));
  sayline(out, "");
  if (st.totalwords > 0) say(out, "Average master word frequency:%2.8f\n\n", st.avefreq);
  // The added 1 keeps the divisor above zero for an empty base; 10 marked of 99 reaches 0.1, 10 of
  // 100 does not.
  if (static_cast<double>(st.marked) / (static_cast<double>(st.totalwords) + 1) >= 0.1)
    sayline(out, "You should purge the deleted records from fuzzybase.)");
  if (st.totalwords > 250) {
    // Strictest test first, so at most one advice appears: 300 unsorted against 1000 sorted passes
    // only the last, 1200 > 1000.
    if (st.unsorted > st.sorted)
      sayline(out, "Please sort this fuzzybase now, as performance will suffer!");
    else if (2 * st.unsorted > st.sorted)
      sayline(out, "Please sort this fuzzybase soon.");
    else if (4 * st.unsorted > st.sorted)
      sayline(out, "You may wish to sort this fuzzybase.");
  }
  sayline(out, "");
}

}  // namespace nerith
