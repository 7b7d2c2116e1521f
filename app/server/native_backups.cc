#include "app/server/native_backups.h"

#include <utility>

#include "app/startup/recovery_database.h"
#include "internal/services/server/nativebackups/window_access.h"
#include "internal/services/server/serverbackups/backups.h"

namespace kalvento::app::server {

std::shared_ptr<nativebackups::Runtime> NativeBackupRuntimeOf(const NativeBackupInputs& in) {
  const startup::Config& active = *in.active;
  auto key = std::make_shared<const ossl::SecretBytes>(active.Inner().master_key);
  auto runtime = std::make_shared<nativebackups::Runtime>();
  runtime->installation = nativebackups::Installation{
      .backup_dir = serverbackups::BackupDir(active.DataDir()),
      .bootstrap_dir = active.BootstrapDirectory(),
      .master_key = key,
      .database = recoverytarget::TargetDSN(active.Inner().database.dsn),
  };
  runtime->store = in.sources->store;
  runtime->scopes = in.sources->scopes;
  runtime->access = nativebackups::WindowBackupAccess(in.window);
  runtime->drain = in.drain;
  runtime->recovery_target = in.sources->recovery_target;
  runtime->targets = startup::RecoveryTargetStores(std::move(key));
  runtime->log = in.log;
  return runtime;
}

}  // namespace kalvento::app::server
