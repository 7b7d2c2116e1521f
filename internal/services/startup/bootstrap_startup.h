#pragma once

// The installation directory at start: its activation state decides whether
// the runtime can start now (an active installation's profile becomes the
// configuration) or the installation flow must finish first.

#include <string_view>

#include "internal/kernel/config/lookup.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/startup/backup_recovery.h"
#include "internal/services/startup/config.h"
#include "internal/services/startup/key_provider.h"

namespace kalvento::app::startup {

// The state and profile of the installation directory for the settings'
// deployment. A declared runtime profile file alongside the directory is
// refused with the profile error.
errs::Result<bootstrap::Inspection> InspectActivatedRuntime(const config::Lookup& settings,
                                                            std::string_view master_key,
                                                            std::string_view bootstrap_dir);

// The configuration of an active installation; a pending one fails with
// NativeSetupRequired (setup_required.h). An unfinished restore is finished
// first over the recovery target's stores, or the configuration carries the
// pending recovery (CompleteNativeBackupRecovery).
errs::Result<Config> LoadActivatedRuntime(const config::Lookup& settings,
                                          std::string_view master_key,
                                          std::string_view bootstrap_dir,
                                          const RecoveryTargetsOpener& open_targets);

// Finds the profile: the installation directory (KALVENTO_BOOTSTRAP_DIR,
// present at all) or else the sealed profile file (KALVENTO_RUNTIME_PROFILE);
// neither is the profile error.
errs::Result<Config> LoadProtectedRuntime(const config::Lookup& environment,
                                          std::string_view master_key,
                                          const RecoveryTargetsOpener& open_targets);

// The loader of a protected installation: LoadProtectedRuntime with the
// key the key provider read.
KeyedLoader ProtectedKeyLoader(RecoveryTargetsOpener open_targets);

}  // namespace kalvento::app::startup
