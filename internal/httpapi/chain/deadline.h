#pragma once

// The request budget: the rest of the chain runs under a deadline with its
// answer buffered, and the first of the handler's end, the deadline and the
// client's going away decides what the client receives.

#include <chrono>
#include <functional>

#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::chain {

// A request's time budget; zero or less means none.
using BudgetFunc = std::function<std::chrono::nanoseconds(const httpx::Request&)>;

// What a handler's Write reports once its budget has answered.
inline const errs::Error kErrHandlerTimeout = errs::New("http: Handler timeout");

// The server's own write limit; longer budgets push the write deadline.
inline constexpr std::chrono::seconds kServerWriteTimeout{120};

// The budget of a request by method and exact path: 120 s unless the table
// names it.
std::chrono::nanoseconds RouteBudget(const httpx::Request& r);

// The budget step: the rest of the chain runs on the calling thread with the
// budget's context and its answer buffered. When the budget ends first, a
// timer sends internal.timeout to the client at once and closes the
// connection after it, while the handler is left to notice its context; what
// it writes later is dropped. A request the server runs on its I/O thread
// (Request::runs_inline) answers through the writer it was given, under a
// deadline that is armed only if it waits on something.
httpx::Middleware EnforceRequestBudget(BudgetFunc budget);

}  // namespace kalvento::httpapi::chain
