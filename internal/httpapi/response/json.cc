#include "internal/httpapi/response/json.h"

#include "agentkit/httpresponse/headers.h"
#include "agentkit/httpresponse/problem_log.h"

namespace kalvento::httpapi::response {

namespace detail {

namespace {
void WriteJSONHead(httpx::ResponseWriter& w, int status) {
  agentkit::httpresponse::APIHeaders(w);
  w.header().Set("Content-Type", kJSONContentType);
  w.WriteHeader(status);
}
}  // namespace

void WriteEncoded(httpx::ResponseWriter& w, int status, errs::Result<std::string> body) {
  if (!body) {
    agentkit::httpresponse::LogInternal(w, "internal.error", body.error());
    WriteProblem(w, InternalProblem(w));
    return;
  }
  WriteJSONHead(w, status);
  // The client may be gone; nothing is left to tell it.
  errs::Discard(w.WriteOwned(*std::move(body)));
}

}  // namespace detail

void SharedJSON(httpx::ResponseWriter& w, int status, std::shared_ptr<const std::string> body) {
  detail::WriteJSONHead(w, status);
  // The client may be gone; nothing is left to tell it.
  errs::Discard(w.WriteShared(std::move(body)));
}

void NoContent(httpx::ResponseWriter& w) {
  agentkit::httpresponse::APIHeaders(w);
  w.WriteHeader(204);
}

}  // namespace kalvento::httpapi::response
