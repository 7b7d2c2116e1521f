#pragma once

// Reporting of handler failures (panics): the observer that a request's
// context may carry, and HandlerPanic, in which a failure crosses from a
// worker task to the request's own task together with its stack.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::agentkit::httpserver {

// One caught handler failure as reported to an observer.
struct PanicDiagnostic {
  std::string source;    // "http"
  std::string category;  // "panic-before-response" or "panic-after-response"
  std::string value;     // the failure's text
  std::string stack;     // the stack trace as text
};

// Called from any request's task at once; must be safe for that.
using PanicObserver = std::function<void(const PanicDiagnostic&)>;

// A context carrying the observer for the recovering middleware.
ctx::Context WithPanicObserver(const ctx::Context& parent, PanicObserver observer);
// The observer a context carries; nullptr when it carries none.
const PanicObserver* PanicObserverFrom(const ctx::Context& c);

// Reports one caught failure to the observer, if there is one. Whatever the
// observer throws is swallowed: a broken observer must not disturb the
// recovery.
void ObservePanic(const PanicObserver& observer, bool started, std::string_view value,
                  std::string_view stack);

// The text of a caught failure: the message of errs::Panic and of any other
// std::exception, the carried value of a HandlerPanic, "unknown panic" for
// anything else.
std::string PanicValueText(const std::exception_ptr& value);

// A failure relayed from another task, thrown again in the request's task so
// that the recovery reports the stack of the real failure rather than the
// stack of the re-throw.
class HandlerPanic : public std::exception {
 public:
  HandlerPanic(std::string value, errs::Stack stack);
  // Keeps the caught exception itself, so that the server's abort signal
  // (httpx::AbortHandler) still passes the recovery untouched.
  HandlerPanic(std::exception_ptr value, errs::Stack stack);

  // For the catch block of a worker task: the exception in flight with the
  // stack where it was raised when it carries one (errs::Panic, HandlerPanic),
  // else the stack of the caller.
  static HandlerPanic FromCurrentException();

  const std::string& value() const { return value_; }
  // The caught exception; null when made from a text.
  const std::exception_ptr& exception() const { return exception_; }
  const errs::Stack& stack() const { return stack_; }
  // Whether the relayed failure is the server's abort signal.
  bool IsAbortSignal() const { return abort_; }

  const char* what() const noexcept override { return value_.c_str(); }

 private:
  std::string value_;
  std::exception_ptr exception_;
  errs::Stack stack_;
  bool abort_ = false;
};

}  // namespace kalvento::agentkit::httpserver
