// nerith-learn: texts learnt into a fuzzybase, or one fuzzybase per label of
// a labelled corpus, without N's prompts or a run of A per text. Messages
// and progress on standard error; nothing on standard output.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/getopts.h"
#include "cli/notices.h"
#include "learn/labels.h"
#include "learn/options.h"
#include "learn/progress.h"
#include "nerith/nerith.h"

using namespace nerith;
using namespace nerith::learncli;

namespace {

constexpr const char* prog = "nerith-learn";

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}


std::string read_stdin() {
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) out.append(buf, n);
  if (std::ferror(stdin)) throw error(1, "cannot read standard input", errno);
  return out;
}

// A text that failed, named as given.
struct text_error {
  std::string text;
  error e;
};

// Makes base as N does, with the description lines typed.
void make_base(const std::string& base, const std::array<std::string, 4>& description, console& out) {
  fuzzybase::create(base, description, out).close();
}

// Learns texts into base, making it first when make is set; N's files are
// in place before the first text is read, so the bytes are those of N, then
// of an A run for each text in turn.
void learn_into(const std::string& base, bool make, const std::array<std::string, 4>& description,
                const std::vector<std::string>& texts, console& out, progress_line& progress) {
  if (make) make_base(base, description, out);
  // The files between texts read from standard input are learnt in one
  // call; each call has an opening of its own, so that every text meets the
  // base as an A run of its own would.
  size_t at = 0;
  while (at < texts.size()) {
    fuzzybase fb = fuzzybase::open(base, mode::readwrite, out);
    try {
      if (texts[at] == "-") {
        const std::string text = read_stdin();
        fb.learn_texts({std::string_view(text)});
        ++at;
        progress.text_done();
      } else {
        size_t end = at;
        while (end < texts.size() && texts[end] != "-") ++end;
        const std::vector<std::string> run(texts.begin() + static_cast<std::ptrdiff_t>(at),
                                           texts.begin() + static_cast<std::ptrdiff_t>(end));
        size_t learnt = 0;
        struct counted {  // the texts learnt in full are counted, whether the call returns or throws
          size_t& learnt;
          size_t& at;
          progress_line& progress;
          ~counted() {
            for (size_t i = 0; i < learnt; ++i) progress.text_done();
            at += learnt;
          }
        };
        counted c{learnt, at, progress};
        fb.learn(run, &learnt);
      }
    } catch (const error& e) {
      // What was learnt stays, as after A: the base is closed, then the text named.
      fb.close();
      throw text_error{texts[at], e};
    }
    fb.close();
  }
}

std::string text_message(const text_error& f) {
  const std::string reason = f.e.sys() ? std::strerror(f.e.sys()) : first_line(f.e.what());
  return std::string(prog) + ": " + f.text + ": " + reason;
}

int learn_one(const cli_options& o) {
  std::vector<std::string> texts = o.texts;
  for (const auto& l : o.lists) read_paths(l, texts);
  const bool make = !exists(o.base + ".msf");
  if (!make && o.described) throw error(2, "the fuzzybase " + o.base + " exists: -d describes a new one only");
  progress_line progress(stderr, !o.quiet && isatty(STDERR_FILENO), texts.size(), 1);
  cli::notices out([&](const std::string& line) { progress.message(line); });
  try {
    learn_into(o.base, make, o.description, texts, out, progress);
  } catch (const text_error& f) {
    progress.finish();
    progress.message(text_message(f));
    return 1;
  }
  progress.base_done();
  progress.finish();
  return 0;
}

int learn_labels(const cli_options& o) {
  const std::vector<labelled> labels = read_labels(o.source);
  if (mkdir(o.outdir.c_str(), 0777) != 0 && errno != EEXIST)
    throw error(1, "cannot make the directory " + o.outdir, errno);
  std::vector<std::string> bases;
  size_t total = 0;
  for (const auto& l : labels) {
    bases.push_back(o.outdir + "/" + l.label);
    total += l.texts.size();
    if (!o.replace && exists(bases.back() + ".msf"))
      throw error(1, "the fuzzybase " + bases.back() + " exists (--replace makes it anew)");
  }
  progress_line progress(stderr, !o.quiet && isatty(STDERR_FILENO), total, labels.size());
  cli::notices out([&](const std::string& line) { progress.message(line); });
  std::vector<std::string> failures(labels.size());
  // The bases are made one after the other: a name that has no base yet is
  // locked through its directory, which the workers would otherwise wait
  // for in turn. Then each is learnt on a worker of its own.
  std::vector<bool> made(labels.size(), false);
  for (size_t i = 0; i < labels.size(); ++i) {
    try {
      make_base(bases[i], o.description, out);
      made[i] = true;
    } catch (const error& e) {
      failures[i] = std::string(prog) + ": " + with_reason(first_line(e.what()), e.sys());
    }
  }
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < labels.size();) {
      if (!made[i]) {
        progress.base_done();
        continue;
      }
      try {
        learn_into(bases[i], false, o.description, labels[i].texts, out, progress);
      } catch (const text_error& f) {
        failures[i] = text_message(f);
      } catch (const error& e) {
        failures[i] = std::string(prog) + ": " + with_reason(first_line(e.what()), e.sys());
      } catch (const std::exception& e) {
        failures[i] = std::string(prog) + ": " + labels[i].label + ": " + e.what();
      }
      progress.base_done();
    }
  };
  unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
  if (jobs > labels.size()) jobs = static_cast<unsigned>(labels.size());
  std::vector<std::thread> workers;
  for (unsigned j = 1; j < jobs; ++j) workers.emplace_back(work);
  work();
  for (auto& w : workers) w.join();
  progress.finish();
  int status = 0;
  for (const auto& f : failures) {
    if (f.empty()) continue;
    progress.message(f);
    status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  cli_options o;
  try {
    o = parse_options(argc, argv);
  } catch (const error& e) {
    std::fprintf(stderr, "%s: %s\n%s\n", prog, e.what(), cli::try_help(prog).c_str());
    return 2;
  }
  if (o.help || o.version) {
    const std::string text = o.help ? usage_text() : std::string(prog) + " " + nerith::version() + "\n";
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "%s: %s\n", prog, with_reason("cannot write standard output", errno).c_str());
      return 1;
    }
    return 0;
  }
  try {
    return o.labels ? learn_labels(o) : learn_one(o);
  } catch (const error& e) {
    std::fprintf(stderr, "%s: %s\n", prog, with_reason(first_line(e.what()), e.sys()).c_str());
    if (e.code() != 2) return 1;
    std::fprintf(stderr, "%s\n", cli::try_help(prog).c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", prog, e.what());
    return 1;
  }
}
