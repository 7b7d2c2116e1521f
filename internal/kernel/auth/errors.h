#pragma once

// The sentinel failures of sessions, station tokens, PINs, the throttle and
// idle tracking. Callers test them by identity (errs::Is).

#include "internal/platform/errs/errs.h"

namespace kalvento::auth {

// Construction, claims and device binding of a signer.
inline const errs::Error kErrUnusableSigner = errs::New("auth: unusable session signer");
// Wrapped by every rejected token.
inline const errs::Error kErrUnreadableToken = errs::New("auth: unreadable session token");
inline const errs::Error kErrSessionExpired = errs::New("auth: session expired");
inline const errs::Error kErrSessionRevoked = errs::New("auth: session revoked");
// Every PIN that does not verify, whatever the reason.
inline const errs::Error kErrPINMismatch = errs::New("auth: the station PIN does not verify");
inline const errs::Error kErrThrottle = errs::New("auth: throttle");
inline const errs::Error kErrSessionActivity = errs::New("auth: session activity");
inline const errs::Error kErrSessionIdle =
    errs::New("auth: session idle for longer than the window");

}  // namespace kalvento::auth
