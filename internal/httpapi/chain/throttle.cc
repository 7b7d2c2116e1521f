#include "internal/httpapi/chain/throttle.h"

#include <string>

#include "internal/httpapi/chain/middleware.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi::chain {

void WriteRetryAfter(httpx::ResponseWriter& w, const errs::Error& err) {
  const auto [delay, ok] = kalvento::auth::RetryAfterFromError(err);
  if (ok) w.header().Set("Retry-After", std::to_string(delay.count()));
}

void SettleFailure(const kalvento::auth::Reservation& reservation, const errs::Error& err) {
  const std::optional<apperr::Error> fault = apperr::From(err);
  if (fault && fault->Status() < 500) {
    reservation.Fail();
  } else {
    reservation.Release();
  }
}

errs::Result<kalvento::auth::Reservation> ReserveAttemptOf(
    const httpx::Request& r, const std::optional<kalvento::auth::Throttle>& throttle,
    kalvento::auth::Kind kind) {
  if (!throttle) return errs::Fail(apperr::New("internal.unavailable"));
  return throttle->Reserve(kalvento::auth::BucketKey(kind, ClientAddressOf(r)));
}

std::optional<kalvento::auth::Reservation> ReserveAttempt(
    httpx::ResponseWriter& w, const httpx::Request& r,
    const std::optional<kalvento::auth::Throttle>& throttle, kalvento::auth::Kind kind) {
  errs::Result<kalvento::auth::Reservation> reserved = ReserveAttemptOf(r, throttle, kind);
  if (!reserved) {
    WriteRetryAfter(w, reserved.error());
    response::Error(w, reserved.error());
    return std::nullopt;
  }
  return *reserved;
}

}  // namespace kalvento::httpapi::chain
