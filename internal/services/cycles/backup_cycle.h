#pragma once

// The daily export cycle: every hour it makes sure the export of the
// current pharmacy day is in the backup folder (the first pass of a day
// writes it), counting days in the pharmacy's time zone.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/services/cycles/cycles.h"
#include "internal/services/server/serverbackups/backups.h"
#include "internal/store/dump/keys.h"
#include "internal/store/store.h"

namespace date {
class time_zone;
}

namespace kalvento::cycles {

inline constexpr std::chrono::hours kBackupCheckPeriod{1};

using serverbackups::BackupDir;

struct BackupCycleDeps {
  // The installation belongs to one user account: its exports are private
  // files in a private folder.
  bool private_installation = false;
  // The runtime's store, which outlives the cycle.
  store::Store* store = nullptr;
  std::string backup_dir{};
  // The scopes of each export: the platform scope and the installation's
  // pharmacy.
  serverbackups::ScopesFunc scopes{};
  // The pharmacy's zone, in which days are counted.
  const date::time_zone* zone = nullptr;
  // The installation's keys, whose mac every export carries.
  std::shared_ptr<const store::dump::Keys> keys{};
  clock::NowFunc now{};  // the system clock when unset
  std::optional<logx::Logger> log{};
  TimerFactory timer{};  // RealTimer when unset
};

// Null when the store, the folder, the scopes, the zone or the keys are
// missing.
std::unique_ptr<PlainCycle> NewBackupCycle(BackupCycleDeps deps);

}  // namespace kalvento::cycles
