/*
 * Turns decisions and explanations into finished lines of text, returned as strings with their
 * line ends. Headers and rows choose their shape by the format: tsv and csv share the path through
 * line, while json and table rows are put together in place. Names are escaped with the helpers of
 * the formats header before they are joined, and nothing is kept between calls.
 */
#include "rank/decisions.h"

#include <cmath>
#include <cstdio>

namespace nerith::rankcli {

namespace {

// JSON has no literal for nan or infinity, so both become null.
std::string json_number(double v) { return std::isfinite(v) ? number(v) : "null"; }

std::string field(format f, const std::string& s) {
  switch (f) {
    case format::tsv: return tsv_field(s);
    case format::csv: return csv_field(s);
    case format::json: return json_string(s);
    case format::table: return display(s);
  }
  return s;
}

// One delimited line of already-escaped fields.
std::string line(format f, const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    // Whatever is not tsv gets a comma; json and table rows do not come through here.
    if (i) out += f == format::tsv ? '\t' : ',';
    out += fields[i];
  }
  return out + '\n';
}

// Four decimals are what a threshold is read at on a terminal.
std::string short_p(double v) {
  // Values such as nan are spelled by number; a finite 0.98766 becomes 0.9877.
  if (!std::isfinite(v)) return number(v);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

}  // namespace

std::string decision_header(format f) {
  switch (f) {
    case format::json: return "";
    case format::table: return "text  base  p  margin\n";
    default: return line(f, {"text", "base", "p", "margin", "unsure"});
  }
}

// The machine formats carry unsure on every row; the table adds the word only where it is set,
// which is why its header has no such column.
std::string decision_row(format f, const rank_decision& d) {
  const char* unsure = d.unsure ? "true" : "false";
  switch (f) {
    case format::json:
      return "{\"text\":" + json_string(d.text) + ",\"base\":" + json_string(d.base) + ",\"p\":" + json_number(d.p) +
             ",\"margin\":" + json_number(d.margin) + ",\"unsure\":" + unsure + "}\n";
    case format::table:
      return display(d.text) + "  " + display(d.base) + "  " + short_p(d.p) + "  " + short_p(d.margin) +
             (d.unsure ? "  unsure" : "") + '\n';
    default: return line(f, {field(f, d.text), field(f, d.base), number(d.p), number(d.margin), unsure});
  }
}

std::string explanation_header(format f) {
  switch (f) {
    case format::json:
    case format::table: return "";
    default: return line(f, {"text", "base", "rank", "kind", "feature", "weight"});
  }
}

// The entries are taken to be of one text, since the table's heading comes from the first. An
// entry without features still gets its rank line in the table but leaves no row in the other
// formats.
std::string explanation_rows(format f, const std::vector<rank_explanation>& e) {
  std::string out;
  if (f == format::table && !e.empty()) out += display(e.front().text) + '\n';
  for (const auto& x : e) {
    if (f == format::table) out += "  " + std::to_string(x.rank) + "  " + display(x.base) + '\n';
    for (const auto& ft : x.features) {
      switch (f) {
        case format::json:
          out += "{\"text\":" + json_string(x.text) + ",\"base\":" + json_string(x.base) +
                 ",\"rank\":" + std::to_string(x.rank) + ",\"kind\":" + json_string(ft.kind) +
                 ",\"feature\":" + json_string(ft.feature) + ",\"weight\":" + json_number(ft.weight) + "}\n";
          break;
        case format::table:
          // Quoted: a run of blanks or a gram's padding is seen.
          out += "      " + short_p(ft.weight) + "  " + ft.kind + "  \"" + display(ft.feature) + "\"\n";
          break;
        default:
          out += line(f, {field(f, x.text), field(f, x.base), std::to_string(x.rank), ft.kind, field(f, ft.feature),
                          number(ft.weight)});
      }
    }
  }
  return out;
}

}  // namespace nerith::rankcli
