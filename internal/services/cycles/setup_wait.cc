#include "internal/services/cycles/setup_wait.h"

#include "internal/kernel/apperr/apperr.h"
#include "internal/services/server/serverinstallation/installation_pharmacies.h"

namespace kalvento::cycles {

bool SetupWait::Waiting(const errs::Error& err) {
  if (!err) return false;
  if (!errs::Is(err, app::installation::kErrNoPharmacy) &&
      !apperr::HasCode(err, "setup.incomplete")) {
    return false;
  }
  if (!said_.exchange(true)) log_.Info(line_);
  return true;
}

}  // namespace kalvento::cycles
