#include "app/installation/native_bootstrap_fault.h"

#include "app/startup/instance_lock.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::app::installation {

errs::Error NativeBootstrapFault(const errs::Error& err) {
  if (errs::Is(err, startup::kErrAlreadyRunning)) return apperr::New("resource.locked").Wrap(err);
  return apperr::New("setup.storage_unavailable").Wrap(err);
}

}  // namespace kalvento::app::installation
