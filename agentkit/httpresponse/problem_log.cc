/*
 * Writes one record to the default logger for each refused, failed or canceled request. Both
 * functions first make sure the answer has a request id, then let NoteCancellation decide whether
 * the error is only a cancellation, and only after that pick a level and the error text. Calling
 * them can therefore change the answer's headers and tell the writer about the cancellation,
 * besides logging.
 */
#include "agentkit/httpresponse/problem_log.h"

#include "agentkit/httpresponse/cancellation.h"
#include "agentkit/httpresponse/request_id.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/logx/logx.h"

namespace kalvento::agentkit::httpresponse {
namespace {
constexpr std::string_view kCanceledMessage = "response: request canceled";
}  // namespace

void LogProblem(httpx::ResponseWriter& w, std::string_view code, int status, const errs::Error& err,
                const errs::Error& cause) {
  const logx::Logger log = logx::Default();
  const ctx::Context background = ctx::Background();
  const std::string id = EnsureRequestID(w);
  const logx::Attr request_id = logx::String("requestId", id);
  const logx::Attr code_attr = logx::String("code", code);
  const logx::Attr status_attr = logx::Int("status", status);
  // Asked before the status is looked at, so a canceled request with status 500 is logged at info
  // and not as a failure.
  if (NoteCancellation(w, err)) {
    log.Log(background, logx::Level::kInfo, kCanceledMessage, request_id, code_attr, status_attr);
    return;
  }
  if (status < 500) {
    // The text logged is that of cause, not of err: a 409 whose err wraps "order 7 is locked" logs
    // just that inner text.
    if (cause) {
      log.Log(background, logx::Level::kInfo, "response: request refused", request_id, code_attr,
              status_attr, logx::String("error", cause.Message()));
    } else {
      log.Log(background, logx::Level::kDebug, "response: request refused", request_id, code_attr,
              status_attr);
    }
    return;
  }
  // An absent err is replaced by a fixed text, so a failure line has an error attribute either
  // way.
  const logx::Attr error_attr =
      err ? logx::Err("error", err) : logx::String("error", "missing server error diagnostic");
  log.Log(background, logx::Level::kError, "response: request failed", request_id, code_attr,
          status_attr, error_attr);
}

void LogInternal(httpx::ResponseWriter& w, std::string_view code, const errs::Error& err) {
  const logx::Logger log = logx::Default();
  const ctx::Context background = ctx::Background();
  const logx::Attr request_id = logx::String("requestId", EnsureRequestID(w));
  const logx::Attr code_attr = logx::String("code", code);
  if (NoteCancellation(w, err)) {
    log.Log(background, logx::Level::kInfo, kCanceledMessage, request_id, code_attr);
    return;
  }
  const logx::Attr error_attr =
      err ? logx::Err("error", err)
          : logx::String("error", "absent error passed to response.Error");
  log.Log(background, logx::Level::kError, "response: unhandled error", request_id, code_attr,
          error_attr);
}

}  // namespace kalvento::agentkit::httpresponse
