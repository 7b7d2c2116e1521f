#pragma once

// Cancellation with a reason: a context whose canceller says why it ended,
// so the work it stopped can tell an interruption it should recover from
// (and run again) from a caller who gave up. The context itself still
// reports kCanceled through Err(); the reason is read with Cause.

#include <functional>
#include <utility>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::ctx {

// Ends the context it came from (and its descendants) with kCanceled,
// recording `cause` (the absent error records kCanceled). Only the first
// end of a context counts: a later call, with or without a cause, changes
// nothing. Safe from any thread; the rules of AfterFunc on locks apply.
using CancelCauseFunc = std::function<void(const errs::Error& cause)>;

std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent);

// Why `c` ended: the cause given to the CancelCauseFunc that ended it or an
// ancestor; otherwise Err() (kCanceled or kDeadlineExceeded). The absent
// error while `c` is live.
errs::Error Cause(const Context& c);

}  // namespace kalvento::ctx
