#pragma once

// Serving follows the server window: it starts once when the window starts,
// stops when the window shuts down, and when serving ends on its own the
// window is closed, since a window without its server only misleads.

#include <functional>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::window {

// Serving ended although nobody asked it to.
inline const errs::Error kErrNativeServerStoppedEarly =
    errs::New("native server stopped before shutdown");

struct NativeWindowLifecycle {
  // Called by the window as it starts, with the window's context: starts
  // serving in a task of its own (only the first call does).
  std::function<void(const ctx::Context&)> start;
  // Called by the window as it shuts down: stops serving.
  std::function<void(const ctx::Context&)> shutdown;
  // After the window has returned with its error: stops serving, waits for
  // it and returns the window's error joined with serving's.
  std::function<errs::Result<void>(const errs::Error& window_err)> finish;
};

// serve is the runtime's Serve; exit closes the window.
NativeWindowLifecycle NativeServerWindowLifecycle(
    std::function<errs::Result<void>(const ctx::Context&)> serve,
    std::function<void(const ctx::Context&)> exit);

}  // namespace kalvento::window
