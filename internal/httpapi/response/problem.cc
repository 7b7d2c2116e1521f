#include "internal/httpapi/response/problem.h"

#include "agentkit/httpresponse/encode.h"
#include "agentkit/httpresponse/headers.h"
#include "agentkit/httpresponse/problem_log.h"
#include "agentkit/httpresponse/request_id.h"
#include "internal/platform/logx/logx.h"
#include "internal/store/errors.h"

namespace kalvento::httpapi::response {
namespace {

namespace httpresponse = agentkit::httpresponse;

constexpr std::string_view kInternalError = "internal.error";

int StatusOfCode(std::string_view code) { return apperr::RegisteredStatus(code).value_or(500); }

void WriteBody(httpx::ResponseWriter& w, int status, std::string_view body) {
  httpresponse::APIHeaders(w);
  w.header().Set("Content-Type", kJSONContentType);
  w.WriteHeader(status);
  // The client may be gone; nothing is left to tell it.
  static_cast<void>(w.Write(body));
}

}  // namespace

errs::Error TransportError(const errs::Error& err) {
  if (errs::Is(err, store::kErrRuntimeOwnership)) {
    return apperr::New("database.restart_required").Wrap(err);
  }
  return err;
}

std::string NumberOf(std::string_view code) {
  std::optional<apperr::Number> number = apperr::NumberOf(code);
  return number ? number->String() : std::string();
}

Problem InternalProblem(httpx::ResponseWriter& w) {
  return Problem{apperr::Code(kInternalError), std::nullopt, httpresponse::EnsureRequestID(w),
                 NumberOf(kInternalError)};
}

void WriteProblem(httpx::ResponseWriter& w, const Problem& problem) {
  const int status = StatusOfCode(problem.code);
  if (auto* noter = dynamic_cast<httpx::ErrorCodeNoter*>(&w)) noter->NoteErrorCode(problem.code);
  if (problem.code == "request.unsupported_media_type") {
    w.header().Set("Accept-Post", kJSONContentType);
  }
  errs::Result<std::string> body = httpresponse::EncodeJSON(Envelope{problem});
  if (!body) {
    logx::Default().Error("response: encoding the error envelope failed", "code", problem.code,
                          "requestId", problem.request_id, "error", body.error().Message());
    WriteBody(w, 500, kFallbackBody);
    return;
  }
  WriteBody(w, status, *body);
}

void Error(httpx::ResponseWriter& w, const errs::Error& given) {
  const errs::Error err = TransportError(given);
  std::optional<apperr::Error> fault = apperr::From(err);
  if (!fault) {
    httpresponse::LogInternal(w, kInternalError, err);
    WriteProblem(w, InternalProblem(w));
    return;
  }
  const std::string request_id = httpresponse::EnsureRequestID(w);
  const std::string number = NumberOf(fault->code());
  httpresponse::LogProblem(w, fault->code(), StatusOfCode(fault->code()), err, fault->cause());
  WriteProblem(w, Problem{fault->code(), fault->params(), request_id, number});
}

Problem Describe(const errs::Error& given) {
  std::optional<apperr::Error> fault = apperr::From(TransportError(given));
  if (!fault) {
    return Problem{apperr::Code(kInternalError), std::nullopt, std::string(),
                   NumberOf(kInternalError)};
  }
  return Problem{fault->code(), fault->params(), std::string(), NumberOf(fault->code())};
}

}  // namespace kalvento::httpapi::response
