#pragma once

// The lock of an installation directory: the installation steps that write
// there (preparing and activating a server) hold it, so two processes never
// install at once.

#include <string_view>

#include "internal/kernel/config/lookup.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/instancelock/instance_lock.h"

namespace kalvento::app::installation {

inline constexpr std::string_view kNativeBootstrapLockFile = "bootstrap.lock";

// Makes the directory named by KALVENTO_BOOTSTRAP_DIR private and takes the
// instance lock on its file "bootstrap.lock" (instancelock::kErrAlreadyRunning while
// another holds it). Without the setting, or with a blank one, the
// personal-configuration error.
errs::Result<instancelock::InstanceLock> TakeNativeBootstrapLock(const config::Lookup& settings);

}  // namespace kalvento::app::installation
