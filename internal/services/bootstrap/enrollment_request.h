#pragma once

// The enrollment request a workstation sends with prepare and redeem: its
// pending record's identity and token, the current attempt's candidate and
// the member of staff's sign-in.

#include "internal/kernel/networksetup/networksetup.h"
#include "internal/services/bootstrap/pairing_attempt.h"
#include "internal/services/bootstrap/pairing_pending.h"

namespace kalvento::bootstrap {

networksetup::EnrollmentRequest EnrollmentFor(const PairingPending& pending,
                                              const PairingAttemptCurrent& attempt,
                                              networksetup::UserCredentials user);

}  // namespace kalvento::bootstrap
