/*
 * Resolves the installation directory from the settings, makes it private and locks a file in it.
 */
#include "internal/services/server/serverinstallation/bootstrap_lock.h"

#include <string>

#include "internal/kernel/keyvault/private_files.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/server/serverinstallation/native_bootstrap_fault.h"
#include "internal/services/startup/key_provider.h"

namespace kalvento::app::installation {

errs::Result<instancelock::InstanceLock> TakeNativeBootstrapLock(const config::Lookup& settings) {
  const std::optional<std::string> dir = config::Get(settings, "KALVENTO_BOOTSTRAP_DIR");
  if (!dir) return errs::Fail(startup::kErrPersonalInstallation);
  // Blanks around the path are dropped, so " /srv/k " locks /srv/k/bootstrap.lock.
  const std::string trimmed(textfold::TrimSpace(*dir));
  if (trimmed.empty()) return errs::Fail(startup::kErrPersonalInstallation);
  // Comes before the lock because the lock file lies inside this directory.
  KV_TRY(keyvault::EnsurePrivateDirectory(trimmed));
  return startup::LockPrivateRuntimeFile(trimmed + "/" + std::string(kNativeBootstrapLockFile));
}

}  // namespace kalvento::app::installation
