/*
 * Turns a caught exception into text, a stack and an abort flag, so that a failure can cross to
 * another task and be reported there. FromCurrentException builds the HandlerPanic inside a catch
 * block; ObservePanic later hands its text and stack to an observer. Exceptions are told apart by
 * rethrowing the exception_ptr, so the specific catch clauses must stand before the general ones.
 */
#include "agentkit/httpserver/panic.h"

#include <utility>

#include "internal/platform/httpx/handler.h"

namespace kalvento::agentkit::httpserver {
namespace {

const ctx::Key<PanicObserver> kObserverKey;

bool IsAbort(const std::exception_ptr& value) {
  if (!value) return false;
  try {
    std::rethrow_exception(value);
  } catch (const httpx::AbortHandler&) {
    return true;
  } catch (const HandlerPanic& relayed) {
    return relayed.IsAbortSignal();
  } catch (...) {
    return false;
  }
}

}  // namespace

ctx::Context WithPanicObserver(const ctx::Context& parent, PanicObserver observer) {
  return ctx::WithValue(parent, kObserverKey, std::move(observer));
}

const PanicObserver* PanicObserverFrom(const ctx::Context& c) {
  const PanicObserver* observer = c.Value(kObserverKey);
  // A stored but empty std::function counts as absent, so a non-null result can be called without
  // a further test.
  return observer != nullptr && *observer ? observer : nullptr;
}

void ObservePanic(const PanicObserver& observer, bool started, std::string_view value,
                  std::string_view stack) {
  if (!observer) return;
  try {
    observer(PanicDiagnostic{
        .source = "http",
        .category = started ? "panic-after-response" : "panic-before-response",
        .value = std::string(value),
        .stack = std::string(stack),
    });
  } catch (...) {  // NOLINT(bugprone-empty-catch): a broken observer is ignored
  }
}

std::string PanicValueText(const std::exception_ptr& value) {
  if (!value) return "unknown panic";
  try {
    std::rethrow_exception(value);
  } catch (const HandlerPanic& relayed) {
    return relayed.value();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown panic";
  }
}

HandlerPanic::HandlerPanic(std::string value, errs::Stack stack)
    : value_(std::move(value)), stack_(std::move(stack)) {}

// Members are initialised in declaration order: value_ reads the parameter before exception_ moves
// it away, and abort_ then reads the filled exception_.
HandlerPanic::HandlerPanic(std::exception_ptr value, errs::Stack stack)
    : value_(PanicValueText(value)),
      exception_(std::move(value)),
      stack_(std::move(stack)),
      abort_(IsAbort(exception_)) {}

HandlerPanic HandlerPanic::FromCurrentException() {
  std::exception_ptr current = std::current_exception();
  if (!current) return HandlerPanic("unknown panic", errs::Stack::Capture(1));
  try {
    std::rethrow_exception(current);
  } catch (const HandlerPanic& relayed) {
    // Returning the relayed object keeps its first stack and abort flag, so passing through
    // several tasks does not nest.
    return relayed;
  } catch (const errs::Panic& panic) {
    // An errs::Panic without frames falls through to the capture at the end.
    if (!panic.stack().frames().empty()) return HandlerPanic(current, panic.stack());
  } catch (...) {  // NOLINT(bugprone-empty-catch): the stack is taken below
  }
  return HandlerPanic(current, errs::Stack::Capture(1));
}

}  // namespace kalvento::agentkit::httpserver
