/*
 * Reads texts from JSON Lines, one record per call. read_jsonl opens the input and returns a
 * function that holds it; each call passes over blank lines and has jsonl_record turn the next one
 * into a text_item. A bad record is marked in its item and reading can go on, while a failed read
 * throws.
 */
#include "rank/jsonl.h"

#include <cerrno>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace nerith::rankcli {

namespace {

struct input {
  std::FILE* f = nullptr;
  bool is_stdin = false;
  std::string name;   // for the messages
  std::string where;  // for the names of the lines that fail
  size_t line = 0;
  input() = default;
  input(const input&) = delete;
  input& operator=(const input&) = delete;
  ~input() {
    // Standard input was not opened here, so it is left open.
    if (f && !is_stdin) std::fclose(f);
  }
  // The next line without its line end; false at the end of the input.
  bool next(std::string& out) {
    out.clear();
    int c;
    while ((c = std::getc(f)) != EOF && c != '\n') out += static_cast<char>(c);
    if (c == EOF && std::ferror(f)) throw error(1, "cannot read the records of texts " + name, errno);
    // A last line without a line feed still counts: "a\nb" gives two lines.
    if (c == EOF && out.empty()) return false;
    // Blank lines are counted too, so the numbers match those of an editor.
    ++line;
    return true;
  }
};

// The carriage return is included so that empty lines of a CRLF file are skipped.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r") == std::string::npos; }

}  // namespace

text_item jsonl_record(const std::string& line, const std::string& where, size_t number) {
  text_item t;
  // The false turns exceptions off: a line that does not parse gives a discarded value, tested
  // below.
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  const auto text = j.is_object() ? j.find("text") : j.end();
  if (j.is_discarded() || !j.is_object() || text == j.end() || !text->is_string()) {
    t.name = where + ":" + std::to_string(number);
    t.failure = "not a JSON record with a \"text\" string";
    return t;
  }
  const auto id = j.find("id");
  if (id == j.end() || id->is_null()) {
    t.name = "line " + std::to_string(number);
  } else if (id->is_string()) {
    t.name = id->get<std::string>();
  } else if (id->is_number()) {
    // An id of 7 becomes the name "7", as JSON writes it.
    t.name = id->dump();
  } else {
    t.name = where + ":" + std::to_string(number);
    t.failure = "the record's \"id\" is not a string or a number";
    return t;
  }
  t.bytes = text->get<std::string>();
  return t;
}

text_source read_jsonl(const std::string& file) {
  // Shared, because input cannot be copied but the returned function can: its copies read on from
  // the same place, and the file closes with the last of them.
  auto in = std::make_shared<input>();
  in->is_stdin = file == "-";
  in->name = in->is_stdin ? "from standard input" : file;
  in->where = in->is_stdin ? "<stdin>" : file;
  in->f = in->is_stdin ? stdin : std::fopen(file.c_str(), "rb");
  if (!in->f) throw error(1, "cannot open the records of texts " + file, errno);
  return [in](text_item& t) {
    std::string line;
    do {
      if (!in->next(line)) return false;
    } while (blank(line));
    t = jsonl_record(line, in->where, in->line);
    return true;
  };
}

}  // namespace nerith::rankcli
