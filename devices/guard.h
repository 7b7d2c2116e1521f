#pragma once

// Every call into a device driver runs under Guard: bounded in time, with
// driver faults contained to the one call.

#include <chrono>
#include <functional>

#include "devices/devices.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::devices {

using Operation = std::function<errs::Result<void>(const ctx::Context&)>;

// Runs op on a task of its own under a context that ends at the earlier of
// the caller's deadline and now + timeout.
// - A caller context that has already ended gives its failure; op is not run.
// - op finishing first gives its result unchanged.
// - The deadline passing first gives "devices: operation timed out after
//   <timeout>" (wrapping kErrTimeout only), also when the caller's earlier
//   deadline ended the wait; a cancelled caller gives the cancellation.
// - A fault thrown by op gives "devices: device failure: driver panicked: <v>".
// The task is not stopped when the guard gives up: it ends when op returns,
// and its late result is dropped. op must therefore own (or share) all it
// touches.
errs::Result<void> Guard(const ctx::Context& c, std::chrono::nanoseconds timeout, Operation op);

}  // namespace kalvento::devices
