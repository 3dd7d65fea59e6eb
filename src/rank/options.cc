/*
 * Turns the argument vector into one cli_options record, or ends in a usage error. parse_options
 * makes one pass with getopt_long: -b, -T and -c append to the record, while other options that
 * take a value overwrite it, so the last one given stands. The small parse functions check numbers
 * as they are met. Rules that join several options wait until the pass is over, when the order on
 * the command line no longer matters. The code after a call of usage() counts on that call
 * throwing.
 */
#include "rank/options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "cli/getopts.h"
#include "nerith/rank.h"

namespace nerith::rankcli {

namespace {

// Codes for the long options that have no letter. They start at 256, above any character
// getopt_long returns for a short option or an error ('?' or ':'), so both kinds can share one
// switch in parse_options.
enum long_only {
  opt_by = 256,
  opt_blocks,
  opt_strict,
  opt_help,
  opt_version,
  opt_exact,
  opt_decide,
  opt_threshold,
  opt_unsure,
  opt_explain,
  opt_jsonl,
  opt_wait,
  opt_no_model_file
};

// With a null flag pointer getopt_long returns the last field, so --base comes back as 'b' and
// takes the same case as -b. The row of zeros ends the table. A new option goes before that row
// and needs a case in parse_options, or it ends in the default error.
const option long_options[] = {
    {"base", required_argument, nullptr, 'b'},
    {"texts-from", required_argument, nullptr, 'T'},
    {"jsonl", required_argument, nullptr, opt_jsonl},
    {"wait", required_argument, nullptr, opt_wait},
    {"format", required_argument, nullptr, 'f'},
    {"columns", required_argument, nullptr, 'c'},
    {"jobs", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"by", required_argument, nullptr, opt_by},
    {"blocks", required_argument, nullptr, opt_blocks},
    {"strict", no_argument, nullptr, opt_strict},
    {"exact", no_argument, nullptr, opt_exact},
    {"no-model-file", no_argument, nullptr, opt_no_model_file},
    {"decide", no_argument, nullptr, opt_decide},
    {"threshold", required_argument, nullptr, opt_threshold},
    {"unsure", no_argument, nullptr, opt_unsure},
    {"explain", required_argument, nullptr, opt_explain},
    {"help", no_argument, nullptr, opt_help},
    {"version", no_argument, nullptr, opt_version},
    {nullptr, 0, nullptr, 0},
};

using cli::usage;

// -b BASE or -b LABEL=BASE: a label is what comes before the first '=',
// when that holds no '/' (so ./a=b is the base a=b).
void add_base(cli_options& o, const std::string& arg) {
  // With no slash, find gives npos, which is greater than any position of '=', so the split goes
  // ahead. For en=dir/x, '=' is at 2 and '/' at 6: label en, base dir/x. In ./a=b the '/' at 1
  // comes before the '=' at 3, so the whole argument stays the base.
  std::string label, base = arg;
  const size_t eq = arg.find('=');
  if (eq != std::string::npos && arg.find('/') > eq) {
    label = arg.substr(0, eq);
    base = arg.substr(eq + 1);
    if (label.empty()) usage("option '-b' has an empty label in '" + arg + "'");
    if (base.empty()) usage("option '-b' names no fuzzybase in '" + arg + "'");
  }
  // Both vectors grow together, with an empty label where none was given, so that labels[i]
  // belongs to bases[i].
  o.bases.push_back(cli::base_name(base));
  o.labels.push_back(label);
}

// Seconds, as a decimal number: 0, 2, 0.5; at most a year.
double parse_wait(const std::string& s) {
  double v = 0;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  // from_chars stops at the first character it cannot use, so p != end refuses 30s. !(v >= 0) also
  // holds for a NaN, which v < 0 would let through, and the upper bound, 366 days or 31622400
  // seconds, refuses infinity too.
  if (s.empty() || ec != std::errc() || p != end || !(v >= 0) || v > 366 * 24 * 3600.0)
    usage("invalid number of seconds to wait '" + s + "' (0 or more, such as 30 or 0.5)");
  return v;
}

// A probability, 0 to 1.
double parse_threshold(const char* s) {
  double v = 0;
  const char* end = s + std::strlen(s);
  auto [p, ec] = std::from_chars(s, end, v);
  // The range is tested in negated form so that nan, which from_chars reads as a number, is
  // refused as well. An empty argument fails through ec.
  if (ec != std::errc() || p != end || !(v >= 0 && v <= 1))
    usage("invalid threshold '" + std::string(s) + "' (a probability from 0 to 1)");
  return v;
}

// Features shown per base; more than a text has only repeats the list.
constexpr unsigned max_explain = 100000;

unsigned parse_explain(const char* s) {
  unsigned v = 0;
  const char* end = s + std::strlen(s);
  auto [p, ec] = std::from_chars(s, end, v);
  // Zero is refused because explain == 0 in the record means that no explanation was asked for. A
  // minus sign does not parse for an unsigned type, and a number too large for it sets ec, so
  // neither can wrap into the range.
  if (ec != std::errc() || p != end || v == 0 || v > max_explain)
    usage("invalid number of features '" + std::string(s) + "' (1 to " + std::to_string(max_explain) + ")");
  return v;
}

}  // namespace

cli_options parse_options(int argc, char** argv) {
  cli_options o;
  opterr = 0;  // the messages below say it our way, on the one error path
  optind = 0;  // a full restart of the scan, so the reading can be repeated
  for (;;) {
    // The leading ':' in the short options makes a missing argument come back as ':' rather than
    // '?', so the c handed to getopt_error tells the two errors apart.
    const int c = getopt_long(argc, argv, ":b:T:f:c:j:q", long_options, nullptr);
    if (c == -1) break;
    // optarg is null for an option without an argument, and a std::string must not be made from
    // null.
    const std::string arg = optarg ? optarg : "";
    switch (c) {
      case 'b': add_base(o, arg); break;
      case 'T': o.lists.push_back(arg); break;
      case 'f':
        // An empty argument is refused here too, so an empty format in the record can only mean
        // that -f was not given.
        if (arg != "table" && arg != "tsv" && arg != "csv" && arg != "json")
          usage("invalid format '" + arg + "' (table, tsv, csv or json)");
        o.format = arg;
        break;
      case 'c': {
        // A comma-separated list; repeated, the lists add up.
        size_t start = 0;
        // For l2,l3 the first turn takes 2 characters from 0; the second starts at 3, finds no
        // comma, and substr cuts the huge length npos - 3 down to what is left. A leading, doubled
        // or trailing comma gives an empty name and is refused. The names themselves are not
        // checked here.
        for (;;) {
          const size_t comma = arg.find(',', start);
          const std::string name = arg.substr(start, comma - start);
          if (name.empty()) usage("option '-c' has an empty column name in '" + arg + "'");
          o.columns.push_back(name);
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
        break;
      }
      case 'j': o.jobs = cli::parse_jobs(optarg); break;
      case 'q': o.quiet = true; break;
      case opt_by:
        // An empty name would quietly mean the default order.
        if (arg.empty()) usage("option '--by' needs the name of a figure or measure");
        o.by = arg;
        break;
      case opt_blocks:
        // An empty name would quietly mean no blocks file.
        if (arg.empty()) usage("option '--blocks' needs the name of a file");
        o.blocks = arg;
        break;
      case opt_wait: o.wait = parse_wait(arg); break;
      case opt_jsonl:
        if (arg.empty()) usage("option '--jsonl' needs a file ('-': standard input)");
        o.jsonl = arg;
        break;
      case opt_strict: o.strict = true; break;
      case opt_exact: o.exact = true; break;
      case opt_no_model_file: o.model_files = false; break;
      case opt_decide: o.decide = true; break;
      case opt_threshold:
        o.threshold = parse_threshold(optarg);
        // Kept apart from the value, since a given threshold of 0 equals the default and could not
        // be told from none in the check against --decide.
        o.threshold_given = true;
        break;
      case opt_unsure: o.unsure_only = true; break;
      case opt_explain: o.explain = parse_explain(optarg); break;
      // Returning at once lets --help work without a base or a text. What stood before it has
      // already been checked: -f x --help still fails, --help -f x does not.
      case opt_help: o.help = true; return o;
      case opt_version: o.version = true; return o;
      default: usage(cli::getopt_error(c, argc, argv, long_options));
    }
  }
  // getopt_long has left optind at the first argument that is not an option; the operands run from
  // there to the end.
  for (int i = optind; i < argc; ++i) o.texts.emplace_back(argv[i]);
  if (o.bases.empty()) usage("no fuzzybase given (-b BASE)");
  if (!o.jsonl.empty() && (!o.texts.empty() || !o.lists.empty()))
    usage("--jsonl reads every text from its records: no TEXT or -T beside it");
  if (o.texts.empty() && o.lists.empty() && o.jsonl.empty()) usage("no text given (TEXT, -T FILE or --jsonl FILE)");
  if ((o.threshold_given || o.unsure_only) && !o.decide)
    usage(std::string("option '") + (o.unsure_only ? "--unsure" : "--threshold") + "' goes with '--decide'");
  if (o.decide && o.explain) usage("options '--decide' and '--explain' are not used together");
  // An explanation counts the text again, from its file.
  if (!o.jsonl.empty() && o.explain) usage("options '--jsonl' and '--explain' are not used together");
  // Only one reader can use up standard input. A '-' as TEXT beside -T - gives 2 and is refused.
  // --jsonl - needs no place in the sum, as the check above already refuses it beside a TEXT or
  // -T.
  const auto stdin_uses =
      std::count(o.texts.begin(), o.texts.end(), "-") + std::count(o.lists.begin(), o.lists.end(), "-");
  if (stdin_uses > 1) usage("standard input ('-') can be read once: as one text or as one list");
  // -T - passes, because what is read there is the list of paths, not a text.
  if (o.explain && std::count(o.texts.begin(), o.texts.end(), "-"))
    usage("option '--explain' reads each text again: give it files, not standard input");
  return o;
}

// The name from default_by() is put into the text at run time, so the help keeps in step with the
// ranker's default.
std::string usage_text() {
  return "Usage: nerith-rank [OPTION]... -b BASE [-b BASE]... [TEXT]...\n"
         "Rank each TEXT against the fuzzybases BASE: one row per text and base, rank 1\n"
         "the nearest. The bases are only read, never changed.\n"
         "\n"
         "  -b, --base [LABEL=]BASE  a fuzzybase (BASE or BASE.msf), called LABEL in the\n"
         "                         rows (default: its name without its directory, or\n"
         "                         as given when those do not tell the bases apart);\n"
         "                         repeatable, the order given is the order of the rows\n"
         "  -T, --texts-from FILE  read text paths from FILE, one per line ('-': standard\n"
         "                         input)\n"
         "      --jsonl FILE       read the texts themselves from FILE ('-': standard\n"
         "                         input), one JSON record {\"id\": ..., \"text\": ...} to a\n"
         "                         line; each text's rows are written as soon as ready\n"
         "  -f, --format FORMAT    table, tsv, csv or json (JSON Lines); default table on\n"
         "                         a terminal, tsv otherwise\n"
         "  -c, --columns LIST     the figures and measures shown after text, base and\n"
         "                         rank, comma-separated, or all (default: the ordering\n"
         "                         one in a table, all in the other formats)\n"
         "      --by NAME          the figure that orders the bases: sfreq, l2, l3, l4\n"
         "                         or a measure's name (default " +
         nerith::ranker::default_by() +
         ")\n"
         "  -j, --jobs N           worker threads (default: the number of cores)\n"
         "      --decide           one row per text: the nearest base, its p and the\n"
         "                         margin of that p over the second base's\n"
         "      --threshold P      with --decide: a text whose nearest base has a p\n"
         "                         below P is marked unsure (default 0)\n"
         "      --unsure           with --decide: only the texts marked unsure\n"
         "      --explain N        for each text, the N features (words, separator runs,\n"
         "                         n-grams of the words) that weighed most for each of\n"
         "                         its nearest two bases, against the other\n"
         "      --blocks FILE      also append the comparison block of every row to FILE,\n"
         "                         as 'nerith G BASE TEXT FILE' would\n"
         "      --strict           stop at the first text that cannot be read\n"
         "      --wait SECONDS     wait at most SECONDS for other runs to release the bases\n"
         "                         (default: as long as it takes)\n"
         "      --exact            sum each comparison's word terms in record order, as\n"
         "                         'nerith G' does: its very figures, at the cost of\n"
         "                         every record of every base\n"
         "      --no-model-file    neither read nor write the bases' rank models\n"
         "                         (BASE.rank): make them in memory\n"
         "  -q, --quiet            no progress line\n"
         "      --help             show this help and exit\n"
         "      --version          show the version and exit\n"
         "\n"
         "A TEXT of '-' is read from standard input, and named '-' in the rows.\n"
         "\n"
         "Exit status: 0 when every text was ranked, 1 when a text or a base failed,\n"
         "2 for a usage error.\n";
}

}  // namespace nerith::rankcli
