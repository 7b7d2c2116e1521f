#include "app/bootstrap_lock.h"

#include <string>

#include "app/key_provider.h"
#include "app/native_bootstrap_fault.h"
#include "internal/keyvault/private_files.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::app {

errs::Result<InstanceLock> TakeNativeBootstrapLock(const config::Lookup& settings) {
  const std::optional<std::string> dir = config::Get(settings, "KALVENTO_BOOTSTRAP_DIR");
  if (!dir) return errs::Fail(kErrPersonalInstallation);
  const std::string trimmed(textfold::TrimSpace(*dir));
  if (trimmed.empty()) return errs::Fail(kErrPersonalInstallation);
  KV_TRY(keyvault::EnsurePrivateDirectory(trimmed));
  return LockPrivateRuntimeFile(trimmed + "/" + std::string(kNativeBootstrapLockFile));
}

}  // namespace kalvento::app
