#pragma once

// Waiting on a condition variable until a state holds or a context ends.

#include <functional>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::ctx {

// Waits on `cv` under `lock` (held on entry and on return) until `ready()`
// holds or the context ends. Returns the absent error when ready() held,
// otherwise the context's Err(). The notifier of `cv` must change the state
// that ready() reads while holding the same mutex.
errs::Error Wait(const Context& c, sync::MutexLock& lock, sync::CondVar& cv,
                 const std::function<bool()>& ready);

}  // namespace kalvento::ctx
