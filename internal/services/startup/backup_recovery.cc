/*
 * Decides which configuration a server starts with when its installation directory records an
 * unfinished recovery. It reads the recovery source and builds the configuration of the earlier
 * database, then tries to complete the switch. On success the directory is inspected again for the
 * new profile; on failure the earlier configuration is returned with the recovery attached.
 */
#include "internal/services/startup/backup_recovery.h"

#include <chrono>
#include <memory>
#include <string>

#include "internal/platform/textfold/textfold.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/recovery.h"
#include "internal/services/server/nativebackups/completion.h"
#include "internal/services/server/nativebackups/pending.h"
#include "internal/services/server/serverbackups/backups.h"
#include "internal/services/startup/runtime_overlay.h"

namespace kalvento::app::startup {
namespace {

// Reading the backups and the restored database back takes a while on a
// large pharmacy; a database that does not answer must not hold the start
// for ever.
constexpr std::chrono::minutes kCompletionLimit{10};

}  // namespace

errs::Result<Config> CompleteNativeBackupRecovery(const config::Lookup& settings,
                                                  std::string_view master_key,
                                                  std::string_view bootstrap_dir,
                                                  const RecoveryTargetsOpener& open_targets) {
  const std::string dir(textfold::TrimSpace(bootstrap_dir));
  errs::Result<bootstrap::DatabaseRecoverySource> source =
      bootstrap::InspectDatabaseRecoverySource(dir, master_key, bootstrap::kRoleServer);
  if (!source) {
    // No generation: the recovery behind a fence, which nothing here moves.
    KV_ASSIGN_OR_RETURN(const bootstrap::ServerRecoverySource fenced,
                        bootstrap::InspectServerRecoverySource(dir, master_key));
    KV_ASSIGN_OR_RETURN(Config config,
                        ConfigFromRuntimeProfile(settings, master_key, fenced.profile));
    config.SetRecovery(fenced.record);
    return config;
  }
  // Built before the completion for two reasons: its data directory locates the backups, and it is
  // the configuration to fall back on if the switch cannot be finished.
  KV_ASSIGN_OR_RETURN(Config before,
                      ConfigFromRuntimeProfile(settings, master_key, source->profile));
  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), kCompletionLimit);
  // An empty opener is allowed and leaves the stores null. The shared pointer stays in this scope
  // because the completion below receives only a raw pointer to the stores.
  const std::shared_ptr<nativebackups::TargetStores> targets =
      open_targets ? open_targets(std::make_shared<const ossl::SecretBytes>(master_key)) : nullptr;
  const errs::Result<void> completed =
      nativebackups::CompleteRecovery(c, {.bootstrap_dir = dir,
                                          .master_key = master_key,
                                          .backup_dir = serverbackups::BackupDir(before.DataDir()),
                                          .record = source->record,
                                          .targets = targets.get()});
  cancel();
  // A failed completion is not a failed load: the caller gets a usable configuration, and the
  // recovery set on it is what marks the start as maintenance. Returning an error here would keep
  // the server from starting at all.
  if (!completed) {
    before.SetRecovery(nativebackups::ServerRecoveryOf(source->record));
    return before;
  }
  // The profile read at the top belongs to the database used before the switch, so it must not be
  // reused here; the directory is read afresh.
  KV_ASSIGN_OR_RETURN(
      const bootstrap::Inspection switched,
      bootstrap::InspectActivation(dir, master_key,
                                   config::Get(settings, "KALVENTO_DEPLOYMENT").value_or("")));
  // After a completed switch no state but active is acceptable. A directory still awaiting
  // pairing, for example, ends in the profile error instead of starting the installation flow.
  if (switched.state != bootstrap::kStateActive) return errs::Fail(bootstrap::kErrInvalidProfile);
  return ConfigFromRuntimeProfile(settings, master_key, switched.profile);
}

}  // namespace kalvento::app::startup
