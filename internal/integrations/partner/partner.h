#pragma once

// The one way out to the partner platform: every request to its partner API
// and to the pharmacy dashboards waits for its host's turn in the process's
// egress (request starts to one host at least the egress gap apart, first
// come first served) and only then starts its own time limit, which stays in
// force while the answer is read. The pinned client is the guarded HTTPS
// transport under that rule; the partner API's base is derived from a
// dashboard host that must be a bare HTTPS origin.

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/integrations/telemedicine/http_client.h"
#include "internal/integrations/telemedicine/pacing/clock.h"
#include "internal/integrations/telemedicine/pacing/egress.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/transport/transport.h"

namespace kalvento::partner {
// The partner traffic of the process: one egress, made once by the
// composition root and shared by everything that speaks to the platform,
// and the way out that partner requests without a transport of their own
// leave by (the guarded public transport when none). The way out is a
// guarded transport of its own kind, so that what fetches documents the
// platform links to (the carrier's labels) can leave the same way.
struct VododediTraffic {
  std::shared_ptr<integrations::telemedicine::pacing::Egress> egress;
  std::shared_ptr<const transport::Transport> way_out{};
  // The clock the egress paces by, which the dashboard adapters pace by too.
  std::shared_ptr<integrations::telemedicine::pacing::Clock> clock{};
};

// Traffic whose egress runs on the clock; without a way out its requests
// leave by the guarded public transport.
std::shared_ptr<const VododediTraffic> NewVododediTraffic(
    std::shared_ptr<integrations::telemedicine::pacing::Clock> clock,
    std::shared_ptr<const transport::Transport> way_out = nullptr);

// A client of the partner platform: its transport (one exchange per
// request; redirects come back as answers) and the time limit of each
// request with its answer read, none when zero or less. The dashboard's
// client, since every partner request goes out the same way.
using Client = integrations::telemedicine::HTTPClient;

inline constexpr std::chrono::seconds kPartnerRequestTimeout{15};

// A copy of the client (the pinned client, over the traffic's way out when
// it has one, when none is given) whose transport waits for the traffic's
// host turn and then applies the client's time limit; the copy has no limit
// of its own. A client without a transport gets the guarded one.
Client ThroughPartnerTransport(std::optional<Client> client,
                               std::shared_ptr<const VododediTraffic> traffic);

// Waits for the request host's turn, then passes the request on under its
// time limit. Any number of tasks may use one at once.
class VododediTransport final : public httpx::RoundTripper {
 public:
  VododediTransport(std::shared_ptr<const VododediTraffic> traffic,
                    std::shared_ptr<const httpx::RoundTripper> next,
                    std::chrono::nanoseconds timeout);

  // A caller whose context ends while it waits for the turn gets the
  // context's error and nothing is sent. The wait does not count against
  // the time limit.
  errs::Result<httpx::ClientResponse> RoundTrip(const ctx::Context& c,
                                                httpx::ClientRequest request) const override;

 private:
  std::shared_ptr<const VododediTraffic> traffic_;
  std::shared_ptr<const httpx::RoundTripper> next_;
  std::chrono::nanoseconds timeout_;
};

// An answer body read under its request's time limit: the limit is
// released once a read ends the body (its end or any failure), when it is
// closed, or when it is destroyed unread.
class VododediDeadlineBody final : public httpx::Body {
 public:
  VododediDeadlineBody(std::unique_ptr<httpx::Body> body, ctx::CancelFunc cancel);
  ~VododediDeadlineBody() override;
  VododediDeadlineBody(const VododediDeadlineBody&) = delete;
  VododediDeadlineBody& operator=(const VododediDeadlineBody&) = delete;

  errs::Result<std::size_t> Read(std::span<char> buffer) override;
  void Close() override;

 private:
  void Release();

  std::unique_ptr<httpx::Body> body_;
  ctx::CancelFunc cancel_;
};

// The guarded outbound HTTPS transport (public addresses only, the system's
// roots) with a 15-s limit per request; redirects are never followed.
Client PinnedPartnerClient();

// "https://" + host (with its port) + "/api/v1" of a dashboard host that is
// a bare HTTPS origin (surrounding blanks and trailing slashes allowed);
// anything else is validation.failed with "partner.interim.host"
// validation.malformed.
errs::Result<std::string> PartnerAPIBase(std::string_view host);

}  // namespace kalvento::partner
