#pragma once

// The start of a server whose restore stopped before the switch to the
// restored database was complete (the installation directory records an
// unfinished recovery): the switch is finished when everything the restore
// recorded still holds, and otherwise the configuration carries the pending
// recovery, so the server starts its recovery maintenance instead of its
// runtime.

#include <functional>
#include <memory>
#include <string_view>

#include "internal/kernel/config/lookup.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/server/nativebackups/runtime.h"
#include "internal/services/startup/config.h"

namespace kalvento::app::startup {

// The recovery target's stores under the installation's key: how the
// completion opens the restored database (the composition root picks the
// store).
using RecoveryTargetsOpener = std::function<std::shared_ptr<nativebackups::TargetStores>(
    std::shared_ptr<const ossl::SecretBytes> master_key)>;

// The configuration of the restored database once the switch is finished;
// else that of the database the runtime used before, with the pending
// recovery set. A directory whose records cannot be read is the profile
// error.
errs::Result<Config> CompleteNativeBackupRecovery(const config::Lookup& settings,
                                                  std::string_view master_key,
                                                  std::string_view bootstrap_dir,
                                                  const RecoveryTargetsOpener& open_targets);

}  // namespace kalvento::app::startup
