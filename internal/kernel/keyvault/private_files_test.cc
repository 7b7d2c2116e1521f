/*
 * Exercises the private file operations against a real file system, building modes, owners, links
 * and pipes that must be accepted or refused with a particular error. Tables pair an arranged path
 * with the expected error, where a default errs::Error stands for success. Tests that create or
 * replace files also check that the old content survives a refusal and that no temporary name is
 * left behind. Two tests use child processes, one to race two creators and one to act as a
 * different user. Cases that give a path to another user depend on chown succeeding.
 */
#include "internal/kernel/keyvault/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/keyvault_test_support.h"

namespace kalvento::keyvault {
namespace {

using fixtures::CountPrefixed;
using fixtures::Mode;
using fixtures::ReadFile;
using fixtures::TempDir;
using fixtures::WriteFile;

// Must match the prefix TempName uses in pathguard.cc; otherwise the leftover checks would count
// nothing and pass regardless.
constexpr std::string_view kTempPrefix = ".protected-key-";

// A private directory "d" inside a fresh temporary directory.
struct PrivateDir {
  TempDir root;
  std::string dir = root / "d";
  // The mode has to be 0700, because the last level of a chain may carry no group or other bits.
  PrivateDir() { ::mkdir(dir.c_str(), 0700); }
  std::string operator/(std::string_view name) const { return dir + "/" + std::string(name); }
};

// Folds success into a default errs::Error, so a table can compare accepted and refused paths with
// one expectation.
errs::Error ReadError(const std::string& path, std::int64_t max = 64) {
  auto got = ReadCiphertext(path, max);
  return got ? errs::Error() : got.error();
}

TEST(PrivateDirectory, ChecksEveryLevelOfTheChain) {
  TempDir t;
  // Created level by level with mode 0700.
  ASSERT_TRUE(EnsurePrivateDirectory(t / "a/b/c").has_value());
  EXPECT_EQ(Mode(t / "a"), 0700u);
  EXPECT_EQ(Mode(t / "a/b/c"), 0700u);
  // The second call meets an existing chain and a trailing slash, and must accept both.
  EXPECT_TRUE(EnsurePrivateDirectory(t / "a/b/c/").has_value());

  struct Case {
    const char* name;
    // Runs just before its own check, so the rows share one directory tree and may use what
    // earlier steps created, such as "a/b" behind the link.
    std::function<void()> arrange;
    std::string dir;
    errs::Error want;
  };
  // Ancestor rows name a child that does not exist yet: the walk must stop at the bad level before
  // creating anything below it. The first row uses 0750, which an ancestor may have but the
  // directory itself may not. Where the exact mode matters, chmod follows mkdir because the umask
  // can take bits away from the mode given to mkdir.
  const Case cases[] = {
      {"group-readable target is refused and left alone",
       [&] {
         ::mkdir((t / "g").c_str(), 0700);
         ::chmod((t / "g").c_str(), 0750);
       },
       t / "g", kErrStorageUnavailable},
      {"a link on the way", [&] { ::symlink((t / "a").c_str(), (t / "link").c_str()); },
       t / "link/b", kErrStorageUnavailable},
      {"an ancestor owned by another user",
       [&] {
         ::mkdir((t / "foreign").c_str(), 0755);
         ::chown((t / "foreign").c_str(), fixtures::kNobody, fixtures::kNobody);
       },
       t / "foreign/mine", kErrStorageUnavailable},
      {"a world-writable ancestor without sticky bit",
       [&] {
         ::mkdir((t / "open").c_str(), 0777);
         ::chmod((t / "open").c_str(), 0777);
       },
       t / "open/mine", kErrStorageUnavailable},
      {"a target owned by another user",
       [&] {
         ::mkdir((t / "theirs").c_str(), 0700);
         ::chown((t / "theirs").c_str(), fixtures::kNobody, fixtures::kNobody);
       },
       t / "theirs", kErrStorageUnavailable},
      {"a file where a directory belongs", [&] { WriteFile(t / "file", "x"); }, t / "file/d",
       kErrStorageUnavailable},
      {"not a local path", [] {}, "relative/dir", kErrStorageUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto got = EnsurePrivateDirectory(c.dir);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want);
  }
  // A refused directory keeps its mode: the check must not repair it by tightening 0750 to 0700.
  EXPECT_EQ(Mode(t / "g"), 0750u);

  // A sticky world-writable ancestor is accepted.
  ::mkdir((t / "shared").c_str(), 0777);
  ::chmod((t / "shared").c_str(), 01777);
  EXPECT_TRUE(EnsurePrivateDirectory(t / "shared/mine").has_value());
}

TEST(PrivateFile, RefusesWhatIsNotAPrivateFile) {
  PrivateDir d;
  WriteFile(d / "good", "content");
  WriteFile(d / "grouped", "content", 0640);
  WriteFile(d / "foreign", "content");
  // Asserted because a failed chown would leave the file with its creator, and the "foreign" row
  // would then test an acceptable file.
  ASSERT_EQ(::chown((d / "foreign").c_str(), fixtures::kNobody, fixtures::kNobody), 0);
  ::symlink((d / "good").c_str(), (d / "link").c_str());
  ::mkdir((d / "dir").c_str(), 0700);
  ::mkfifo((d / "pipe").c_str(), 0600);

  struct Case {
    const char* name;
    std::string path;
    errs::Error want;  // absent: accepted
  };
  // The expected error shows which check refuses. The wrong kind of file is caught by the lstat
  // and gives kErrKeyInvalid, even for a link to a good file. Wrong owner or mode is found on the
  // opened handle and gives kErrStorageUnavailable. A missing directory counts as a missing key,
  // since reading does not create levels.
  const Case cases[] = {
      {"private file", d / "good", errs::Error()},
      {"missing file", d / "absent", kErrKeyMissing},
      {"missing directory", d / "absent/file", kErrKeyMissing},
      {"link", d / "link", kErrKeyInvalid},
      {"directory", d / "dir", kErrKeyInvalid},
      {"pipe", d / "pipe", kErrKeyInvalid},
      {"mode 0640", d / "grouped", kErrStorageUnavailable},
      {"owned by someone else", d / "foreign", kErrStorageUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto valid = ValidatePrivateFile(c.path);
    EXPECT_EQ(valid ? errs::Error() : valid.error(), c.want);
    // Reading comes before the replacement below, which may change the content of the accepted
    // file.
    EXPECT_EQ(ReadError(c.path), c.want);
    auto replaced = ReplaceCiphertextWith(c.path, "content", "next", 64, ReplacePrivateFile);
    // An accepted row has no error to compare, so only refusals are checked here.
    if (c.want) {
      EXPECT_EQ(replaced.error(), c.want);
    }
  }
}

TEST(ReadCiphertext, HoldsToTheBound) {
  PrivateDir d;
  WriteFile(d / "empty", "");
  WriteFile(d / "eight", "12345678");
  EXPECT_EQ(ReadError(d / "empty"), kErrKeyInvalid);
  // Eight bytes against a bound of 7 fail on the size, while the bounds 0 and kMaxCiphertextBound
  // + 1 are refused before the file is opened.
  EXPECT_EQ(ReadError(d / "eight", 7), kErrKeyInvalid);
  EXPECT_EQ(ReadError(d / "eight", 0), kErrKeyInvalid);
  EXPECT_EQ(ReadError(d / "eight", kMaxCiphertextBound + 1), kErrKeyInvalid);
  auto whole = ReadCiphertext(d / "eight", 8);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->view(), "12345678");
  // The largest bound must work on a small file, which shows that memory use follows the content
  // and not the bound.
  EXPECT_TRUE(ReadCiphertext(d / "eight", kMaxCiphertextBound).has_value());
}

TEST(CreateCiphertext, CreatesOnceAndLeavesNoTemporaryFile) {
  PrivateDir d;
  // Empty content, 9 bytes against a bound of 8, and a bound of 0 are all refused before a path is
  // touched, so "f" must not exist afterwards.
  EXPECT_EQ(CreateCiphertext(d / "f", "", 8).error(), kErrKeyInvalid);
  EXPECT_EQ(CreateCiphertext(d / "f", "123456789", 8).error(), kErrKeyInvalid);
  EXPECT_EQ(CreateCiphertext(d / "f", "x", 0).error(), kErrKeyInvalid);
  EXPECT_FALSE(std::filesystem::exists(d / "f"));

  ASSERT_TRUE(CreateCiphertext(d / "f", "first", 8).has_value());
  EXPECT_EQ(ReadFile(d / "f"), "first");
  EXPECT_EQ(Mode(d / "f"), 0600u);
  // A count of 2 would mean the temporary name still refers to the file, which would also block a
  // later replacement.
  EXPECT_EQ(std::filesystem::hard_link_count(d / "f"), 1u);
  EXPECT_EQ(CreateCiphertext(d / "f", "second", 8).error(), kErrKeyExists);
  EXPECT_EQ(ReadFile(d / "f"), "first");

  // Missing levels are created as private directories.
  ASSERT_TRUE(CreateCiphertext(d / "x/y/f", "deep", 8).has_value());
  EXPECT_EQ(Mode(d / "x/y"), 0700u);

  // The empty file skips the size check that CreateCiphertextStream applies, but is published
  // under the same create-once rule.
  ASSERT_TRUE(CreateEmptyPrivateFile(d / "lock").has_value());
  EXPECT_EQ(ReadFile(d / "lock"), "");
  EXPECT_EQ(CreateEmptyPrivateFile(d / "lock").error(), kErrKeyExists);
  EXPECT_EQ(CountPrefixed(d.dir, kTempPrefix), 0);
}

TEST(CreateCiphertextStream, TakesWhatTheFunctionWrote) {
  PrivateDir d;
  // An empty std::function is refused up front; calling it would throw.
  EXPECT_EQ(CreateCiphertextStream(d / "none", WriteFunc()).error(), kErrKeyInvalid);
  EXPECT_EQ(
      CreateCiphertextStream(d / "nothing", [](CiphertextWriter&) { return errs::Result<void>{}; })
          .error(),
      kErrKeyInvalid);
  // An error that is none of the sentinels, so the comparison proves that the writer's failure
  // comes back unchanged.
  const errs::Error own = errs::New("writer gave up");
  EXPECT_EQ(CreateCiphertextStream(d / "failed",
                                   [&](CiphertextWriter& w) -> errs::Result<void> {
                                     // Some bytes reach the temporary file before the failure, so
                                     // the test also covers removing a partly written one.
                                     KV_TRY(w.Write("partial"));
                                     return errs::Fail(own);
                                   })
                .error(),
            own);
  ASSERT_TRUE(CreateCiphertextStream(d / "stream", [](CiphertextWriter& w) -> errs::Result<void> {
                KV_TRY(w.Write("a"));
                return w.Write("bc");
              }).has_value());
  // Two writes must arrive joined and in order.
  EXPECT_EQ(ReadFile(d / "stream"), "abc");
  EXPECT_FALSE(std::filesystem::exists(d / "nothing"));
  EXPECT_FALSE(std::filesystem::exists(d / "failed"));
  EXPECT_EQ(CountPrefixed(d.dir, kTempPrefix), 0);
}

TEST(ReplaceCiphertextWith, ReplacesOnlyTheExpectedContent) {
  PrivateDir d;
  ASSERT_TRUE(CreateCiphertext(d / "f", "old", 16).has_value());

  EXPECT_EQ(ReplaceCiphertextWith(d / "f", "other", "new", 16, ReplacePrivateFile).error(),
            kErrReadbackMismatch);
  // 17 bytes against a bound of 16: the replacement is held to the same limit as the expected
  // content.
  EXPECT_EQ(
      ReplaceCiphertextWith(d / "f", "old", std::string(17, 'n'), 16, ReplacePrivateFile).error(),
      kErrKeyInvalid);
  EXPECT_EQ(ReplaceCiphertextWith(d / "f", "", "new", 16, ReplacePrivateFile).error(),
            kErrKeyInvalid);
  // A missing step gives kErrStorageUnavailable, unlike the missing write function of
  // CreateCiphertextStream, which gives kErrKeyInvalid.
  EXPECT_EQ(ReplaceCiphertextWith(d / "f", "old", "new", 16, ReplaceStep()).error(),
            kErrStorageUnavailable);
  const errs::Error refused = errs::New("step refused");
  EXPECT_EQ(
      ReplaceCiphertextWith(d / "f", "old", "new", 16,
                            [&](const std::string&, const std::string&) -> errs::Result<void> {
                              return errs::Fail(refused);
                            })
          .error(),
      refused);
  // One check covers all the refusals above, since none of them may have changed the file.
  EXPECT_EQ(ReadFile(d / "f"), "old");

  // The content changing between writing and replacing stops the step.
  bool stepped = false;
  ASSERT_TRUE(ReplaceCiphertextWith(d / "f", "old", "new", 16,
                                    [&](const std::string& temp, const std::string& final_path) {
                                      stepped = true;
                                      // When the step runs, the temporary file must already hold
                                      // the complete new content.
                                      EXPECT_EQ(ReadFile(temp), "new");
                                      EXPECT_EQ(final_path, d / "f");
                                      return ReplacePrivateFile(temp, final_path);
                                    })
                  .has_value());
  EXPECT_TRUE(stepped);
  EXPECT_EQ(ReadFile(d / "f"), "new");
  EXPECT_EQ(Mode(d / "f"), 0600u);

  // Renaming over one of two links would leave the old content reachable through the other, so a
  // file with a second link must be refused.
  ASSERT_EQ(::link((d / "f").c_str(), (d / "second").c_str()), 0);
  EXPECT_EQ(ReplaceCiphertextWith(d / "f", "new", "newer", 16, ReplacePrivateFile).error(),
            kErrKeyInvalid);
  EXPECT_EQ(ReadFile(d / "f"), "new");
  EXPECT_EQ(CountPrefixed(d.dir, kTempPrefix), 0);
}

TEST(ValidateVaultContents, WantsAnEmptyPrivateDirectory) {
  PrivateDir d;
  EXPECT_TRUE(ValidateVaultContents(d.dir, "server").has_value());
  // An unaccepted role is refused even though the directory itself is fine.
  EXPECT_EQ(ValidateVaultContents(d.dir, "admin").error(), kErrStorageUnavailable);
  EXPECT_EQ(ValidateVaultContents(d / "absent", "server").error(), kErrKeyMissing);
  ASSERT_TRUE(CreateCiphertext(d / "key", "k", 8).has_value());
  // "desktop" is an accepted role, so this error comes from the entry "key" and not from the role
  // check.
  EXPECT_EQ(ValidateVaultContents(d.dir, "desktop").error(), kErrKeyInvalid);
}

// Each child waits for a byte on its own pipe and reports through its exit code: 0 for created, 1
// for kErrKeyExists, 2 for another error and 9 when no byte came.
TEST(CreateCiphertext, OfTwoRacingProcessesExactlyOneWins) {
  for (int round = 0; round < 5; ++round) {
    PrivateDir d;
    const std::string target = d / "race";
    int fds[2][2];
    pid_t pids[2];
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(::pipe(fds[i]), 0);
      pids[i] = ::fork();
      ASSERT_GE(pids[i], 0);
      if (pids[i] == 0) {
        char go = 0;
        // _exit skips destructors and exit handlers, so a child cannot remove the directory the
        // parent still uses.
        if (::read(fds[i][0], &go, 1) != 1) ::_exit(9);
        auto made = CreateCiphertext(target, i == 0 ? "zero" : "one", 8);
        ::_exit(made ? 0 : errs::Is(made.error(), kErrKeyExists) ? 1 : 2);
      }
    }
    // Sent only once both children exist, so that their attempts overlap as far as possible.
    for (auto& fd : fds) ASSERT_EQ(::write(fd[1], "g", 1), 1);
    int wins = 0;
    int exists = 0;
    for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // Rules out death by a signal, for which WEXITSTATUS has no meaning.
      ASSERT_TRUE(WIFEXITED(status));
      wins += WEXITSTATUS(status) == 0;
      exists += WEXITSTATUS(status) == 1;
    }
    for (auto& fd : fds) {
      ::close(fd[0]);
      ::close(fd[1]);
    }
    EXPECT_EQ(wins, 1);
    // With one win, this shows the loser got kErrKeyExists and no other failure.
    EXPECT_EQ(exists, 1);
    const std::string content = ReadFile(target);
    // The loser must neither overwrite the winner's content nor mix its own into it.
    EXPECT_TRUE(content == "zero" || content == "one") << content;
    EXPECT_EQ(CountPrefixed(d.dir, kTempPrefix), 0);
  }
}

TEST(PrivateFile, BelongsToTheEffectiveUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir t;
  // Every directory on the way is opened for reading, so others may read it.
  ::chmod(t.path().c_str(), 0755);
  // Run as root, this also creates "root" with mode 0700, which the other user is refused below.
  ASSERT_TRUE(CreateCiphertext(t / "root/f", "root's", 16).has_value());
  ::mkdir((t / "shared").c_str(), 0777);
  ::chmod((t / "shared").c_str(), 01777);

  const std::string got = fixtures::InChild(true, [&] {
    std::string out;
    // Turns each result into a word, so the child can hand back all four outcomes as one string.
    const auto word = [](const errs::Result<void>& r) {
      return r ? std::string("ok") : r.error() == kErrStorageUnavailable ? "unavailable" : "other";
    };
    // Root's private directory is not this user's.
    out += word(EnsurePrivateDirectory(t / "root")) + " ";
    out += word(ValidatePrivateFile(t / "root/f")) + " ";
    // Its own directory under the sticky shared one works.
    out += word(CreateCiphertext(t / "shared/mine/f", "nobody's", 16)) + " ";
    out += word(ValidatePrivateFile(t / "shared/mine/f"));
    return out;
  });
  // Root as owner would pass the ancestor rule, but mode 0700 keeps the other user from opening
  // "root", so the first two calls fail. Under "shared" the sticky bit makes the world-writable
  // level acceptable, and "mine" belongs to the caller.
  EXPECT_EQ(got, "unavailable unavailable ok ok");
  // Root, in turn, refuses nobody's file as not its own.
  EXPECT_EQ(ValidatePrivateFile(t / "shared/mine/f").error(), kErrStorageUnavailable);
}

}  // namespace
}  // namespace kalvento::keyvault
