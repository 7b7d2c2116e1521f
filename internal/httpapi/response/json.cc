#include "internal/httpapi/response/json.h"

#include "agentkit/httpresponse/headers.h"
#include "agentkit/httpresponse/problem_log.h"

namespace kalvento::httpapi::response {

namespace detail {

void WriteEncoded(httpx::ResponseWriter& w, int status, errs::Result<std::string> body) {
  if (!body) {
    agentkit::httpresponse::LogInternal(w, "internal.error", body.error());
    WriteProblem(w, InternalProblem(w));
    return;
  }
  agentkit::httpresponse::APIHeaders(w);
  w.header().Set("Content-Type", kJSONContentType);
  w.WriteHeader(status);
  // The client may be gone; nothing is left to tell it.
  errs::Discard(w.WriteOwned(*std::move(body)));
}

}  // namespace detail

void NoContent(httpx::ResponseWriter& w) {
  agentkit::httpresponse::APIHeaders(w);
  w.WriteHeader(204);
}

}  // namespace kalvento::httpapi::response
