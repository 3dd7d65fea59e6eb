// The rows of a ranking as text: tsv, csv, JSON Lines and an aligned table.
// Every output is valid UTF-8 whatever bytes the names hold.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nerith/rank.h"

namespace nerith::rankcli {

enum class format { table, tsv, csv, json };

// "table", "tsv", "csv", "json"; anything else is not a format (false).
[[nodiscard]] bool parse_format(std::string_view name, format& f);

// The shortest decimal form that reads back as the same double; "nan",
// "inf", "-inf" for values that are not numbers.
[[nodiscard]] std::string number(double v);

// The bytes of s, with every byte that is not part of a well-formed UTF-8
// sequence written as \xHH, so that no byte of a name is dropped.
[[nodiscard]] std::string utf8_visible(std::string_view s);

// utf8_visible, and a backslash of s written as two, so that no two names
// come out the same.
[[nodiscard]] std::string name_visible(std::string_view s);

// One field of each format.
[[nodiscard]] std::string tsv_field(std::string_view s);    // also \t \n \r \\ escaped
[[nodiscard]] std::string csv_field(std::string_view s);    // name_visible, RFC 4180 quoting when needed
[[nodiscard]] std::string json_string(std::string_view s);  // name_visible, quoted, escaped
// For the terminal: control characters too as \xHH.
[[nodiscard]] std::string display(std::string_view s);

// What every text's rows are written with.
struct layout {
  format fmt = format::tsv;
  std::vector<std::string> columns;  // text, base, rank, the figures, the measures
  std::vector<std::string> bases;    // for the table's widths
  // The columns after text, base and rank that are written, as indices into
  // columns, in the order given; empty: all of them.
  std::vector<size_t> shown = {};
};

// The lines before the first text (the header of tsv, csv and table; nothing for json).
[[nodiscard]] std::string header(const layout& l);
// The lines of one text's rows (in base order, as the ranker gives them).
[[nodiscard]] std::string text_rows(const layout& l, const std::vector<rank_row>& rows);

}  // namespace nerith::rankcli
