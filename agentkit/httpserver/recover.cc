/*
 * Wraps a handler so that an exception leaving it is logged, reported to an observer and answered.
 * The handler writes through a StartedResponse, whose flag decides the ending: an answer on the
 * underlying writer, or an abort signal once output has begun. ClassifyCurrent reduces the
 * exception to text and perhaps a stack, and lets abort signals escape before anything is logged.
 */
#include "agentkit/httpserver/recover.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "agentkit/httpserver/started_response.h"
#include "internal/platform/logx/level.h"

namespace kalvento::agentkit::httpserver {
namespace {

struct Caught {
  std::string value;
  std::optional<errs::Stack> stack;
};

// Inside a catch block: what the recovery reports of the exception in
// flight. Rethrows the server's abort signal.
Caught ClassifyCurrent() {
  try {
    throw;
  } catch (const httpx::AbortHandler&) {
    throw;
  } catch (const HandlerPanic& relayed) {
    if (relayed.IsAbortSignal()) {
      // Unwraps the relay, so that the server sees the original abort exception and not a
      // HandlerPanic.
      if (relayed.exception()) std::rethrow_exception(relayed.exception());
      throw httpx::AbortHandler{};
    }
    return {relayed.value(), relayed.stack()};
  } catch (const errs::Panic& panic) {
    // The stack where the panic was raised, which the unwinding has since
    // left behind.
    if (panic.stack().frames().empty()) return {panic.what(), std::nullopt};
    return {panic.what(), panic.stack()};
  } catch (const std::exception& e) {
    return {e.what(), std::nullopt};
  } catch (...) {
    return {"unknown panic", std::nullopt};
  }
}

}  // namespace

httpx::Middleware RecoverWithObserver(logx::Logger logger, PanicObserver observer, Answer answer) {
  return [logger = std::move(logger), observer = std::move(observer),
          answer = std::move(answer)](httpx::Handler next) -> httpx::Handler {
    return [logger, observer, answer, next = std::move(next)](httpx::ResponseWriter& w,
                                                              httpx::Request& r) {
      StartedResponse started_response(w);
      std::optional<Caught> caught;
      try {
        next(started_response, r);
        return;
      } catch (...) {
        caught = ClassifyCurrent();
      }

      const bool started = started_response.started();
      // An exception that carries no stack, such as a std::runtime_error, gets the stack of this
      // point, after the unwinding.
      if (!caught->stack) caught->stack = errs::Stack::Capture();
      const std::string stack = caught->stack->Text();
      logger.Log(r.context, logx::Level::kError, "handler panicked", "panic", caught->value,
                 "stack", stack, "method", r.method, "path", r.url.path, "responseStarted", started,
                 "requestId", w.header().Get("X-Request-Id"));

      const PanicObserver* report = observer ? &observer : PanicObserverFrom(r.context);
      if (report != nullptr) ObservePanic(*report, started, caught->value, stack);

      if (started) throw httpx::AbortHandler{};
      if (answer) {
        // Goes to w directly. Header fields the handler set before failing are still in it,
        // because StartedResponse::header returns the wrapped writer's own.
        answer(w);
      } else {
        w.WriteHeader(500);
      }
    };
  };
}

httpx::Middleware RecoverWith(logx::Logger logger, Answer answer) {
  // The nullptr becomes an empty PanicObserver, which makes the middleware look in the request
  // context.
  return RecoverWithObserver(std::move(logger), nullptr, std::move(answer));
}

}  // namespace kalvento::agentkit::httpserver
