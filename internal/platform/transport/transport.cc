/*
 * Carries out a guarded HTTPS exchange in hops. For a hop, Do or RoundTrip checks the URL,
 * resolves and checks the addresses, and puts them into the request's context; the inner client
 * then calls Dial, which reads them back and connects to nothing else. Checking and connecting
 * thus use the same addresses, with no second lookup between them. Do adds limits, a deadline and
 * the redirect rules around this, while RoundTrip passes a single hop through.
 */
#include "internal/platform/transport/transport.h"

#include <array>

#include "internal/platform/httpx/dialer.h"
#include "internal/platform/transport/rules.h"

namespace kalvento::transport {
namespace {

// The checked addresses of the request's target, carried in its context.
using Pinned = std::vector<netaddr::Addr>;
// Do and RoundTrip must set this key before they call the client, or Dial refuses to connect.
const ctx::Key<Pinned> kPinnedKey;

constexpr std::size_t kRedirectBodyDiscard = 4096;

// Opens the inner client's connections: only to the pinned addresses, with
// the port of the requested address.
errs::Result<httpx::NetConn> Dial(const ctx::Context& c, std::string_view,
                                  std::string_view address) {
  const Pinned* pinned = c.Value(kPinnedKey);
  // Without pinned addresses there is no fallback to the name: the connection fails instead.
  if (pinned == nullptr || pinned->empty()) return errs::Fail(kErrNotPublic);
  auto parts = httpx::SplitHostPort(address);
  if (!parts) return errs::Fail(errs::Errorf("%w: %w", kErrTargetUnusable, parts.error()));
  std::vector<std::string> targets;
  targets.reserve(pinned->size());
  for (const auto& ip : *pinned) targets.push_back(httpx::JoinHostPort(ip.String(), parts->second));
  return httpx::DialStaggered(c, targets, httpx::kDialStagger);
}

// The resolver sits behind a shared_ptr, so copies of the returned function share one resolver.
ResolveFunc SystemResolve() {
  auto resolver = std::make_shared<httpx::Resolver>();
  return [resolver](const ctx::Context& c,
                    std::string_view host) -> errs::Result<std::vector<netaddr::Addr>> {
    KV_ASSIGN_OR_RETURN(auto texts, resolver->LookupIP(c, host));
    std::vector<netaddr::Addr> out;
    out.reserve(texts.size());
    // An address that does not parse stays invalid and is refused later.
    for (const auto& t : texts) out.push_back(netaddr::Parse(t).first);
    return out;
  };
}

// Puts kErrTimeout in front and keeps the original, so errs::Is matches either one.
errs::Error AsTimeout(const errs::Error& err) {
  if (errs::Is(err, ctx::kDeadlineExceeded)) return errs::Errorf("%w: %w", kErrTimeout, err);
  return err;
}

bool WithoutBody(int status) { return status == 204 || status == 205 || status == 304; }

// Reads up to one byte past the ceiling, which tells a full body from an overlong one: with a
// ceiling of 1000, a body of 1000 bytes passes and the 1001st byte fails it. A declared length
// above the ceiling fails before the first read. Read faults, a passed deadline included, are
// returned without kErrTimeout.
errs::Result<std::string> ReadBounded(httpx::ClientResponse& resp, std::int64_t ceiling) {
  if (resp.content_length > ceiling) return errs::Fail(kErrResponseTooLarge);
  const std::size_t limit = static_cast<std::size_t>(ceiling);
  std::string body;
  char buf[16384];
  while (body.size() <= limit) {
    const std::size_t want = std::min(sizeof buf, limit + 1 - body.size());
    KV_ASSIGN_OR_RETURN(const std::size_t n, resp.body->Read(std::span<char>(buf, want)));
    if (n == 0) break;
    body.append(buf, n);
  }
  if (body.size() > limit) return errs::Fail(kErrResponseTooLarge);
  return body;
}

errs::Result<Response> Finish(httpx::ClientResponse& resp, std::string url, std::int64_t ceiling) {
  Response out;
  out.status = resp.status >= 200 && resp.status <= 599 ? resp.status : 502;
  out.header = resp.header;
  out.url = std::move(url);
  // Judged by the status the server sent, not by the 502 that may have replaced it.
  if (!WithoutBody(resp.status)) {
    KV_ASSIGN_OR_RETURN(out.body, ReadBounded(resp, ceiling));
  }
  return out;
}

// Stops early at the end of the body or on a fault and reports neither, since nobody needs the
// body of a redirect. The header stays readable afterwards.
void Discard(httpx::ClientResponse& resp) {
  char buf[kRedirectBodyDiscard];
  std::size_t left = sizeof buf;
  while (left > 0) {
    auto n = resp.body->Read(std::span<char>(buf, left));
    if (!n || *n == 0) break;
    left -= *n;
  }
  resp.body->Close();
}

}  // namespace

struct Transport::State {
  ResolveFunc resolve;
  ReachableFunc reachable;
  httpx::Client client;
};

Transport Transport::New(ResolveFunc resolve, ReachableFunc reachable,
                         std::optional<httpx::CertPool> roots) {
  httpx::ClientOptions options;
  options.dial = Dial;
  options.roots = std::move(roots);
  options.max_response_header_bytes = kMaxResponseHeaderBytes;
  auto state = std::make_shared<State>(State{
      resolve ? std::move(resolve) : SystemResolve(),
      reachable ? std::move(reachable) : ReachableFunc(netaddr::IsPublic),
      httpx::Client(std::move(options)),
  });
  Transport t;
  t.state_ = std::move(state);
  return t;
}

// Body size and first URL are tested before the deadline starts or a name is looked up. In the
// loop, `url`, `method`, `header` and `body` describe the next request and change only after a
// redirect has passed its checks.
errs::Result<Response> Transport::Do(const ctx::Context& c, const Request& request) const {
  // A Transport that did not come from New has no state.
  if (!state_) return errs::Fail(kErrTargetUnusable);
  if (request.body && request.body->size() > kMaxRequestBodyBytes) {
    return errs::Fail(kErrRequestTooLarge);
  }
  KV_ASSIGN_OR_RETURN(urlx::URL url, ParseTarget(request.url));
  auto [xctx, cancel] = ctx::WithTimeout(c, ClampTimeout(request.timeout));
  // Cancels the context on each way out of Do, the early returns included.
  struct Release {
    ctx::CancelFunc& cancel;
    ~Release() { cancel(); }
  } release{cancel};

  const std::int64_t max_redirects = ClampRedirects(request.max_redirects);
  const std::int64_t ceiling = ClampResponseBytes(request.max_response_bytes);
  std::string method = NormalizedMethod(request.method);
  httpx::Header header = NormalizedHeader(request.header);
  std::optional<std::string> body = request.body;

  // `redirects` counts those already followed. With a maximum of 3 the fourth redirect is refused,
  // after four requests.
  for (std::int64_t redirects = 0;; ++redirects) {
    KV_ASSIGN_OR_RETURN(Pinned pinned,
                        PublicAddresses(xctx, url, state_->resolve, state_->reachable));
    const std::string target = url.String();
    auto built = httpx::NewClientRequest(method, target, body);
    if (!built) return errs::Fail(errs::Errorf("%w: %w", kErrTargetUnusable, built.error()));
    // Copied and not moved, because a later hop may send the header again.
    built->header = header;
    auto resp =
        state_->client.Do(ctx::WithValue(xctx, kPinnedKey, std::move(pinned)), std::move(*built));
    if (!resp) return errs::Fail(AsTimeout(resp.error()));

    if (!IsRedirectStatus(resp->status) || request.redirect == kRedirectReturn) {
      auto out = Finish(*resp, target, ceiling);
      resp->body->Close();
      return out;
    }
    Discard(*resp);
    if (request.redirect == kRedirectRefuse) return errs::Fail(kErrRedirectRefused);
    const std::string location = resp->header.Get("Location");
    if (location.empty() || redirects >= max_redirects) return errs::Fail(kErrRedirectInvalid);
    KV_ASSIGN_OR_RETURN(urlx::URL next, NextTarget(url, location));

    if (OriginOf(next) != OriginOf(url)) {
      if (!request.allow_cross_origin_redirects) return errs::Fail(kErrRedirectLeavesOrigin);
      // Looks at the method before it is rewritten, so a POST answered with 303 may not cross
      // origins although it would go on as GET.
      if ((body && !body->empty()) || (method != "GET" && method != "HEAD")) {
        return errs::Fail(kErrBodyCrossesOrigin);
      }
      // The shorter header replaces the old one for good: a later hop back to the first origin
      // does not bring Authorization back.
      header = CrossOriginHeader(header);
    }
    const std::string next_method = RedirectedMethod(resp->status, method);
    // The body goes with the old method, and Content-Type would describe a body that is no longer
    // sent.
    if (next_method != method) {
      method = next_method;
      header.Del("Content-Type");
      body.reset();
    }
    // Comes last, because the origin check above still compares with the old URL.
    url = std::move(next);
  }
}

// Sets no deadline of its own; `c` is passed on with just the addresses added.
errs::Result<httpx::ClientResponse> Transport::RoundTrip(const ctx::Context& c,
                                                         httpx::ClientRequest request) const {
  if (!state_) return errs::Fail(kErrTargetUnusable);
  KV_ASSIGN_OR_RETURN(urlx::URL url, ParseTarget(request.url.String()));
  KV_ASSIGN_OR_RETURN(Pinned pinned, PublicAddresses(c, url, state_->resolve, state_->reachable));
  return state_->client.RoundTrip(ctx::WithValue(c, kPinnedKey, std::move(pinned)),
                                  std::move(request));
}

}  // namespace kalvento::transport
