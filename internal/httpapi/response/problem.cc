#include "internal/httpapi/response/problem.h"

#include <chrono>
#include <optional>

#include "agentkit/httpresponse/encode.h"
#include "agentkit/httpresponse/headers.h"
#include "agentkit/httpresponse/problem_log.h"
#include "agentkit/httpresponse/request_id.h"
#include "internal/httpapi/response/retry_after.h"
#include "internal/platform/logx/logx.h"
#include "internal/platform/pg/unavailable.h"
#include "internal/store/errors.h"

namespace kalvento::httpapi::response {
namespace {

namespace httpresponse = agentkit::httpresponse;

constexpr apperr::Code kInternalError = "internal.error";
// A database that went away is usually back within seconds (a restart, a
// fail-over); clients are told to come back then rather than at once.
constexpr std::chrono::seconds kDatabaseRetryAfter{5};

// Transactions that still conflicted after the store's retries were
// refused only because parallel writers crossed: the same request is likely
// to pass a moment later.
constexpr std::chrono::seconds kConflictRetryAfter{1};

// The store's own failures as the client must read them: a runtime that
// lost its database ownership needs a restart, whatever fault the chain
// carried; a failure nobody named that comes from a database out of reach
// is answered as internal.unavailable, so clients and operators see a
// passing outage rather than a fault of the program (unavailable says so);
// one nobody named that is a transaction conflict outlasting the retries is
// resource.conflict, worth repeating. retry_after, when given, receives the
// wait to advise (zero: none).
std::optional<apperr::Error> Transport(const errs::Error& err,
                                       const std::optional<apperr::Error>& fault,
                                       std::chrono::seconds* retry_after = nullptr) {
  if (errs::Is(err, store::kErrRuntimeOwnership)) {
    return apperr::New("database.restart_required").Wrap(err);
  }
  if (fault && fault->code() != kInternalError) return fault;
  if (errs::Is(err, store::kErrTxConflict)) {
    if (retry_after != nullptr) *retry_after = kConflictRetryAfter;
    return apperr::New("resource.conflict").Wrap(err);
  }
  if (!pg::IsUnavailable(err)) return fault;
  if (retry_after != nullptr) *retry_after = kDatabaseRetryAfter;
  return apperr::New("internal.unavailable").Wrap(err);
}

// Hands a server failure's cause to the writer that notes codes (the
// request log's), which puts it on the request's line.
void NoteCause(httpx::ResponseWriter& w, const errs::Error& err) {
  if (httpx::ErrorCodeNoter* noter = w.Capabilities().error_codes) {
    noter->NoteErrorCause(err ? err.Message() : "missing server error diagnostic");
  }
}

void WriteBody(httpx::ResponseWriter& w, int status, std::string_view body) {
  httpresponse::APIHeaders(w);
  w.header().Set("Content-Type", kJSONContentType);
  w.WriteHeader(status);
  errs::Discard(w.Write(body));  // The client may be gone; nothing is left to tell it.
}

}  // namespace

void CodeCodec::Write(jsonx::Writer& w, apperr::Code code) { w.String(code.String()); }

errs::Result<void> CodeCodec::Read(jsonx::Decoder& d, apperr::Code& code) {
  KV_ASSIGN_OR_RETURN(const jsonx::Token start, d.Peek());
  std::string text;
  KV_TRY(jsonx::Read(d, text));
  std::optional<apperr::Code> parsed = apperr::ParseCode(text);
  if (!parsed) return errs::Fail(d.InvalidValue(start, "response: unregistered fault code"));
  code = *parsed;
  return {};
}

Problem InternalProblem(httpx::ResponseWriter& w) {
  return Problem{kInternalError, std::nullopt, httpresponse::EnsureRequestID(w),
                 kInternalError.FaultNumber().String()};
}

void WriteProblem(httpx::ResponseWriter& w, const Problem& problem) {
  const int status = problem.code.Status();
  if (httpx::ErrorCodeNoter* noter = w.Capabilities().error_codes) {
    noter->NoteErrorCode(problem.code.String());
  }
  if (problem.code == "request.unsupported_media_type") {
    w.header().Set("Accept-Post", kJSONContentType);
  }
  errs::Result<std::string> body = httpresponse::EncodeJSON(Envelope{problem});
  if (!body) {
    logx::Default().Error("response: encoding the error envelope failed", "code",
                          problem.code.String(), "requestId", problem.request_id, "error",
                          body.error().Message());
    WriteBody(w, 500, kFallbackBody);
    return;
  }
  WriteBody(w, status, *body);
}

void Error(httpx::ResponseWriter& w, const errs::Error& err) {
  // The request was answered already (a budget's timeout): its outcome is
  // logged, and a failure of the handler afterwards is no second outcome.
  if (httpx::AnsweredInPlace* answered = w.Capabilities().answered_in_place;
      answered != nullptr && answered->AnsweredWithoutHandler()) {
    logx::Default().Debug("response: failure after the request was answered", "requestId",
                          httpresponse::EnsureRequestID(w), "error", err ? err.Message() : "");
    return;
  }
  std::chrono::seconds retry_after{0};
  std::optional<apperr::Error> fault = Transport(err, apperr::From(err), &retry_after);
  if (!fault) {
    httpresponse::LogInternal(w, kInternalError.String(), err);
    NoteCause(w, err);
    WriteProblem(w, InternalProblem(w));
    return;
  }
  const std::string request_id = httpresponse::EnsureRequestID(w);
  const apperr::Code code = fault->code();
  const std::string number = code.FaultNumber().String();
  httpresponse::LogProblem(w, code.String(), code.Status(), err, fault->cause());
  if (retry_after.count() > 0) RetryAfter(w, retry_after);
  if (code.Status() >= 500 && fault->cause()) NoteCause(w, err);
  WriteProblem(w, Problem{fault->code(), fault->params(), request_id, number});
}

Problem Describe(const errs::Error& err) {
  std::optional<apperr::Error> fault = Transport(err, apperr::From(err));
  if (!fault) {
    return Problem{kInternalError, std::nullopt, std::string(),
                   kInternalError.FaultNumber().String()};
  }
  return Problem{fault->code(), fault->params(), std::string(),
                 fault->code().FaultNumber().String()};
}

}  // namespace kalvento::httpapi::response
