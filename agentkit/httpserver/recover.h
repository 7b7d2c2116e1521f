#pragma once

// The recovering middleware at the head of every handler chain: a handler
// that fails with an uncaught exception must not take the server down.

#include <functional>

#include "agentkit/httpserver/panic.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::agentkit::httpserver {

// Writes the failure answer (the API's internal.error problem) to the
// request's own writer. Called only while nothing of the answer has gone out.
using Answer = std::function<void(httpx::ResponseWriter&)>;

// A handler failure is logged at error level as "handler panicked" (with
// panic, stack, method, path, responseStarted and requestId) and reported to
// `observer`, or when that is empty to the observer of the request context.
// Before the answer started the failure is answered by `answer` (status 500
// without a body when `answer` is empty); after that the server's abort
// signal (httpx::AbortHandler) is thrown so that the connection is dropped.
// The abort signal itself, also relayed inside a HandlerPanic, passes through
// unchanged, unlogged and unreported.
httpx::Middleware RecoverWithObserver(logx::Logger logger, PanicObserver observer, Answer answer);

// RecoverWithObserver without an observer of its own.
httpx::Middleware RecoverWith(logx::Logger logger, Answer answer);

}  // namespace kalvento::agentkit::httpserver
