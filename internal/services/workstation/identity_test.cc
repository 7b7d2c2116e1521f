/*
 * Checks how a workstation id is derived from a seed file and an identity string, how the seed
 * file is created or refused, and how the identity string is picked from a list of files. The
 * tests work in temporary directories of their own, so no seed passes from one to another. Ids and
 * errors are mostly compared as plain text through one helper. The last test forks two processes
 * and holds them at the same point with pipes, to show that both end up with the one stored seed.
 */
#include "internal/services/workstation/identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/apptest/test_support.h"

namespace kalvento::workstation {
namespace {

namespace fs = std::filesystem;
namespace apptest = ::kalvento::app::apptest;

// 64 hexadecimal digits without a newline. The damaged-seed cases make their 63 and 65 byte files
// from it.
constexpr std::string_view kSeed =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next call reads it. An existing file is overwritten.
void Write(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Folds success and failure into one string, so either can be compared in a single check. A test
// that needs a success must therefore look at the text, for example for the "client-" prefix.
std::string IDOf(const std::string& dir, std::string_view os_identity) {
  auto id = RuntimeWorkstationID(dir, os_identity);
  return id ? id->String() : id.error().Message();
}

TEST(WorkstationIdentityTest, TheIdentityFollowsSeedAndSystemIdentityOnly) {
  apptest::TempDir a, b;
  Write(a.Join("workstation.identity"), kSeed);
  Write(b.Join("workstation.identity"), kSeed);
  // Pinned: a new label or digest input would move every workstation to a
  // new station.
  const std::string id = IDOf(a.path(), "4c4c4544-0042-3610-8052-b4c04f4e3132");
  EXPECT_EQ(id, "client-b9b78a44ced2534ef52af1ece27aba66");
  // 7 characters of "client-" and 32 hexadecimal digits.
  EXPECT_EQ(id.size(), 39u);
  EXPECT_EQ(IDOf(b.path(), "4c4c4544-0042-3610-8052-b4c04f4e3132"), id) << "same seed elsewhere";
  // Only the last digit of the system identity differs.
  EXPECT_NE(IDOf(a.path(), "4c4c4544-0042-3610-8052-b4c04f4e3133"), id);
  // The identity is hashed as the system gave it.
  EXPECT_NE(IDOf(a.path(), " 4c4c4544-0042-3610-8052-b4c04f4e3132"), id);
  // Still a well-formed seed, as 'a' is a hexadecimal digit, so the id changes through the seed's
  // value and not through an error.
  Write(b.Join("workstation.identity"), std::string(64, 'a'));
  EXPECT_NE(IDOf(b.path(), "4c4c4544-0042-3610-8052-b4c04f4e3132"), id) << "another seed";
}

TEST(WorkstationIdentityTest, AMissingSeedIsMadeOnceAndKept) {
  apptest::TempDir dir;
  const std::string seed = dir.Join("workstation.identity");
  // The directory is empty here, so this call has to make the seed.
  const std::string first = IDOf(dir.path(), "machine");
  ASSERT_TRUE(first.starts_with("client-")) << first;
  const std::string written = apptest::Slurp(seed);
  EXPECT_EQ(written.size(), 64u);
  EXPECT_EQ(written.find_first_not_of("0123456789abcdef"), std::string::npos) << written;
  EXPECT_EQ(apptest::ModeOf(seed) & 0777, static_cast<mode_t>(0600));
  // A second call must read the stored seed; making another would change both the id and the file.
  EXPECT_EQ(IDOf(dir.path(), "machine"), first);
  EXPECT_EQ(apptest::Slurp(seed), written);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"workstation.identity"}) << "no temporary file left";
}

TEST(WorkstationIdentityTest, ADamagedSeedStopsTheStartAndStays) {
  const std::string kFile =
      "workstation: invalid local identity file; restore the original file instead of "
      "registering a new station";
  // make puts the faulty entry at the seed path; want is the whole error text.
  struct Case {
    const char* name;
    std::function<void(const std::string& seed, const std::string& dir)> make;
    std::string want;
  };
  // The 65 byte case is the good seed plus a newline, so a trailing newline is not forgiven. A
  // link is refused even when its target is a good seed. The 'g' case has the right length, so it
  // gets past the file check and fails on its digits, with a message of its own.
  const Case cases[] = {
      {"65 bytes",
       [](const std::string& s, const std::string&) { Write(s, std::string(kSeed) + "\n"); },
       kFile},
      {"63 bytes", [](const std::string& s, const std::string&) { Write(s, kSeed.substr(1)); },
       kFile},
      {"a link to a good seed",
       [](const std::string& s, const std::string& dir) {
         Write(dir + "/elsewhere", kSeed);
         fs::create_symlink(dir + "/elsewhere", s);
       },
       kFile},
      {"a dangling link",
       [](const std::string& s, const std::string& dir) {
         fs::create_symlink(dir + "/nowhere", s);
       },
       kFile},
      {"a directory", [](const std::string& s, const std::string&) { fs::create_directory(s); },
       kFile},
      {"a pipe", [](const std::string& s, const std::string&) { ::mkfifo(s.c_str(), 0600); },
       kFile},
      {"not hexadecimal",
       [](const std::string& s, const std::string&) { Write(s, std::string(64, 'g')); },
       "workstation: invalid local identity seed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::TempDir dir;
    const std::string seed = dir.Join("workstation.identity");
    c.make(seed, dir.path());
    struct stat before {};
    // lstat looks at the entry itself; stat would follow the links and fail on the dangling one.
    ASSERT_EQ(::lstat(seed.c_str(), &before), 0);
    EXPECT_EQ(IDOf(dir.path(), "machine"), c.want);
    struct stat after {};
    ASSERT_EQ(::lstat(seed.c_str(), &after), 0);
    // The same inode before and after shows that no new file was put in its place.
    EXPECT_EQ(after.st_ino, before.st_ino) << "never replaced";
  }
}

TEST(WorkstationIdentityTest, ABlankSystemIdentityMakesNoSeed) {
  apptest::TempDir dir;
  // White space alone counts as no identity, and this is found before a seed is written.
  EXPECT_EQ(IDOf(dir.path(), " \n\t"), "workstation: OS installation identity is unavailable");
  EXPECT_FALSE(fs::exists(dir.Join("workstation.identity")));
}

TEST(WorkstationIdentityTest, TheSystemIdentityIsTheFirstFileWithALine) {
  // nullopt leaves the file out; an empty string creates it with no bytes.
  struct Case {
    const char* name;
    std::optional<std::string> first, second;
    std::string want;
  };
  const std::string kNone = "workstation: the system did not report its installation identity";
  // In the first case the first line is " 0f1e2d\t", which trims to "0f1e2d"; "rest" is ignored.
  // With "\nabc\n" the first line is empty, and "abc" on the second is not considered.
  const Case cases[] = {
      {"first file, first line trimmed", " 0f1e2d\t\nrest\n", "other\n", "0f1e2d"},
      {"first missing", std::nullopt, "abc\n", "abc"},
      {"first empty", "", "abc", "abc"},
      {"first blank", " \n", "abc", "abc"},
      {"a blank first line is no identity", "\nabc\n", std::nullopt, kNone},
      {"both missing", std::nullopt, std::nullopt, kNone},
      {"both empty", "", "", kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::TempDir dir;
    const std::vector<std::string> files = {dir.Join("etc-machine-id"),
                                            dir.Join("dbus-machine-id")};
    if (c.first) Write(files[0], *c.first);
    if (c.second) Write(files[1], *c.second);
    auto id = InstallationIDFrom(files);
    EXPECT_EQ(id ? *id : id.error().Message(), c.want);
  }
  // Something unreadable in the first place is a failure, not a fallback.
  apptest::TempDir dir;
  // The second file holds a usable line, so an answer of "abc" would mean the read error had been
  // passed over.
  fs::create_directory(dir.Join("a"));
  Write(dir.Join("b"), "abc");
  auto unreadable = InstallationIDFrom(std::vector<std::string>{dir.Join("a"), dir.Join("b")});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().Message(), "read " + dir.Join("a") + ": Is a directory");
}

// Waits up to a minute for one byte; false when none came.
bool ReadByte(int fd) {
  // When the last write end of the pipe is closed, poll returns at once and read gives 0 bytes, so
  // dead writers yield false without the full wait.
  pollfd p{fd, POLLIN, 0};
  char b = 0;
  return ::poll(&p, 1, 60000) == 1 && ::read(fd, &b, 1) == 1;
}

// ready carries a byte from each child to the parent, go a byte back to each child, and out the 64
// bytes each child read from the seed file.
TEST(WorkstationSeedTest, TwoProcessesStartingAtOnceShareOneSeed) {
  apptest::TempDir dir;
  const std::string seed = dir.Join("workstation.identity");
  int ready[2], go[2], out[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(out), 0);
  pid_t children[2] = {-1, -1};
  for (pid_t& child : children) {
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Both have found no seed and written their own before either links.
      auto made = EnsureWorkstationSeed(seed, [&] {
        // The hook stops the child here until the parent has heard from both. Exit codes tell the
        // steps apart: 2 the seed call, 3 and 4 the hook's pipes, 5 reading or passing on the
        // seed. _exit keeps the child from running the test program's own exit handlers.
        if (::write(ready[1], "r", 1) != 1) ::_exit(3);
        char b = 0;
        if (::read(go[0], &b, 1) != 1) ::_exit(4);
      });
      if (!made) ::_exit(2);
      const std::string got = apptest::Slurp(seed);
      ::_exit(got.size() == 64 && ::write(out[1], got.data(), 64) == 64 ? 0 : 5);
    }
  }
  ::close(ready[1]);
  ::close(out[1]);
  const bool both_ready = ReadByte(ready[0]) && ReadByte(ready[0]);
  EXPECT_TRUE(both_ready);
  if (!both_ready) {
    // A child that never got to the hook could otherwise keep waitpid below blocked.
    for (pid_t child : children) ::kill(child, SIGKILL);
  }
  // One byte for each child. The parent still holds go[0], so this write raises no SIGPIPE even
  // when the children are dead.
  ASSERT_EQ(::write(go[1], "gg", 2), 2);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::string seen(128, '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked for; 0 means both children have closed their ends.
  while (got < seen.size()) {
    const ssize_t n = ::read(out[0], seen.data() + got, seen.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  for (int fd : {ready[0], go[0], go[1], out[0]}) ::close(fd);
  ASSERT_EQ(got, 128u);
  const std::string stored = apptest::Slurp(seed);
  // The order in which the children wrote does not matter, as both halves must equal the stored
  // file.
  EXPECT_EQ(seen.substr(0, 64), stored);
  EXPECT_EQ(seen.substr(64), stored);
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    ++entries;
    EXPECT_EQ(entry.path().filename(), "workstation.identity");
  }
  EXPECT_EQ(entries, 1u) << "both temporary files removed";
}

}  // namespace
}  // namespace kalvento::workstation
