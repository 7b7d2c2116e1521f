#include "internal/httpapi/throttle.h"

#include <string>

#include "internal/apperr/apperr.h"

namespace kalvento::httpapi {

void WriteRetryAfter(httpx::ResponseWriter& w, const errs::Error& err) {
  const auto [delay, ok] = auth::RetryAfterFromError(err);
  if (ok) w.header().Set("Retry-After", std::to_string(delay.count()));
}

void SettleFailure(const auth::Reservation& reservation, const errs::Error& err) {
  const std::optional<apperr::Error> fault = apperr::From(err);
  if (fault && fault->Status() < 500) {
    reservation.Fail();
  } else {
    reservation.Release();
  }
}

}  // namespace kalvento::httpapi
