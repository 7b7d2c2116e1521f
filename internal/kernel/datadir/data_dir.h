#pragma once

// The data directory holds local installation files, generated documents and
// backups. Before a shared installation's store is opened the directory must
// exist and be writable; every failure tells the operator what to do, in
// English for permissions and in German for a full or read-only disk.

#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::app::startup {

// Wrapped by every permission explanation so callers can recognise it.
inline const errs::Error kErrDataDirNotWritable =
    errs::New("app: the data directory may not be written");

// Makes the directory exist (with its parents, set-group-id and 0770 for the
// owner and the group) and proves that a file can be created in it.
errs::Result<void> EnsureDataDir(std::string_view path);

// The install step's preparation: a private directory of the current user
// (0700) for a personal installation, otherwise a directory of the group
// "kalvento" with set-group-id and 0770.
errs::Result<void> InstallDataDir(std::string_view path, bool personal);

}  // namespace kalvento::app::startup
