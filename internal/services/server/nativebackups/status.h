#pragma once

// What the server window's backup panel sees of its backups and restores:
// one status, which every operation answers, and the fault codes the
// window's binding answers with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::nativebackups {

inline constexpr std::string_view kScopeServer = "server";

inline constexpr std::string_view kPhaseIdle = "idle";
inline constexpr std::string_view kPhaseSelected = "selected";
inline constexpr std::string_view kPhaseRunning = "running";
inline constexpr std::string_view kPhaseCompleted = "completed";
inline constexpr std::string_view kPhaseFailed = "failed";

// The stages of a restore, in their order.
inline constexpr std::string_view kStageValidating = "validating";
inline constexpr std::string_view kStageDraining = "draining";
inline constexpr std::string_view kStageSafetyBackup = "safety-backup";
inline constexpr std::string_view kStageImporting = "importing";
inline constexpr std::string_view kStageActivating = "activating";

// Members left out of the wire form when empty: stage, backupId, fileName,
// sizeBytes and createdAt (when unknown), errorCode and savedFileName. createdAt is when
// the chosen backup was taken, as its file records it, so that the restore
// can be confirmed knowing which day it returns to.
struct BackupStatus {
  bool available = false;
  std::string scope{kScopeServer};
  std::string phase{kPhaseIdle};
  std::string stage{};
  std::string backup_id{};
  std::string file_name{};
  std::optional<std::int64_t> size_bytes{};
  std::optional<clock::Instant> created_at{};
  std::string error_code{};
  // Only in the answer of a save that wrote its file: the file's name, so
  // the panel can confirm the save (a cancelled dialog answers without it).
  std::string saved_file_name{};
  // A restore ran far enough that the program must start again.
  bool restart_required = false;

  static const jsonx::Fields<BackupStatus>& JsonFields();
  friend bool operator==(const BackupStatus&, const BackupStatus&) = default;
};

// The code the window's binding answers a failure with: the failure's own
// code when it is one the backup panel knows, otherwise "backup.failed".
std::string_view BackupFaultCode(const errs::Error& err);

}  // namespace kalvento::nativebackups
