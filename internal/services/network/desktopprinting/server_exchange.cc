#include "internal/services/network/desktopprinting/server_exchange.h"

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::desktopprinting {

errs::Error ServerRequired() {
  return apperr::New("internal.unavailable").Wrap(kErrServerRequired);
}

}  // namespace kalvento::desktopprinting
