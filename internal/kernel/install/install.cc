/*
 * Prepares one directory in a fixed order: create the path, hand it to a group, set its mode.
 * Apply drives the steps, MakeAll builds missing levels from the top down, and SetGroup resolves
 * the name through FindGroup before it calls chown. The mode comes last, so a refused group change
 * leaves the permissions as they were.
 */
#include "internal/kernel/install/install.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "internal/platform/format/format.h"
#include "internal/platform/oserror/os_error.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::install {
namespace {

// The operating system's failure of one operation: "chown /x: ...".
using oserror::OSError;

bool IsDirectory(const std::string& path) {
  // stat follows symbolic links, so a link to a directory counts as one.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates path and its missing parents with the given mode.
errs::Result<void> MakeAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    // The recursion ends here with the offending ancestor: for /r/file/data, where /r/file is a
    // regular file, the error names /r/file.
    return errs::Fail(OSError("mkdir", path, ENOTDIR));
  }
  // Trailing slashes are skipped to find the real parent: "/a/b/" gives end 4, the slash at index
  // 2 and the parent "/a".
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const std::size_t slash = path.rfind('/', end - 1);
  // A slash at 0 means the parent is the root, and no slash means the working directory; neither
  // has to be created.
  if (slash != std::string::npos && slash > 0) {
    KV_TRY(MakeAll(path.substr(0, slash), mode));
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved first, because the stat inside IsDirectory can overwrite errno.
    const int err = errno;
    // Someone else may have created it meanwhile.
    if (err == EEXIST && IsDirectory(path)) return {};
    return errs::Fail(OSError("mkdir", path, err));
  }
  return {};
}

struct GroupLookup {
  bool found = false;
  gid_t gid = 0;
  int error = 0;  // a failing lookup, not an absent group
};

GroupLookup FindGroup(const std::string& name) {
  std::vector<char> buf(16384);
  for (;;) {
    group entry{};
    group* result = nullptr;
    const int rc = ::getgrnam_r(name.c_str(), &entry, buf.data(), buf.size(), &result);
    // Ten doublings take the buffer from 2^14 to 2^24 bytes; ERANGE at that size is returned as a
    // failed lookup.
    if (rc == ERANGE && buf.size() < (1u << 24)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc == EINTR) continue;
    if (result != nullptr) return GroupLookup{true, result->gr_gid, 0};
    // No entry is reported as 0 or as one of these, depending on the source.
    if (rc == 0 || rc == ENOENT || rc == ESRCH || rc == EBADF || rc == EPERM) return {};
    return GroupLookup{false, 0, rc};
  }
}

std::string RetryCommand(std::string_view platform) {
  return platform == "windows" ? "start /wait \"\" kalvento.exe install-datadir"
                               : "sudo kalvento install-datadir";
}

errs::Result<void> SetGroup(const std::string& dir, const std::string& name,
                            std::string_view platform) {
  const GroupLookup group = FindGroup(name);
  if (group.error != 0) {
    return errs::Fail(errs::Errorf("install: cannot look up the group %q: %w", name,
                                   OSError("getgrnam", name, group.error)));
  }
  if (!group.found) {
    return errs::Fail(errs::New(format::Sprintf(
        "install: the group %q does not exist on this system.\nIt is created by the installation "
        "package; on Linux:\n    sudo groupadd --system %s",
        name, name)));
  }
  int rc = 0;
  do {
    // An owner of -1 tells chown to change the group alone.
    rc = ::chown(dir.c_str(), static_cast<uid_t>(-1), group.gid);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    return errs::Fail(
        errs::Errorf("install: cannot hand %s to the group %q: %w\nThis step needs administrator "
                     "rights:\n    %s",
                     dir, name, OSError("chown", dir, errno), RetryCommand(platform)));
  }
  return {};
}

}  // namespace

errs::Result<void> Apply(std::string_view dir_view, std::string_view group, mode_t mode,
                         std::string_view platform) {
  // Trimming serves this check only; dir keeps any surrounding blanks.
  if (textfold::TrimSpace(dir_view).empty()) {
    return errs::Fail(errs::New("install: no data directory given"));
  }
  const std::string dir(dir_view);
  if (auto made = MakeAll(dir, 0700); !made) {
    return errs::Fail(errs::Errorf("install: cannot create %s: %w", dir, made.error()));
  }
  if (!group.empty()) KV_TRY(SetGroup(dir, std::string(group), platform));
  if (mode != 0) {
    // Unlike mkdir, chmod is not subject to the file-creation mask, so 02770 is requested in full.
    if (::chmod(dir.c_str(), mode & 07777) != 0) {
      return errs::Fail(errs::Errorf("install: cannot set the mode of %s: %w", dir,
                                     OSError("chmod", dir, errno)));
    }
  }
  return {};
}

}  // namespace kalvento::install
