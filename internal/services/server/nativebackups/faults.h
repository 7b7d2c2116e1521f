#pragma once

// The backup panel's faults, keeping from a cause only whether it was a
// cancellation or a deadline.

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/contextfault/contextfault.h"

namespace kalvento::nativebackups {

inline errs::Error BackupFault(apperr::Code code, const errs::Error& cause = {}) {
  return contextfault::Wrap(apperr::New(code), cause);
}

}  // namespace kalvento::nativebackups
