#pragma once

// Wait (see ctx.h) under the annotated lock of internal/platform/sync: the
// same contract, for code whose mutex the compiler checks.

#include <functional>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::ctx {

errs::Error Wait(const Context& c, sync::MutexLock& lock, sync::CondVar& cv,
                 const std::function<bool()>& ready);

}  // namespace kalvento::ctx
