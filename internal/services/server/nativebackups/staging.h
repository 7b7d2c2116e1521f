#pragma once

// A backup file the administrator chose, staged for its restore: copied
// into the backup folder as a private file before anything checks it, so
// that nothing is read from the chosen path afterwards, then checked as an
// installation dump written under this installation's key.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/bootstrap/recovery_records.h"
#include "internal/store/dump/dump.h"

namespace kalvento::nativebackups {

// The id prefixes of the files a restore keeps in the backup folder, and of
// the restore itself.
inline constexpr std::string_view kStagedPrefix = "selected-";
inline constexpr std::string_view kSafetyPrefix = "safety-";
inline constexpr std::string_view kOperationPrefix = "restore-";

struct Staged {
  std::string id{};
  // The private copy: <backup folder>/<id>.dump.
  std::string path{};
  // The chosen file's name, without its folder.
  std::string file_name{};
  std::int64_t size_bytes = 0;
  // Of every byte of the copy, and of its scope and row lines.
  bootstrap::Digest32 file_digest{};
  bootstrap::Digest32 content_digest{};
  store::dump::Manifest manifest{};
};

// The copy's path for a staged or safety backup id.
std::string BackupPath(std::string_view backup_dir, std::string_view id);

// Copies the chosen file and checks the copy under the installation's keys:
// backup.invalid_file unless it is a dump of this build's format that
// matches its own record of itself and was not changed without the key (its
// mac, where it carries one, its sealed payloads against their rows, its
// protocol against its chain), backup.wrong_key unless its payloads are
// sealed under the installation's key. A refused copy is removed again.
errs::Result<Staged> StageBackup(const ctx::Context& c, const std::string& chosen,
                                 const std::string& backup_dir, const std::string& id,
                                 std::string_view master_key);

// The copy is still the file that was checked (backup.invalid_file).
errs::Result<void> VerifyStaged(const Staged& staged, std::string_view master_key);

// backup.wrong_key unless the dump names the installation's key, and only
// it, as the key of its sealed payloads (a dump that seals nothing cannot
// show whose it is).
errs::Result<void> CheckBackupKey(const store::dump::Manifest& manifest,
                                  std::string_view master_key);

}  // namespace kalvento::nativebackups
