/*
 * Prepares the data directory and proves that it can be written. EnsureDataDir inspects the path,
 * creates it when it does not exist, and then creates and removes a probe file; InstallDataDir
 * only does the creating, for the install step. System failures are sorted on the way: permission
 * trouble wraps kErrDataDirNotWritable, while a full or read-only disk gets its own German text
 * without that sentinel.
 */
#include "internal/kernel/datadir/data_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "internal/kernel/install/install.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/format/format.h"
#include "internal/platform/oserror/os_error.h"
#include "internal/platform/ossl/random.h"

namespace kalvento::app::startup {
namespace {

// The set-group-id bit makes new files inherit the directory's group, so members of the group
// share them whoever creates them.
constexpr mode_t kSharedDirMode = S_ISGID | 0770;

bool IsPermission(int err) { return err == EACCES || err == EPERM; }

// The install step reports the system's failure as text only; its permission
// failures are recognised by the system's wording of the two codes.
bool MentionsPermission(const errs::Error& err) {
  const std::string text = err.Message();
  return text.find(std::strerror(EACCES)) != std::string::npos ||
         text.find(std::strerror(EPERM)) != std::string::npos;
}

// The verb names the step that failed: "reach" for stat, "create" for the install step, "write to"
// for the probe.
errs::Error NotPermitted(std::string_view path, std::string_view verb) {
  return errs::Errorf(
      "%w: app: cannot %s the data directory '%s'.\nIt holds local installation files, generated "
      "documents and backups.\nFor this headless installation, run the install step with\n"
      "administrator rights:\n    %s\nor point the application somewhere it may write:\n"
      "    KALVENTO_DATA_DIR=… ",
      kErrDataDirNotWritable, verb, path, "sudo kalvento install-datadir");
}

errs::Error DiskFault(std::string_view path, std::string_view reason) {
  return errs::New(format::Sprintf(
      "app: lokale Installationsdateien lassen sich nicht schreiben: '%s'.\n%s\nSchaffen Sie "
      "Platz auf dem Datentraeger oder heben Sie den Schreibschutz\nauf und starten Sie die "
      "Anwendung erneut. Vorhandene lokale Dateien\nwerden nicht ersetzt. Die Apothekendaten "
      "liegen in PostgreSQL.",
      path, reason));
}

errs::Error ProbeFault(std::string_view path, int err) {
  // A used-up quota is reported like a full disk, since freeing space helps in both cases.
  if (err == ENOSPC || err == EDQUOT) {
    return DiskFault(path, "Es ist kein Platz mehr auf dem Datentraeger.");
  }
  if (err == EROFS) return DiskFault(path, "Der Datentraeger ist schreibgeschuetzt eingehaengt.");
  return NotPermitted(path, "write to");
}

// Other members of the installation's group may write into the data
// directory, so the probe never opens a name someone else could have put
// there: a fresh random name, created exclusively and without following a
// link. A name that exists already is drawn again.
errs::Result<void> WriteProbe(const std::string& dir) {
  // The bound keeps the loop finite; with 12 random bytes in each name, even one collision is very
  // unlikely.
  constexpr int kDraws = 8;
  for (int draw = 0; draw < kDraws; ++draw) {
    KV_ASSIGN_OR_RETURN(const std::string random, ossl::RandomBytes(12));
    const std::string probe = dir + "/.write-probe-" + encoding::EncodeHex(random);
    int fd;
    // A signal may interrupt the open before it does anything, so the same name is tried again
    // without using up a draw.
    do {
      // O_EXCL makes the open fail if the name exists in any form, including a dangling link, so
      // the file closed and unlinked below is one this call created.
      fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST) continue;
    // errno is read at once, before another call can overwrite it.
    if (fd < 0) return errs::Fail(ProbeFault(dir, errno));
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
  }
  return errs::Fail(
      errs::Errorf("app: cannot find a free name to probe the data directory %s", dir));
}

}  // namespace

errs::Result<void> EnsureDataDir(std::string_view path_view) {
  if (path_view.empty()) {
    return errs::Fail(errs::New("app: no data directory configured; set KALVENTO_DATA_DIR"));
  }
  const std::string path(path_view);
  struct stat info {};
  // stat follows links, so a link to a directory is accepted. The mode of an existing directory is
  // left as it is.
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      return errs::Fail(errs::Errorf("app: the data directory %s exists but is a file", path));
    }
  } else if (const int err = errno; err != ENOENT) {
    // Only ENOENT leads on to creation. Any other failure ends here, because the path may exist
    // without being visible to this process.
    if (IsPermission(err)) return errs::Fail(NotPermitted(path, "reach"));
    return errs::Fail(errs::Errorf("app: cannot inspect the data directory %s: %w", path,
                                   oserror::OSError("stat", path, err)));
  } else if (auto made = install::Apply(path, "", kSharedDirMode, "linux"); !made) {
    if (MentionsPermission(made.error())) return errs::Fail(NotPermitted(path, "create"));
    return errs::Fail(
        errs::Errorf("app: cannot create the data directory %s: %w", path, made.error()));
  }
  // Runs for new and existing directories alike, since mode bits alone do not reveal a read-only
  // mount or a full disk.
  return WriteProbe(path);
}

errs::Result<void> InstallDataDir(std::string_view path, bool personal) {
  if (personal) return keyvault::EnsurePrivateDirectory(path);
  // Names the group "kalvento", whereas EnsureDataDir passes an empty group for the same mode.
  return install::Apply(path, "kalvento", kSharedDirMode, "linux");
}

}  // namespace kalvento::app::startup
