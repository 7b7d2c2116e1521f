#pragma once

// How the client sends its requests: a Doer, whose answers record the
// request that produced them, and the default one over httpx with an overall
// time-out and the account service's redirect rule.

#include <chrono>
#include <memory>
#include <optional>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::accounts {

struct Response {
  httpx::ClientResponse answer;
  // The request that produced the answer (the last one after redirects);
  // absent when the Doer does not record it.
  std::optional<urlx::URL> request_url;
};

class Doer {
 public:
  virtual ~Doer() = default;
  virtual errs::Result<Response> Do(const ctx::Context& c, httpx::ClientRequest request) const = 0;
};

// Whether a names the origin b names and that origin is https: the only
// origin the client sends to or reads from, whether it gets there by a
// redirect or records it on an answer.
bool SameOrigin(const urlx::URL& a, const urlx::URL& b);
// The refusal of an answer or redirect from another origin: kErrForeignHost
// with the host, and the scheme too when that is what differs.
errs::Error ForeignOrigin(const urlx::URL& url);

// Redirects followed before the next one is refused.
inline constexpr int kMaxRedirects = 4;

// The default HTTP client: the whole exchange, redirects and body included,
// is bounded by timeout; at most four redirects are followed, all to the
// https origin of the first request. Without roots the system's are trusted.
std::unique_ptr<const Doer> NewHTTPClient(std::chrono::nanoseconds timeout,
                                          std::optional<httpx::CertPool> roots = std::nullopt);

}  // namespace kalvento::accounts
