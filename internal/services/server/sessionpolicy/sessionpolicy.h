#pragma once

// The installation's idle timeout of staff sessions: how long a signed-in
// session may stay without user activity before it ends.

#include <cstdint>

#include "internal/platform/errs/errs.h"

namespace kalvento::sessionpolicy {

inline constexpr std::int64_t kMinIdleTimeoutSeconds = 60;
inline constexpr std::int64_t kMaxIdleTimeoutSeconds = 7200;

// Nothing for whole minutes from kMinIdleTimeoutSeconds to
// kMaxIdleTimeoutSeconds inclusive; otherwise validation.out_of_range with
// the parameters "min" and "max".
errs::Result<void> Validate(std::int64_t seconds);

}  // namespace kalvento::sessionpolicy
