#include "internal/services/cycles/backup_cycle.h"

#include <utility>

#include "internal/services/server/serverbackups/daily.h"

namespace kalvento::cycles {

std::unique_ptr<PlainCycle> NewBackupCycle(BackupCycleDeps deps) {
  if (deps.store == nullptr || deps.backup_dir.empty() || !deps.scopes || deps.zone == nullptr ||
      deps.keys == nullptr) {
    return nullptr;
  }
  const logx::Logger log = deps.log.value_or(logx::Default());
  auto daily = std::make_shared<serverbackups::Daily>(
      serverbackups::DailyOptions{.store = deps.store,
                                  .folder = std::move(deps.backup_dir),
                                  .scopes = std::move(deps.scopes),
                                  .zone = deps.zone,
                                  .keys = std::move(deps.keys),
                                  .now = std::move(deps.now),
                                  .private_installation = deps.private_installation,
                                  .log = log});
  return std::make_unique<PlainCycle>(
      PlainCycleOptions{.task = "backup",
                        .message = "backup: the daily export could not be written",
                        .waiting = "backup: the daily export waits for the set-up of the "
                                   "installation and follows it",
                        .setup_recheck = kSetupRecheck,
                        .period = kBackupCheckPeriod,
                        .pass = [daily](const ctx::Context& c) -> errs::Result<void> {
                          KV_TRY(daily->Pass(c));
                          return {};
                        },
                        .timer = std::move(deps.timer),
                        .log = log});
}

}  // namespace kalvento::cycles
