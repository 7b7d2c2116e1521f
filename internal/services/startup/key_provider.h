#pragma once

// The master key of a protected installation comes from the operating
// system's key storage before the configuration is read; an installation
// that declares native start-up never falls back to a key in plain files.
// Also the private runtime files that hold per-user locks.

#include <functional>
#include <memory>
#include <string_view>

#include "internal/kernel/config/config.h"
#include "internal/kernel/config/lookup.h"
#include "internal/kernel/keyvault/keyvault.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/instancelock/instance_lock.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/startup/config.h"

namespace kalvento::app::startup {

// Opens the protected key storage of a vault directory for a deployment.
using VaultOpener = std::function<errs::Result<std::unique_ptr<keyvault::Store>>(
    std::string_view vault_dir, std::string_view deployment)>;
// Reads the runtime configuration with the given master key.
using KeyedLoader =
    std::function<errs::Result<Config>(const config::Lookup&, std::string_view key)>;

// The system's vault.
VaultOpener SystemVaultOpener();

// Per KALVENTO_KEY_PROVIDER: empty loads the environment alone (refused
// when native start-up or a runtime profile is declared), "os" takes the
// key from the protected storage and marks the installation private, and
// any other word is refused.
errs::Result<Config> LoadConfiguredKeyWithRuntime(const config::Lookup& lookup,
                                                  const VaultOpener& open_vault,
                                                  const KeyedLoader& load);

// The key in the protected storage named by KALVENTO_KEY_VAULT_DIR and
// KALVENTO_DEPLOYMENT; a missing key is an error, never created here.
errs::Result<ossl::SecretBytes> ReadConfiguredOSKey(const config::Lookup& lookup,
                                                    const VaultOpener& open_vault);

// Makes the path a private file (created empty when missing).
errs::Result<void> EnsurePrivateRuntimeFile(std::string_view path);
// Takes the instance lock on that private file; any mismatch or failure but
// a held lock is keyvault's storage-unavailable sentinel.
errs::Result<instancelock::InstanceLock> LockPrivateRuntimeFile(std::string_view path);

}  // namespace kalvento::app::startup
