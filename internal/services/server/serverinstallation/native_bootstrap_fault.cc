#include "internal/services/server/serverinstallation/native_bootstrap_fault.h"

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/instancelock/instance_lock.h"

namespace kalvento::app::installation {

errs::Error NativeBootstrapFault(const errs::Error& err) {
  if (errs::Is(err, instancelock::kErrAlreadyRunning))
    return apperr::New("resource.locked").Wrap(err);
  return apperr::New("setup.storage_unavailable").Wrap(err);
}

}  // namespace kalvento::app::installation
