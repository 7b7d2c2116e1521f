/*
 * Runs Apply on real directories under a temporary root and compares the resulting mode, group and
 * exact error text. SetUp gives each test its own root and TearDown removes it. The last test
 * needs a process without rights, so under root it forks a child, drops the rights there and
 * carries the messages back through a pipe.
 */
#include "internal/kernel/install/install.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kalvento::install {
namespace {

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real directory name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-install-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Other accounts may look inside, so that a child without rights reaches
    // the directories it is refused to change.
    ::chmod(root_.c_str(), 0755);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  static mode_t Mode(const std::string& path) {
    struct stat st {};
    // EXPECT, not ASSERT: a fatal assertion can only be used in a function that returns void.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask keeps the set-id and sticky bits beside the nine permission bits, so 02770 can be
    // compared whole.
    return st.st_mode & 07777;
  }
  static gid_t Group(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_gid;
  }
  // The name of a group this process may hand its own directories to.
  static std::string OwnGroup() {
    const group* g = ::getgrgid(::getegid());
    // A group id without a name gives "", which the calling test refuses; Apply would otherwise
    // skip the group step.
    return g != nullptr ? g->gr_name : "";
  }

  std::string root_;
};

TEST_F(InstallTest, CreatesMissingDirectoriesPrivately) {
  const std::string dir = root_ + "/a/b/data";
  // A fixed mask makes the result independent of the environment. It is restored before the first
  // assertion, because a failing ASSERT leaves the test at once.
  const mode_t old_mask = ::umask(022);
  auto applied = Apply(dir, "", 0, "linux");
  ::umask(old_mask);
  ASSERT_TRUE(applied.has_value()) << applied.error().Message();
  EXPECT_EQ(Mode(dir), 0700u);
  EXPECT_EQ(Mode(root_ + "/a"), 0700u);

  // An existing directory without group and mode is left as it is.
  ::chmod(dir.c_str(), 0751);
  ASSERT_TRUE(Apply(dir, "", 0, "linux").has_value());
  EXPECT_EQ(Mode(dir), 0751u);
}

TEST_F(InstallTest, AppliesGroupAndModeOnEveryCall) {
  const std::string dir = root_ + "/data";
  const std::string group = OwnGroup();
  ASSERT_FALSE(group.empty());
  // The second round meets an existing directory put back to 0700, so only a repeated mode step
  // can give 02770 again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto applied = Apply(dir, group, 02770, "linux");
    ASSERT_TRUE(applied.has_value()) << applied.error().Message();
    EXPECT_EQ(Mode(dir), 02770u);
    EXPECT_EQ(Group(dir), ::getegid());
    ::chmod(dir.c_str(), 0700);
  }
}

TEST_F(InstallTest, Refusals) {
  struct Case {
    std::string name;
    std::string dir;
    std::string group;
    std::string message;
  };
  const std::string file = root_ + "/file";
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before Apply sees it.
  std::ofstream(file) << "x";
  const Case cases[] = {
      {"blank directory", " \t", "", "install: no data directory given"},
      {"under a file", file + "/data", "",
       "install: cannot create " + file + "/data: mkdir " + file + ": Not a directory"},
      {"unknown group", root_ + "/data", "kalvento-no-such-group",
       "install: the group \"kalvento-no-such-group\" does not exist on this system.\n"
       "It is created by the installation package; on Linux:\n"
       "    sudo groupadd --system kalvento-no-such-group"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case asks for 02770, because the check after the loop takes the set-group-id bit as the
    // sign that the mode step ran.
    auto applied = Apply(c.dir, c.group, 02770, "linux");
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().Message(), c.message);
  }
  // The unknown group stopped the call before the mode step; the created
  // directory keeps its creation mode.
  EXPECT_EQ(Mode(root_ + "/data") & 02000, 0u);
}

// Changing the group of a directory one does not own needs rights. As root
// the refusal is shown by a child that gave its rights up.
TEST_F(InstallTest, GroupChangeWithoutRights) {
  const std::string dir = root_ + "/data";
  // Created before any rights are dropped, since the child could not write to a root it does not
  // own. Later calls find the directory in place, and chown is the step that is refused.
  ASSERT_TRUE(Apply(dir, "", 0755, "linux").has_value());
  const std::string group = "root";
  // Returns text instead of asserting, because a failure recorded in a forked child would not
  // reach the parent's test result.
  auto attempt = [&] {
    std::string out;
    for (std::string_view platform : {"linux", "windows"}) {
      auto applied = Apply(dir, group, 02770, platform);
      out += applied ? "ok" : applied.error().Message();
      out += '\n';
    }
    return out;
  };

  std::string got;
  if (::geteuid() != 0) {
    got = attempt();
  } else {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      // The order matters: once the user id is given up, the process may no longer change its
      // groups. _exit ends the child without running the fixture's TearDown, which belongs to the
      // parent.
      if (::setgroups(0, nullptr) != 0 ||
          ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
          ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0) {
        ::_exit(2);
      }
      const std::string text = attempt();
      const bool written =
          ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::_exit(written ? 0 : 3);
    }
    ::close(fds[1]);
    // read reports the end only when no write end is open, so the parent has closed its own first.
    // Reading before waitpid keeps the child from blocking on a full pipe.
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::string head = "install: cannot hand " + dir + " to the group \"root\": chown " + dir +
                           ": Operation not permitted\nThis step needs administrator rights:\n    ";
  // Both platform words give the same refusal and differ only in the command at the end.
  EXPECT_EQ(got, head + "sudo kalvento install-datadir\n" + head +
                     "start /wait \"\" kalvento.exe install-datadir\n");
  EXPECT_EQ(Mode(dir), 0755u);  // the mode step was not reached
}

}  // namespace
}  // namespace kalvento::install
