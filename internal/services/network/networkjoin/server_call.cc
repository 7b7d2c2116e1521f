#include "internal/services/network/networkjoin/server_call.h"

#include <chrono>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/client.h"

namespace kalvento::networkjoin {
namespace {

// How long one call to the server may take; the web view waits 90 s for
// a step, and a step makes at most three calls.
constexpr std::chrono::seconds kServerCallLimit(25);
// The most of one answer of the server that is read.
constexpr std::size_t kServerAnswerLimit = 64 * 1024;
// The longest origin a fault names (a parameter's text is at most 200 bytes).
constexpr std::size_t kNamedOriginLimit = 200;

}  // namespace

errs::Error Unavailable(const errs::Error& cause) {
  return apperr::New("internal.unavailable").Wrap(cause);
}

errs::Error Unreachable(std::string_view origin, const errs::Error& cause) {
  errs::Error fault = Unavailable(cause);
  if (origin.size() > kNamedOriginLimit) return fault;
  errs::Result<std::optional<apperr::Params>> params =
      apperr::NewParams({{"server", std::string(origin)}});
  if (!params) return fault;
  return apperr::New("internal.unavailable").WithParams(*params).Wrap(cause);
}

errs::Error ServerRefusal(int status, std::string_view path) {
  const errs::Error cause = errs::Errorf("installation: the server answered %s with %s",
                                         std::string(path), std::to_string(status));
  switch (status) {
    case 400:
      return apperr::New("request.invalid_parameter").Wrap(cause);
    case 401:
    case 403:
      return apperr::New("authz.forbidden").Wrap(cause);
    case 409:
    case 423:
      return apperr::New("resource.locked").Wrap(cause);
    default:
      return Unavailable(cause);
  }
}

ServerCall TLSServerCall() {
  return [](const ctx::Context& c, const bootstrap::ServerConnection& server, std::string_view path,
            const std::string& body) -> errs::Result<std::string> {
    httpx::ClientOptions options;
    errs::Result<httpx::CertPool> roots = httpx::CertPool::FromPEM(server.ca_certificate);
    if (!roots) return errs::Fail(Unavailable(roots.error()));
    options.roots = std::move(*roots);
    options.user_agent = "";
    const httpx::Client client(std::move(options));
    KV_ASSIGN_OR_RETURN(httpx::ClientRequest request,
                        httpx::NewClientRequest("POST", server.origin + std::string(path), body));
    request.header.Set("Content-Type", "application/json");
    auto [call, cancel] = ctx::WithTimeout(c, kServerCallLimit);
    errs::Result<httpx::ClientResponse> answer = client.Do(call, std::move(request));
    if (!answer) {
      cancel();
      return errs::Fail(Unreachable(server.origin, answer.error()));
    }
    if (answer->status != 200) {
      cancel();
      return errs::Fail(ServerRefusal(answer->status, path));
    }
    errs::Result<std::string> text = httpx::ReadAll(*answer->body, kServerAnswerLimit);
    cancel();
    if (!text) return errs::Fail(Unavailable(text.error()));
    return text;
  };
}

}  // namespace kalvento::networkjoin
