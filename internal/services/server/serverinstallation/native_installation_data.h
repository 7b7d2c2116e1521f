#pragma once

// A fresh server installation never takes over a data directory that holds
// anything but the installation's own files: the data of an earlier
// installation stays untouched, with its key.

#include "internal/kernel/config/lookup.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::app::installation {

inline const errs::Error kErrNativeInstallationOccupied = errs::New(
    "app: existing installation cannot be used for fresh setup; preserve its data and encryption "
    "key and select an empty installation location");

// Makes the directory named by KALVENTO_DATA_DIR a private directory and
// walks it. Allowed are the env file "kalvento.env" of KALVENTO_CONFIG_DIR
// (a file), the directories KALVENTO_KEY_VAULT_DIR and KALVENTO_LOG_DIR, and
// the files "runtime.sealed", "activation.sealed" and "bootstrap.lock" of
// KALVENTO_BOOTSTRAP_DIR, plus the directories on the way to them. A
// symbolic link or anything else is kErrNativeInstallationOccupied; a
// directory that cannot be read is the personal-configuration error.
errs::Result<void> GuardNativeInstallationData(const config::Lookup& settings);

}  // namespace kalvento::app::installation
