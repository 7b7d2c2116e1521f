/*
 * Accepts a timeout that is within both bounds and divisible by 60.
 */
#include "internal/services/server/sessionpolicy/sessionpolicy.h"

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::sessionpolicy {

errs::Result<void> Validate(std::int64_t seconds) {
  if (seconds >= kMinIdleTimeoutSeconds && seconds <= kMaxIdleTimeoutSeconds && seconds % 60 == 0) {
    return {};
  }
  // The bounds are constants, so the parameters are built once, at the first refusal, and shared
  // by later ones.
  static const apperr::Params params =
      apperr::MustParams({{"min", kMinIdleTimeoutSeconds}, {"max", kMaxIdleTimeoutSeconds}});
  return errs::Fail(apperr::New("validation.out_of_range").WithParams(params));
}

}  // namespace kalvento::sessionpolicy
