/*
 * Writes the rows of a ranking in four formats and makes names of arbitrary bytes printable on the
 * way. The escapers rest on walk, which splits a string into well-formed UTF-8 sequences and stray
 * bytes. header and text_rows both take their columns from value_columns, which keeps headings and
 * values in step as long as the caller passes the same layout to both.
 */
#include "rank/formats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace nerith::rankcli {

namespace {

// The length of the well-formed UTF-8 sequence at the start of s, or 0.
size_t utf8_length(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // The size is tested before the byte is read, so a sequence cut off by the end of s gives 0.
  const auto cont = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  // Reads the first byte unasked: s must not be empty, which walk sees to.
  const unsigned c = b(0);
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they are left out. C3 A9 gives 2,
  // C3 41 gives 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would be a
    // surrogate.
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
    // U+10FFFF, the last code point.
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

std::string hex_escape(unsigned char c) {
  char buf[5];
  std::snprintf(buf, sizeof buf, "\\x%02x", c);
  return buf;
}

// Walks s as UTF-8: each well-formed sequence goes to valid, each other byte
// to invalid.
template <class Valid, class Invalid>
void walk(std::string_view s, Valid valid, Invalid invalid) {
  // A bad byte is dropped alone, so reading resumes right behind it: E2 82 41 gives two invalid
  // bytes and then a valid "A".
  while (!s.empty()) {
    const size_t n = utf8_length(s);
    if (n == 0) {
      invalid(static_cast<unsigned char>(s[0]));
      s.remove_prefix(1);
    } else {
      valid(s.substr(0, n));
      s.remove_prefix(n);
    }
  }
}

// Counts code points, not bytes, by leaving out continuation bytes (10xxxxxx): C3 A9 is one wide.
size_t display_width(std::string_view s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A string already wider than width comes back whole, never cut.
std::string pad_right(std::string s, size_t width) {
  const size_t w = display_width(s);
  if (w < width) s.append(width - w, ' ');
  return s;
}

std::string pad_left(const std::string& s, size_t width) {
  const size_t w = display_width(s);
  return w < width ? std::string(width - w, ' ') + s : s;
}

// Six significant digits are plenty to read; the machine formats keep them all.
std::string short_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// The columns after text, base and rank: a value (a figure or a measure,
// numbered as rank_row::value numbers them) or the tie mark; col is its
// place in layout::columns.
struct column {
  bool tie = false;
  size_t value = 0;
  size_t col = 0;
};

// Those that are written: every one, or those layout::shown names, in its order.
std::vector<column> value_columns(const layout& l) {
  std::vector<column> all;
  // v counts only the columns that are not the tie mark, while c counts them all. With text, base,
  // rank, a, tie, b, column a is value 0 at place 3 and b is value 1 at place 5.
  size_t v = 0;
  for (size_t c = 3; c < l.columns.size(); ++c)
    all.push_back(l.columns[c] == "tie" ? column{true, 0, c} : column{false, v++, c});
  if (l.shown.empty()) return all;
  std::vector<column> out;
  // all begins at the fourth column, hence the - 3. Indices of the first three columns or past the
  // end are passed over.
  for (size_t c : l.shown)
    if (c >= 3 && c < l.columns.size()) out.push_back(all[c - 3]);
  return out;
}

// What a value whose totals are empty is written as, in every format.
constexpr const char* empty_mark = "empty";

constexpr size_t number_width = 12;

size_t base_width(const layout& l) {
  size_t w = 7;  // room for the heading "text / base" above the indent
  // Measured after display, since escaping widens a name: a tab becomes the four characters \x09.
  for (const auto& b : l.bases) w = std::max(w, display_width(display(b)));
  return w;
}

// field must escape or quote whatever would be mistaken for sep or a line end, so each caller
// passes the two as a pair.
std::string delimited(const layout& l, const std::vector<rank_row>& rows, char sep,
                      std::string (*field)(std::string_view)) {
  const std::vector<column> cols = value_columns(l);
  std::string out;
  for (const auto& r : rows) {
    out += field(r.text);
    out += sep;
    out += field(r.base);
    out += sep;
    out += std::to_string(r.rank);
    for (const column& c : cols) {
      out += sep;
      if (c.tie)
        out += r.tie ? '1' : '0';
      else
        out += r.is_empty(c.value) ? empty_mark : number(r.value(c.value));
    }
    out += '\n';
  }
  return out;
}

std::string json_number(double v) { return std::isfinite(v) ? number(v) : "null"; }

}  // namespace

// f keeps its old value when the name is not known.
bool parse_format(std::string_view name, format& f) {
  if (name == "table")
    f = format::table;
  else if (name == "tsv")
    f = format::tsv;
  else if (name == "csv")
    f = format::csv;
  else if (name == "json")
    f = format::json;
  else
    return false;
  return true;
}

std::string number(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[32];
  // to_chars without a precision gives the shortest form that reads back the same. The longest for
  // a double has 24 characters, such as -2.2250738585072014e-308, so 32 always suffice. It writes
  // no terminating null, hence the string made from both ends.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, p);
}

std::string utf8_visible(std::string_view s) {
  std::string out;
  walk(
      s, [&](std::string_view v) { out += v; }, [&](unsigned char c) { out += hex_escape(c); });
  return out;
}

std::string tsv_field(std::string_view s) {
  std::string out;
  walk(
      s,
      [&](std::string_view v) {
        // The first byte is enough to go by: a longer sequence never starts with an ASCII byte.
        // Doubling the backslash keeps a real tab apart from a name that holds \t as two
        // characters.
        switch (v[0]) {
          case '\t': out += "\\t"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\\': out += "\\\\"; break;
          default: out += v;
        }
      },
      [&](unsigned char c) { out += hex_escape(c); });
  return out;
}

// utf8_visible with a backslash of the name itself doubled, so that the
// byte 0xE9 (\xe9) and the four characters \xe9 (\\xe9) stay two names.
std::string name_visible(std::string_view s) {
  std::string out;
  walk(
      s, [&](std::string_view v) { out += v == "\\" ? "\\\\" : v; }, [&](unsigned char c) { out += hex_escape(c); });
  return out;
}

std::string csv_field(std::string_view s) {
  const std::string v = name_visible(s);
  // Quotes are added only where a comma, quote or line end would break the row: a"b becomes
  // "a""b".
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// name_visible comes first because dump throws on invalid UTF-8. A backslash in the name is thus
// doubled twice and stands as four in the output; a JSON reader gets back name_visible's two.
std::string json_string(std::string_view s) { return nlohmann::json(name_visible(s)).dump(); }

std::string display(std::string_view s) {
  std::string out;
  walk(
      s,
      [&](std::string_view v) {
        const auto c = static_cast<unsigned char>(v[0]);
        // Escaping these keeps a name on its own line and stops it from steering the terminal: the
        // byte 0x1B shows as \x1b. Backslashes stay single here, unlike in name_visible.
        if (c < 0x20 || c == 0x7F)
          out += hex_escape(c);
        else
          out += v;
      },
      [&](unsigned char c) { out += hex_escape(c); });
  return out;
}

std::string header(const layout& l) {
  switch (l.fmt) {
    case format::json: return "";
    case format::tsv:
    case format::csv: {
      std::string out;
      // text, base and rank are always written; layout::shown only picks among the columns after
      // them.
      std::vector<size_t> cols = {0, 1, 2};
      for (const column& c : value_columns(l)) cols.push_back(c.col);
      for (size_t i = 0; i < cols.size(); ++i) {
        if (i) out += l.fmt == format::tsv ? '\t' : ',';
        out += l.fmt == format::tsv ? tsv_field(l.columns[cols[i]]) : csv_field(l.columns[cols[i]]);
      }
      return out + '\n';
    }
    case format::table: {
      // No tie column: the table marks a tie where it marks the nearest.
      std::string out = pad_right("text / base", base_width(l) + 4) + "  rank";
      const std::vector<column> cols = value_columns(l);
      for (const column& c : cols)
        if (!c.tie) out += "  " + pad_left(display(l.columns[c.col]), number_width);
      return out + '\n';
    }
  }
  return "";
}

std::string text_rows(const layout& l, const std::vector<rank_row>& rows) {
  switch (l.fmt) {
    case format::tsv: return delimited(l, rows, '\t', tsv_field);
    case format::csv: return delimited(l, rows, ',', csv_field);
    case format::json: {
      std::string out;
      const std::vector<column> cols = value_columns(l);
      for (const auto& r : rows) {
        out += "{\"text\":" + json_string(r.text) + ",\"base\":" + json_string(r.base) +
               ",\"rank\":" + std::to_string(r.rank);
        for (const column& c : cols) {
          out += "," + json_string(l.columns[c.col]) + ":";
          // An empty value becomes the string "empty" and a nan or infinite one null, so a reader
          // can tell them apart.
          if (c.tie)
            out += r.tie ? "true" : "false";
          else if (r.is_empty(c.value))
            out += std::string("\"") + empty_mark + "\"";
          else
            out += json_number(r.value(c.value));
        }
        out += "}\n";
      }
      return out;
    }
    case format::table: {
      // The heading below is taken from the first row, so there must be one.
      if (rows.empty()) return "";
      std::vector<const rank_row*> order;
      for (const auto& r : rows) order.push_back(&r);
      // Pointers are sorted, which leaves the caller's rows as they are; the stable sort keeps
      // rows of equal rank in the order they came.
      std::stable_sort(order.begin(), order.end(),
                       [](const rank_row* a, const rank_row* b) { return a->rank < b->rank; });
      std::string out = display(rows.front().text) + '\n';
      const size_t w = base_width(l);
      const std::vector<column> cols = value_columns(l);
      for (const rank_row* r : order) {
        // The tie mark goes before the star: a tied row of rank 1 shows "=".
        out += r->tie ? "  = " : r->rank == 1 ? "  * " : "    ";
        // The four-character mark and w fill the first column of header, which is base_width + 4
        // wide; the rank is set right in four to end under its heading.
        out += pad_right(display(r->base), w) + "  " + pad_left(std::to_string(r->rank), 4);
        for (const column& c : cols)
          if (!c.tie)
            out += "  " + pad_left(r->is_empty(c.value) ? empty_mark : short_number(r->value(c.value)), number_width);
        out += '\n';
      }
      return out;
    }
  }
  return "";
}

}  // namespace nerith::rankcli
