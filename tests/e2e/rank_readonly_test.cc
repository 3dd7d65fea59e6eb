// nerith-rank never changes a base: it ranks against bases in a directory
// nobody may write, as a user who owns none of it, and afterwards every
// byte and every modification time is as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/rankcase.h"
#include "support/killrun.h"
#include "support/run.h"

namespace {

using namespace rankcase;

// The bases copied into a directory of their own, then made read-only, dir
// and files alike; writable again at the end so the scratch can go.
struct readonly_bases {
  bases b;
  scratch s;
  std::string dir = s.path("ro");
  readonly_bases() {
    std::filesystem::create_directory(dir);
    for (const auto& n : b.names) copybase(b.s.dir, dir, n);
    for (const auto& e : std::filesystem::directory_iterator(dir)) chmod(e.path().c_str(), 0444);
    chmod(dir.c_str(), 0555);
    chmod(s.dir.c_str(), 0755);  // another user must reach it
  }
  ~readonly_bases() {
    chmod(dir.c_str(), 0755);
    for (const auto& e : std::filesystem::directory_iterator(dir)) chmod(e.path().c_str(), 0644);
  }
};

// A text anyone may read.
std::string sometext(const scratch& s) {
  const std::string p = s.path("text.txt");
  testsupport::writefile(p, "The harbour and the license, with words new to every base: qqzx\n");
  chmod(p.c_str(), 0644);
  return p;
}

std::vector<std::string> rankargs(const readonly_bases& ro, const std::string& text) {
  std::vector<std::string> args = ro.b.args();
  args.push_back(text);
  return args;
}

TEST(rank_readonly, ranks_bases_in_a_read_only_directory_and_leaves_them_as_they_were) {
  readonly_bases ro;
  const auto before = state(ro.dir);
  const std::string text = sometext(ro.s);
  const result r = rank(rankargs(ro, text), ro.dir);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(tsv(r.out).size(), 1 + ro.b.names.size());
  EXPECT_TRUE(state(ro.dir) == before) << "a base changed";
  // The same figures as on the writable originals.
  EXPECT_EQ(rank(rankargs(ro, text), ro.b.s.dir).out, r.out);
}

// Whether the user may execute prog: a build tree in a private directory
// keeps it from anyone else, and then there is nothing to test.
bool runnableby(uid_t uid, gid_t gid, const char* prog) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    _exit(access(prog, X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(rank_readonly, ranks_as_another_user_who_owns_nothing_of_it) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run a test as another user";
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  if (!runnableby(nobody->pw_uid, nobody->pw_gid, NERITH_RANK_BIN))
    GTEST_SKIP() << "the build tree lies where user nobody cannot reach the program";
  readonly_bases ro;
  const auto before = state(ro.dir);
  const std::string text = sometext(ro.s);
  const std::string mine = ro.s.path("mine.txt");  // a text that user may not read
  testsupport::writefile(mine, "private\n");
  chmod(mine.c_str(), 0600);

  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  std::vector<std::string> args = rankargs(ro, text);
  args.push_back(mine);
  result r;
  {
    testsupport::runas as_nobody(NERITH_RANK_BIN, [uid, gid] {
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(125);
    });
    r = testsupport::run(args, ro.dir);
  }
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.err, "nerith-rank: cannot read the text [" + mine + "]: Permission denied\n");
  EXPECT_EQ(tsv(r.out).size(), 1 + ro.b.names.size());
  EXPECT_TRUE(state(ro.dir) == before) << "a base changed";
}

TEST(rank_readonly, runs_beside_another_reader_without_waiting) {
  // A reader's lock is shared: a rank run goes on while another holds one.
  readonly_bases ro;
  int fd = open((ro.dir + "/gpl.msf").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_SH | LOCK_NB), 0);
  testsupport::runas with(NERITH_RANK_BIN);
  testsupport::child c;
  c.start(rankargs(ro, sometext(ro.s)), ro.dir, "");
  // It ends while the lock is held; should it wait instead, the lock goes so
  // the test ends too, and fails.
  while (c.step(-1))
    if (c.r.err.find("Waiting") != std::string::npos && fd >= 0) {
      close(fd);
      fd = -1;
    }
  const bool held_to_the_end = fd >= 0;
  if (fd >= 0) close(fd);
  const auto& r = c.finish();
  EXPECT_TRUE(held_to_the_end) << "waited for another reader";
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace

namespace {

// The rank models nerith-rank keeps beside the bases (NAME.rank) are checked
// against the bases at every run: after A, S, D or N on a base, the next
// run's rows are those of a run that reads and writes no model.
TEST(rank_readonly, a_rank_model_beside_a_base_is_used_only_while_the_base_is_as_it_was) {
  bases b;
  const std::string text = sometext(b.s);
  std::vector<std::string> args = b.args();
  args.push_back(text);
  std::vector<std::string> without = {"--no-model-file"};
  without.insert(without.end(), args.begin(), args.end());
  const auto models = [&] {
    size_t n = 0;
    for (const auto& name : b.names) n += std::filesystem::exists(b.s.path(name + ".rank"));
    return n;
  };
  const result none = rank(without, b.s.dir);
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(models(), 0u);
  EXPECT_EQ(rank(args, b.s.dir).out, none.out);
  EXPECT_EQ(models(), b.names.size());
  EXPECT_EQ(rank(args, b.s.dir).out, none.out);
  const std::vector<std::vector<std::string>> changes = {
      {"A", "gpl", std::string(NERITH_EXAMPLES) + "/orchard.txt"}, {"S", "apache"}, {"D", "prose", "5"}, {"N", "thin"}};
  for (const auto& c : changes) {
    SCOPED_TRACE(c[0]);
    nerith(c, b.s.dir, c[0] == "N" ? "thin\n\n\n\n" : "n\n");
    const result fresh = rank(without, b.s.dir);
    EXPECT_EQ(rank(args, b.s.dir).out, fresh.out);
    EXPECT_NE(fresh.out, none.out);
  }
}

}  // namespace
