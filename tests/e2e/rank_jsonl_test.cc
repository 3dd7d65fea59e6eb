// nerith-rank --jsonl: texts given as JSON Lines records from a file or a
// pipe rank as the same texts in files, records that are not texts fail in
// their place, and each text's rows come out while the pipe is still open.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "rankcase.h"

namespace {

using rankcase::rank;

class rank_jsonl : public ::testing::Test {
 protected:
  static rankcase::bases* b;
  static void SetUpTestSuite() { b = new rankcase::bases; }
  static void TearDownTestSuite() {
    delete b;
    b = nullptr;
  }
  static std::vector<std::string> with(std::vector<std::string> args) {
    std::vector<std::string> v = b->args();
    v.insert(v.end(), args.begin(), args.end());
    return v;
  }
};
rankcase::bases* rank_jsonl::b = nullptr;

std::string record(const nlohmann::json& id, const std::string& text) {
  return nlohmann::json{{"id", id}, {"text", text}}.dump() + "\n";
}

// The lines of tsv output with the first field (the text's name) cut off.
std::vector<std::string> without_names(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l.substr(l.find('\t')));
  return lines;
}

TEST_F(rank_jsonl, records_rank_as_their_files_from_a_file_or_standard_input) {
  const std::vector<std::string> texts = {"The harbour was quiet.\nShips came in at dawn.\n",
                                          "Ledger: sums, sums and more sums\n", "", "caf\xc3\xa9 na\xc3\xafve\r\n"};
  std::string records;
  std::vector<std::string> files;
  for (size_t i = 0; i < texts.size(); ++i) {
    files.push_back(b->s.path("t" + std::to_string(i) + ".txt"));
    std::ofstream(files.back(), std::ios::binary) << texts[i];
    records += record(i % 2 ? nlohmann::json(i) : nlohmann::json("text " + std::to_string(i)), texts[i]);
  }
  std::ofstream(b->s.path("texts.jsonl"), std::ios::binary) << records;
  std::vector<std::string> args = with({"-f", "tsv", "-j", "3"});
  args.insert(args.end(), files.begin(), files.end());
  const auto from_files = rank(args, b->s.dir);
  ASSERT_EQ(from_files.code, 0) << from_files.err;

  for (const std::string& source : {std::string("texts.jsonl"), std::string("-")}) {
    const auto r = rank(with({"-f", "tsv", "-j", "3", "--jsonl", source}), b->s.dir, source == "-" ? records : "");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, from_files.err);  // the empty text's tie, said alike
    EXPECT_EQ(without_names(r.out), without_names(from_files.out));
    // The names are the ids: strings as they are, numbers as JSON writes them.
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1, 7), "text 0\t");
    EXPECT_NE(r.out.find("\n1\tgpl\t"), std::string::npos) << r.out;
  }
}

TEST_F(rank_jsonl, a_line_that_is_not_a_text_fails_in_its_place_and_the_others_go_on) {
  const std::string input = record("a", "the harbour") + "\n" +  // an empty line is skipped
                            "{\"id\": \"b\", \"text\": 3}\n" + "not json\n" + "{\"text\": \"no id\"}\n" +
                            "{\"id\": {\"x\": 1}, \"text\": \"t\"}\n" + record("z", "the end");
  const auto r = rank(with({"-f", "json", "--jsonl", "-"}), b->s.dir, input);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "nerith-rank: cannot read the text [<stdin>:3]: not a JSON record with a \"text\" string\n"
            "nerith-rank: cannot read the text [<stdin>:4]: not a JSON record with a \"text\" string\n"
            "nerith-rank: cannot read the text [<stdin>:6]: the record's \"id\" is not a string or a number\n");
  std::vector<std::string> names;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) names.push_back(nlohmann::json::parse(l)["text"]);
  const std::vector<std::string> expected = {"a", "line 5", "z"};
  ASSERT_EQ(names.size(), expected.size() * b->names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], expected[i / b->names.size()]);

  const auto strict = rank(with({"-f", "json", "--strict", "--jsonl", "-"}), b->s.dir, input);
  EXPECT_EQ(strict.code, 1);
  EXPECT_EQ(strict.err, "nerith-rank: cannot read the text [<stdin>:3]: not a JSON record with a \"text\" string\n");
  EXPECT_EQ(std::count(strict.out.begin(), strict.out.end(), '\n'), static_cast<long>(b->names.size()));
}

TEST_F(rank_jsonl, records_that_cannot_be_read_are_said) {
  const auto r = rank(with({"--jsonl", "missing.jsonl"}), b->s.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nerith-rank: cannot open the records of texts missing.jsonl: No such file or directory\n");
  const auto dir = rank(with({"-f", "json", "--jsonl", "."}), b->s.dir);
  EXPECT_EQ(dir.code, 1);
  EXPECT_EQ(dir.err, "nerith-rank: cannot read the records of texts .: Is a directory\n");
}

// Waits for bytes on fd until the output so far holds want; false at the
// end of the output. The deadline only keeps a broken build from hanging.
bool read_until(int fd, std::string& out, const std::string& want) {
  char buf[4096];
  while (out.find(want) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 120000) <= 0) return false;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

TEST_F(rank_jsonl, each_texts_rows_come_while_the_pipe_stays_open) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  std::vector<std::string> args = with({"-f", "json", "-q", "--jsonl", "-"});
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    if (chdir(b->s.dir.c_str()) != 0) _exit(127);
    std::vector<char*> argv = {const_cast<char*>(NERITH_RANK_BIN)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(NERITH_RANK_BIN, argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  signal(SIGPIPE, SIG_IGN);
  std::string got;
  for (const std::string id : {"first", "second"}) {
    const std::string r = record(id, "ships in the harbour");
    ASSERT_EQ(write(in[1], r.data(), r.size()), static_cast<ssize_t>(r.size()));
    // Every base's row of this text, before the next record is even written.
    const std::string last = "{\"text\":\"" + id + "\",\"base\":\"" + b->names.back() + "\"";
    ASSERT_TRUE(read_until(out[0], got, last)) << got;
  }
  close(in[1]);
  read_until(out[0], got, "never");
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), static_cast<long>(2 * b->names.size()));
}

}  // namespace
