/*
 * Exercises the data directory against a real file system: creation, refusal, planted links,
 * missing rights and full or read-only disks. The permission test forks so that the child can give
 * up root without affecting the other tests, and the disk test mounts small file systems and is
 * skipped where mounting is not allowed. A last test covers the instance lock, again using a child
 * process as the second contender. Children report through their exit status, which the parent
 * collects with waitpid.
 */
#include "internal/kernel/datadir/data_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "internal/kernel/keyvault/keyvault_test_support.h"
#include "internal/platform/instancelock/instance_lock.h"

namespace kalvento::app::startup {
namespace {

using keyvault::fixtures::Mode;
using keyvault::fixtures::TempDir;

// A file system mounted for one test and unmounted after it; Skip() tells
// when this machine may not mount.
class ScopedMount {
 public:
  // A failed mount is recorded and not thrown; the reason is saved at once, while errno still
  // belongs to mount.
  ScopedMount(const std::string& target, const char* type, const char* source, unsigned long flags,
              const char* data)
      : target_(target) {
    if (::mount(source, target.c_str(), type, flags, data) != 0) {
      reason_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~ScopedMount() {
    // Unmounts only what this object mounted. MNT_DETACH takes the mount out of the tree even if
    // something still uses it.
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  bool ok() const { return mounted_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string target_;
  bool mounted_ = false;
  std::string reason_;
};

TEST(DataDirTest, CreatesASharedDirectoryAndLeavesNoProbe) {
  TempDir tmp;
  // Neither a nor b exists yet, so the parents have to be created too.
  const std::string dir = tmp / "a/b/data";
  ASSERT_TRUE(EnsureDataDir(dir));
  EXPECT_EQ(Mode(dir), static_cast<mode_t>(S_ISGID | 0770));
  EXPECT_FALSE(std::filesystem::exists(dir + "/.write-probe"));
  // An existing directory passes again.
  EXPECT_TRUE(EnsureDataDir(dir));
}

// A group member may plant a link in the shared directory where the probe
// used to be written; the probe must leave the link's target untouched.
TEST(DataDirTest, ProbeLeavesAPlantedLinkAndItsTargetAlone) {
  TempDir tmp;
  const std::string dir = tmp / "data";
  ASSERT_TRUE(EnsureDataDir(dir));
  const std::string victim = tmp / "victim";
  std::ofstream(victim) << "keep me";
  // The link has the fixed name ".write-probe" and points outside the directory; writing through
  // it would overwrite "keep me".
  ASSERT_EQ(::symlink(victim.c_str(), (dir + "/.write-probe").c_str()), 0);

  ASSERT_TRUE(EnsureDataDir(dir));
  std::ifstream in(victim);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "keep me");
  // The link itself must survive as well: the probe may remove only the file it created.
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/.write-probe"));
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1);  // only the planted link: no probe left behind
}

TEST(DataDirTest, PersonalInstallStepMakesAPrivateDirectory) {
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0700), 0);
  const std::string dir = tmp / "data";
  ASSERT_TRUE(InstallDataDir(dir, /*personal=*/true));
  EXPECT_EQ(Mode(dir), 0700u);
}

// Both refusals come before the probe, and the whole message is compared, since the operator acts
// on it.
TEST(DataDirTest, RefusesNoPathAndAFile) {
  EXPECT_EQ(EnsureDataDir("").error().Message(),
            "app: no data directory configured; set KALVENTO_DATA_DIR");
  TempDir tmp;
  const std::string file = tmp / "data";
  std::ofstream(file) << "x";
  EXPECT_EQ(EnsureDataDir(file).error().Message(),
            "app: the data directory " + file + " exists but is a file");
}

// Root may write anywhere, so the check runs in a child that gave up root.
TEST(DataDirTest, UnwritableDirectoryExplainsPermissionByIdentity) {
  TempDir tmp;
  const std::string dir = tmp / "data";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // Lets the child still pass through the parent directory after changing its identity, so that
  // the failure comes from writing to data and not from reaching it.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As root, the child becomes user 65534, who has no write permission on a 0755 directory owned
    // by root. Otherwise the owner's own write bit is removed with 0500, to the same effect.
    if (::geteuid() == 0) {
      if (::setuid(65534) != 0) ::_exit(3);
    } else if (::chmod(dir.c_str(), 0500) != 0) {
      ::_exit(3);
    }
    auto ensured = EnsureDataDir(dir);
    // _exit ends the child without running destructors, so it does not delete the temporary
    // directory the parent still uses. Test assertions are avoided here for the same reason: the
    // exit code carries the result.
    if (ensured) ::_exit(1);
    const std::string text = ensured.error().Message();
    const bool ok =
        errs::Is(ensured.error(), kErrDataDirNotWritable) &&
        text.find("app: cannot write to the data directory '" + dir + "'.") != std::string::npos &&
        text.find("    sudo kalvento install-datadir\n") != std::string::npos;
    ::_exit(ok ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Checked first, because WEXITSTATUS means something only after a normal exit.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: accepted, 2: wrong error, 3: could not drop rights";
}

TEST(DataDirTest, FullAndReadOnlyDisksAreExplainedInGerman) {
  TempDir tmp;
  const std::string full = tmp / "full";
  ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
  // Two inodes: the root and the data directory; the probe finds no room.
  ScopedMount tiny(full, "tmpfs", "tmpfs", 0, "size=64k,nr_inodes=2");
  if (!tiny.ok()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tiny.reason();
  const std::string data = full + "/data";
  // Creating data takes the second inode and succeeds; the probe file would need a third, so its
  // open fails with ENOSPC.
  auto no_space = EnsureDataDir(data);
  ASSERT_FALSE(no_space);
  EXPECT_EQ(no_space.error().Message(),
            "app: lokale Installationsdateien lassen sich nicht schreiben: '" + data +
                "'.\nEs ist kein Platz mehr auf dem Datentraeger.\nSchaffen Sie Platz auf dem "
                "Datentraeger oder heben Sie den Schreibschutz\nauf und starten Sie die "
                "Anwendung erneut. Vorhandene lokale Dateien\nwerden nicht ersetzt. Die "
                "Apothekendaten liegen in PostgreSQL.");

  const std::string source = tmp / "source";
  const std::string ro = tmp / "ro";
  ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(ro.c_str(), 0755), 0);
  ScopedMount bind(ro, nullptr, source.c_str(), MS_BIND, nullptr);
  // An assertion and not a skip, because the tmpfs above has already shown that mounting works
  // here.
  ASSERT_TRUE(bind.ok()) << bind.reason();
  // Linux ignores the read-only flag on the first bind call, so a second call remounts the bind
  // with MS_RDONLY. The open in the probe then fails with EROFS.
  ASSERT_EQ(::mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  auto read_only = EnsureDataDir(ro);
  ASSERT_FALSE(read_only);
  EXPECT_NE(
      read_only.error().Message().find("\nDer Datentraeger ist schreibgeschuetzt eingehaengt.\n"),
      std::string::npos)
      << read_only.error().Message();
  // A read-only disk must not look like missing rights, or callers would send the operator to the
  // install step.
  EXPECT_FALSE(errs::Is(read_only.error(), kErrDataDirNotWritable));
}

TEST(InstanceLockTest, SecondProcessIsToldThatKalventoRuns) {
  TempDir tmp;
  const std::string path = tmp / "instance.lock";
  // Held by this process until the Close below, so the child meets a lock that is taken.
  auto first =
      instancelock::TakeInstanceFileLock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(first);

  // flock locks belong to the open file, so a second open in this process
  // meets the lock as another process would; a forked child proves it too.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the path anew. The descriptor it inherited shares the parent's open file and
    // would not conflict with the parent's lock.
    auto second = instancelock::TakeInstanceFileLock(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ::_exit(!second && second.error() == instancelock::kErrAlreadyRunning ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // By now the child has been reaped and its inherited copy of the descriptor is closed, so this
  // Close gives up the last one. A second Close reports EINVAL.
  ASSERT_TRUE(first->Close());
  EXPECT_EQ(first->Close().error().Message(), std::strerror(EINVAL));
  // Taking the lock again on the same path shows that Close released it and that the file left
  // behind does not block a new start.
  auto again = instancelock::TakeInstanceFileLock(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  EXPECT_TRUE(again);
  EXPECT_TRUE(instancelock::kErrAlreadyRunning.Message().starts_with(
      "app: Kalvento is already running on this computer.\n"));
}

}  // namespace
}  // namespace kalvento::app::startup
