// nerith-rank: many texts against many fuzzybases in one run, the bases only
// read. Results on standard output, everything else on standard error.
#include "rank/rankmain.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/getopts.h"
#include "cli/notices.h"
#include "nerith/nerith.h"
#include "nerith/rank.h"
#include "platform/startup.h"
#include "rank/decisions.h"
#include "rank/formats.h"
#include "rank/jsonl.h"
#include "rank/options.h"
#include "rank/progress.h"
#include "rank/textlist.h"
#include "store/errors.h"

using namespace nerith;
using namespace nerith::rankcli;

namespace {

constexpr const char* prog = "nerith-rank";

[[noreturn]] void stdoutfailed() { throw error(1, "cannot write standard output", errno); }

void put(const std::string& bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) stdoutfailed();
}

// The rows so far on their way out, for a reader at the other end of a pipe.
void flushout() {
  if (std::fflush(stdout) != 0) stdoutfailed();
}


// The columns after text, base and rank that the format shows: those of -c
// (all for "all"), else the ordering one in a table and every one elsewhere.
std::vector<size_t> shown_columns(const cli_options& o, format fmt, const ranker& r) {
  const std::vector<std::string>& cols = r.columns();
  std::vector<size_t> shown;
  const auto index_of = [&](const std::string& name) -> size_t {
    std::string lower = name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (size_t i = 3; i < cols.size(); ++i)
      if (cols[i] == lower) return i;
    std::string known;
    for (size_t i = 3; i < cols.size(); ++i) known += (i > 3 ? ", " : "") + cols[i];
    throw error(2, "no column is called '" + name + "' (known: " + known + ", or all)");
  };
  if (o.columns.empty()) {
    if (fmt == format::table) shown.push_back(index_of(r.by()));
    return shown;  // empty: all
  }
  for (const auto& name : o.columns) {
    if (name == "all") {
      for (size_t i = 3; i < cols.size(); ++i) shown.push_back(i);
      continue;
    }
    const size_t i = index_of(name);
    if (std::find(shown.begin(), shown.end(), i) == shown.end()) shown.push_back(i);
  }
  return shown;
}

// A text of '-' is read from standard input, through its name in /dev.
const std::string stdin_path = "/dev/stdin";

// Ranks as the options say; the progress line and the messages share stderr.
int rank_texts(const cli_options& o, progress_line& progress, fileio& io) {
  format fmt = isatty(STDOUT_FILENO) ? format::table : format::tsv;
  if (!o.format.empty()) (void)parse_format(o.format, fmt);

  rank_options ro;
  ro.by = o.by;
  ro.jobs = o.jobs;
  ro.strict = o.strict;
  ro.exact = o.exact;
  ro.model_files = o.model_files;
  ro.blocks_path = o.blocks;
  ro.timeout = o.wait;
  ro.io = &io;
  // Records pulled from a stream have no total to show.
  ro.progress = [&](size_t done, size_t total) {
    progress.update(done, o.jsonl.empty() ? total : progress_line::unknown);
  };
  // The bases' notices as message lines beside the progress line, after
  // the rows written so far.
  cli::notices out([&](const std::string& line) {
    std::fflush(stdout);
    progress.message(line);
  });
  ro.out = &out;
  // Labels are passed when one is given; the others are called by their
  // names without their directories.
  if (std::any_of(o.labels.begin(), o.labels.end(), [](const std::string& l) { return !l.empty(); }))
    for (size_t i = 0; i < o.bases.size(); ++i)
      ro.labels.push_back(o.labels[i].empty() ? ranker::default_label(o.bases[i]) : o.labels[i]);

  ranker r(o.bases, ro);
  // A base that learnt nothing would otherwise look like a perfect match.
  if (const std::vector<std::string> empty = r.empty_bases(); !empty.empty()) {
    std::string names;
    for (const auto& b : empty) names += (names.empty() ? "" : ", ") + display(b);
    const bool one = empty.size() == 1;
    progress.message(std::string(prog) + ": " + (one ? "the fuzzybase " : "the fuzzybases ") + names +
                     (one ? " is empty: its figures are" : " are empty: their figures are") +
                     " marked empty and rank after every other");
  }
  // The lists are read once the bases are open: a base that is missing or
  // damaged, or a --by that names nothing, is told at once, not after a
  // long list piped in has been read to its end.
  const std::vector<size_t> shown = shown_columns(o, fmt, r);
  std::vector<std::string> texts = o.texts;
  for (const auto& list : o.lists) read_text_list(list, texts, io);
  const text_source records = o.jsonl.empty() ? text_source() : read_jsonl(o.jsonl);
  // Where standard input stands in the list, if it does.
  size_t stdin_at = static_cast<size_t>(-1);  // none
  for (size_t i = 0; i < o.texts.size(); ++i)
    if (texts[i] == "-") {
      texts[i] = stdin_path;
      stdin_at = i;
    }
  const layout l{fmt, r.columns(), r.labels(), shown};
  // What one text's rows become: the rows themselves, its decision, or the
  // features that weighed for its nearest two bases.
  const auto lines = [&](const std::vector<rank_row>& rows) -> std::string {
    if (o.decide) {
      const rank_decision d = r.decide(rows, o.threshold);
      return !o.unsure_only || d.unsure ? decision_row(fmt, d) : std::string();
    }
    if (o.explain) return explanation_rows(fmt, r.explain(count_text(rows.front().text, quiet(), io), rows, o.explain));
    return text_rows(l, rows);
  };
  put(o.decide ? decision_header(fmt) : o.explain ? explanation_header(fmt) : header(l));
  progress.update(0, records ? progress_line::unknown : texts.size());
  // Rows that go to the terminal the progress line is drawn on are written
  // beside it, so the two do not run into each other.
  const bool same_terminal = isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
  size_t ties = 0;
  int64_t lines_zero = 0, chars_after_zero = 0;
  size_t at = 0;  // the texts handed back so far, read or not, in the list's order
  const auto rows = [&](const std::vector<rank_row>& given) {
    std::vector<rank_row> named;
    if (at++ == stdin_at) {
      named = given;
      for (auto& row : named) row.text = "-";
    }
    const std::vector<rank_row>& rows = named.empty() ? given : named;
    if (std::none_of(rows.begin(), rows.end(), [](const rank_row& x) { return x.rank == 1 && !x.tie; })) ++ties;
    if (!rows.empty()) {
      lines_zero += rows.front().lines_zero;
      chars_after_zero += rows.front().chars_after_zero;
    }
    if (!same_terminal) {
      put(lines(rows));
      // Rows of a stream go on as they come: the next record may be long in coming.
      if (records) flushout();
      return;
    }
    progress.aside([&] {
      put(lines(rows));
      std::fflush(stdout);
    });
  };
  const auto failure = [&](const rank_failure& f) {
    std::string message = f.message;
    if (at++ == stdin_at)
      if (const size_t p = message.find(stdin_path); p != std::string::npos) message.replace(p, stdin_path.size(), "-");
    progress.message(std::string(prog) + ": " + display(message));
  };
  const size_t failed = records ? r.rank(records, rows, failure) : r.rank(texts, rows, failure);
  progress.finish();
  if (ties)
    progress.message(std::string(prog) + ": " + std::to_string(ties) +
                     (ties == 1 ? " text has no nearest base (marked tie): its nearest bases are equal by "
                                : " texts have no nearest base (marked tie): their nearest bases are equal by ") +
                     r.by() + (ties == 1 ? ", or it has no word counted" : ", or they have no word counted"));
  // A text in UTF-16 is read as almost nothing: say what the zero bytes cost.
  if (lines_zero)
    progress.message(std::string(prog) + ": " + zerobytenote(lines_zero, chars_after_zero, "compared"));
  flushout();
  return failed ? 1 : 0;
}

}  // namespace

int nerith::rankcli::rank_main(int argc, char** argv, fileio& io) {
  processstart();
  mappingfaultsays(
      "nerith-rank: a file being read was cut short by another program (a fuzzybase written "
      "without its lock?): stopped\n");
  cli_options o;
  try {
    o = parse_options(argc, argv);
  } catch (const error& e) {
    std::fprintf(stderr, "%s: %s\n%s\n", prog, e.what(), cli::try_help(prog).c_str());
    return 2;
  }
  try {
    if (o.help || o.version) {
      put(o.help ? usage_text() : std::string(prog) + " " + nerith::version() + "\n");
      flushout();
      return 0;
    }
  } catch (const error& e) {
    std::fprintf(stderr, "%s: %s\n", prog, with_reason(e.what(), e.sys()).c_str());
    return 1;
  }

  progress_line progress(stderr, !o.quiet && isatty(STDERR_FILENO));
  try {
    return rank_texts(o, progress, io);
  } catch (const error& e) {
    // A base's message names its files as given: shown, like the texts, in UTF-8.
    progress.message(std::string(prog) + ": " + display(with_reason(first_line(e.what()), e.sys())));
    if (e.code() != 2) return 1;
    // A figure or measure that does not exist is known only once the bases
    // are open; it is a usage error all the same.
    progress.message(cli::try_help(prog));
    return 2;
  } catch (const std::exception& e) {
    progress.message(std::string(prog) + ": " + e.what());
    return 1;
  }
}
