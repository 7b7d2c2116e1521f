#pragma once

// Replaces a component's internal failure by the component's own marker
// fault, keeping from the cause only whether it was a cancellation or a
// deadline, so callers still recognise a request that ran out of time while
// the text of the inner failure never leaks.

#include "internal/platform/errs/errs.h"

namespace kalvento::contextfault {

// Signals that the cause held something besides cancellation and deadline.
inline const errs::Error kErrIndependentFailure = errs::New("contextfault: independent failure");

// Returns `marker` itself when `cause` (which may be absent) carries neither
// ctx::kCanceled nor ctx::kDeadlineExceeded. Otherwise returns a fault with
// the marker's text that matches the marker (and yields what As finds in it),
// the signals found in the cause and, when the cause also held anything else,
// kErrIndependentFailure; nothing else of the cause stays reachable.
errs::Error Wrap(errs::Error marker, errs::Error cause);

}  // namespace kalvento::contextfault
