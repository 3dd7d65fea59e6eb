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
  const auto cont = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  const unsigned c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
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

size_t display_width(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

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

double column_value(const rank_row& r, size_t col) {
  switch (col) {
    case 3: return r.fig.sfreq;
    case 4: return r.fig.l1;
    case 5: return r.fig.l2;
    case 6: return r.fig.l3;
    case 7: return r.fig.l4;
    default: return col - 8 < r.measures.size() ? r.measures[col - 8] : NAN;
  }
}

constexpr size_t number_width = 12;

// The columns after text, base and rank that are written.
std::vector<size_t> value_columns(const layout& l) {
  if (!l.shown.empty()) return l.shown;
  std::vector<size_t> all;
  for (size_t c = 3; c < l.columns.size(); ++c) all.push_back(c);
  return all;
}

size_t base_width(const layout& l) {
  size_t w = 7;  // room for the heading "text / base" above the indent
  for (const auto& b : l.bases) w = std::max(w, display_width(display(b)));
  return w;
}

std::string delimited(const layout& l, const std::vector<rank_row>& rows, char sep,
                      std::string (*field)(std::string_view)) {
  std::string out;
  for (const auto& r : rows) {
    out += field(r.text);
    out += sep;
    out += field(r.base);
    out += sep;
    out += std::to_string(r.rank);
    for (size_t c : value_columns(l)) {
      out += sep;
      out += number(column_value(r, c));
    }
    out += '\n';
  }
  return out;
}

std::string json_number(double v) { return std::isfinite(v) ? number(v) : "null"; }

}  // namespace

bool parse_format(std::string_view name, format& f) {
  if (name == "table") f = format::table;
  else if (name == "tsv") f = format::tsv;
  else if (name == "csv") f = format::csv;
  else if (name == "json") f = format::json;
  else return false;
  return true;
}

std::string number(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[32];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, p);
}

std::string utf8_visible(std::string_view s) {
  std::string out;
  walk(s, [&](std::string_view v) { out += v; }, [&](unsigned char c) { out += hex_escape(c); });
  return out;
}

std::string tsv_field(std::string_view s) {
  std::string out;
  walk(
      s,
      [&](std::string_view v) {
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

std::string csv_field(std::string_view s) {
  const std::string v = utf8_visible(s);
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string json_string(std::string_view s) { return nlohmann::json(utf8_visible(s)).dump(); }

std::string display(std::string_view s) {
  std::string out;
  walk(
      s,
      [&](std::string_view v) {
        const auto c = static_cast<unsigned char>(v[0]);
        if (c < 0x20 || c == 0x7F) out += hex_escape(c);
        else out += v;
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
      std::vector<size_t> cols = {0, 1, 2};
      for (size_t c : value_columns(l)) cols.push_back(c);
      for (size_t i = 0; i < cols.size(); ++i) {
        if (i) out += l.fmt == format::tsv ? '\t' : ',';
        out += l.fmt == format::tsv ? tsv_field(l.columns[cols[i]]) : csv_field(l.columns[cols[i]]);
      }
      return out + '\n';
    }
    case format::table: {
      std::string out = pad_right("text / base", base_width(l) + 4) + "  rank";
      for (size_t c : value_columns(l)) out += "  " + pad_left(display(l.columns[c]), number_width);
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
      for (const auto& r : rows) {
        out += "{\"text\":" + json_string(r.text) + ",\"base\":" + json_string(r.base) +
               ",\"rank\":" + std::to_string(r.rank);
        for (size_t c : value_columns(l))
          out += "," + json_string(l.columns[c]) + ":" + json_number(column_value(r, c));
        out += "}\n";
      }
      return out;
    }
    case format::table: {
      if (rows.empty()) return "";
      std::vector<const rank_row*> order;
      for (const auto& r : rows) order.push_back(&r);
      std::stable_sort(order.begin(), order.end(),
                       [](const rank_row* a, const rank_row* b) { return a->rank < b->rank; });
      std::string out = display(rows.front().text) + '\n';
      const size_t w = base_width(l);
      for (const rank_row* r : order) {
        out += r->rank == 1 ? "  * " : "    ";
        out += pad_right(display(r->base), w) + "  " + pad_left(std::to_string(r->rank), 4);
        for (size_t c : value_columns(l))
          out += "  " + pad_left(short_number(column_value(*r, c)), number_width);
        out += '\n';
      }
      return out;
    }
  }
  return "";
}

}  // namespace nerith::rankcli
