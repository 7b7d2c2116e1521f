#pragma once

// The two failures of the installation records. Every check of a sealed
// record gives kErrInvalidProfile itself, whatever the cause, so callers
// compare by identity and never need the detail.

#include "internal/platform/errs/errs.h"

namespace kalvento::bootstrap {

inline const errs::Error kErrInvalidProfile =
    errs::New("bootstrap: installation profile is invalid or cannot be decrypted");
inline const errs::Error kErrRecoveryMaintenance =
    errs::New("bootstrap: server recovery requires maintenance before runtime startup");

}  // namespace kalvento::bootstrap
