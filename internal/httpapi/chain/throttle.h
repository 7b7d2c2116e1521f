#pragma once

// What the throttled routes (sign-in, password, staff check-in) share: the
// Retry-After of a refusal and how an attempt's outcome counts.

#include <optional>
#include <utility>

#include "internal/kernel/auth/throttle.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::chain {

// Sets Retry-After to the whole seconds of the fault's "retryAfterSeconds"
// when it carries a non-negative one; otherwise sets nothing.
void WriteRetryAfter(httpx::ResponseWriter& w, const errs::Error& err);

// Counts the attempt as failed when err is a fault the caller is to blame
// for (a status below 500); releases it when the failure was the system's.
void SettleFailure(const kalvento::auth::Reservation& reservation, const errs::Error& err);

// Reserves an attempt of the request's client address in the throttle's
// bucket of that kind; internal.unavailable without a throttle, else the
// throttle's refusal (which carries its Retry-After).
errs::Result<kalvento::auth::Reservation> ReserveAttemptOf(
    const httpx::Request& r, const std::optional<kalvento::auth::Throttle>& throttle,
    kalvento::auth::Kind kind);
// ReserveAttemptOf with the refusal answered, Retry-After included; nullopt
// once answered.
std::optional<kalvento::auth::Reservation> ReserveAttempt(
    httpx::ResponseWriter& w, const httpx::Request& r,
    const std::optional<kalvento::auth::Throttle>& throttle, kalvento::auth::Kind kind);

// Releases a reservation when the handler returns, unless it was settled
// before: an attempt left unsettled does not count.
class ReleaseOnReturn {
 public:
  explicit ReleaseOnReturn(kalvento::auth::Reservation reservation)
      : reservation_(std::move(reservation)) {}
  ~ReleaseOnReturn() { reservation_.Release(); }
  ReleaseOnReturn(const ReleaseOnReturn&) = delete;
  ReleaseOnReturn& operator=(const ReleaseOnReturn&) = delete;

 private:
  kalvento::auth::Reservation reservation_;
};

}  // namespace kalvento::httpapi::chain
