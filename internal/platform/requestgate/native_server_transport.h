#pragma once

// The window's way into the runtime: the window shell hands the web view's
// requests over in-process with a placeholder client address, which means
// nothing to the runtime. Each request is passed on as a copy with its own
// context and no client address, so window requests reach the runtime
// without one.

#include "internal/platform/httpx/handler.h"

namespace kalvento::requestgate {

httpx::Handler NativeServerWindowTransport(httpx::Handler runtime_window_handler);

}  // namespace kalvento::requestgate
