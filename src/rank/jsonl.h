// Texts as JSON Lines records, {"id": ..., "text": ...} one to a line, read
// from a file or standard input one record at a time, so that an endless
// pipe is ranked as it flows.
#pragma once

#include <memory>
#include <string>

#include "nerith/rank.h"

namespace nerith::rankcli {

// The texts of the records in file ("-": standard input). A record's id, a
// string or a number, is what its rows call it (the line's number, as
// "line N", when it has none); its text is the string to rank. A line that
// is no such record becomes a text that fails, named "FILE:N", so that the
// rest go on; empty lines are skipped. The file is opened at once (throws
// nerith::error when it cannot be), and a failed read throws from the
// source.
[[nodiscard]] text_source read_jsonl(const std::string& file);

// What a line is taken for: its text, or the failure it stands for. For the tests.
[[nodiscard]] text_item jsonl_record(const std::string& line, const std::string& where, size_t number);

}  // namespace nerith::rankcli
