#pragma once

// The guarded outbound HTTPS client for addresses that come from data or
// from other parties. Only https targets without credentials are accepted;
// the host is resolved here, refused unless every address is publicly
// routable, and the connection may only go to the addresses that passed
// (they travel pinned with the request). Request body, response body and
// head, redirects and total time are bounded; redirects are followed here,
// each new target checked again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/httpx/header.h"
#include "internal/platform/netaddr/netaddr.h"

namespace kalvento::transport {

inline const errs::Error kErrTargetUnusable = errs::New("transport: the target URL is unusable");
inline const errs::Error kErrNotHTTPS = errs::New("transport: the target is not HTTPS");
inline const errs::Error kErrCredentials =
    errs::New("transport: the target URL carries credentials");
inline const errs::Error kErrNotPublic =
    errs::New("transport: the target is not publicly reachable");
inline const errs::Error kErrRequestTooLarge =
    errs::New("transport: the request body is larger than the ceiling");
inline const errs::Error kErrResponseTooLarge =
    errs::New("transport: the answer is larger than the ceiling");
inline const errs::Error kErrRedirectRefused =
    errs::New("transport: a redirect is not allowed here");
inline const errs::Error kErrRedirectInvalid =
    errs::New("transport: the redirect is missing or too deep");
inline const errs::Error kErrRedirectLeavesOrigin =
    errs::New("transport: the redirect leaves the origin");
inline const errs::Error kErrBodyCrossesOrigin =
    errs::New("transport: a body may not cross an origin boundary");
inline const errs::Error kErrTimeout = errs::New("transport: the request ran out of time");

// What Do does with a redirect response.
enum RedirectMode : std::uint8_t {
  kRedirectFollow = 0,  // follow it (see Do)
  kRedirectReturn = 1,  // return the redirect response itself
  kRedirectRefuse = 2,  // fail with kErrRedirectRefused
};

inline constexpr std::size_t kMaxRequestBodyBytes = 2 << 20;
inline constexpr std::size_t kMaxURLBytes = 8192;
inline constexpr std::uint32_t kMaxResponseHeaderBytes = 32768;

struct Request {
  std::string method;  // trimmed and upper-cased; "" means GET
  std::string url;     // absolute https URL, at most kMaxURLBytes
  // Sent as given, except "Host", "Connection", "Transfer-Encoding" and
  // "Content-Length", which are always dropped.
  httpx::Header header;
  // At most kMaxRequestBodyBytes; a body that is given is sent even when
  // empty.
  std::optional<std::string> body;
  bool allow_cross_origin_redirects = false;
  RedirectMode redirect = kRedirectFollow;
  // Redirects to follow: 0 or less means 3, more than 5 means 5.
  std::int64_t max_redirects = 0;
  // Response body ceiling: 0 or less means 4 MiB, more than 32 MiB means
  // 32 MiB.
  std::int64_t max_response_bytes = 0;
  // Limit of the whole exchange (resolution, connections, TLS, every
  // redirect, the body): 0 or less means 15 s, more than 60 s means 60 s.
  std::chrono::nanoseconds timeout{0};
};

struct Response {
  int status = 0;  // 200 to 599; any other status is reported as 502
  httpx::Header header;
  std::string body;  // empty for 204, 205 and 304
  std::string url;   // the final target, after redirects
};

// Host name -> its IP addresses, in the resolver's order.
using ResolveFunc = std::function<errs::Result<std::vector<netaddr::Addr>>(const ctx::Context& c,
                                                                           std::string_view host)>;
// Whether an address may be contacted.
using ReachableFunc = std::function<bool(const netaddr::Addr& ip)>;

// Holds no mutable state; shared by any number of threads.
class Transport : public httpx::RoundTripper {
 public:
  // None for `resolve` means the system resolver (IPv4 and IPv6), none for
  // `reachable` means netaddr::IsPublic, none for `roots` the system's
  // trusted roots. Production callers pass none for all three.
  static Transport New(ResolveFunc resolve = nullptr, ReachableFunc reachable = nullptr,
                       std::optional<httpx::CertPool> roots = std::nullopt);

  // The complete guarded exchange, redirects included.
  errs::Result<Response> Do(const ctx::Context& c, const Request& request) const;

  // Only the target checks and the address pinning, for a client that keeps
  // its own limits and redirect rule: every request it hands over (each
  // redirect it follows included) is checked again. The response comes back
  // unchanged, its body unread.
  errs::Result<httpx::ClientResponse> RoundTrip(const ctx::Context& c,
                                                httpx::ClientRequest request) const override;

  struct State;

 private:
  std::shared_ptr<const State> state_;
};

}  // namespace kalvento::transport
