/*
 * Sends requests to partner hosts one turn at a time and bounds how long each exchange may last.
 * ThroughPartnerTransport wraps a client's transport in a VododediTransport, which reserves the
 * host's turn, starts the time limit and hands the request to the wrapped transport. The answer's
 * body then carries the limit's cancel function until reading is over. Pacing holds only among
 * clients that share one VododediTraffic, because the turns live in its egress.
 */
#include "internal/integrations/partner/partner.h"

#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/field.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/transport/transport.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::partner {

namespace pacing = ::kalvento::integrations::telemedicine::pacing;

std::shared_ptr<const VododediTraffic> NewVododediTraffic(
    std::shared_ptr<pacing::Clock> clock, std::shared_ptr<const transport::Transport> way_out) {
  auto egress = std::make_shared<pacing::Egress>(clock);
  return std::make_shared<const VododediTraffic>(
      VododediTraffic{std::move(egress), std::move(way_out), std::move(clock)});
}

Client ThroughPartnerTransport(std::optional<Client> client,
                               std::shared_ptr<const VododediTraffic> traffic) {
  Client routed = client ? *client : PinnedPartnerClient();
  // The way out replaces only the transport of the pinned client; the 15-second limit stays. A
  // client passed in keeps its own transport.
  if (!client && traffic && traffic->way_out) routed.transport = traffic->way_out;
  // The guarded transport, never an unguarded one, stands in for a missing
  // transport: partner hosts come from the pharmacies' settings.
  std::shared_ptr<const httpx::RoundTripper> next =
      routed.transport ? routed.transport
                       : std::make_shared<const transport::Transport>(transport::Transport::New());
  routed.transport = std::make_shared<const VododediTransport>(std::move(traffic), std::move(next),
                                                               routed.timeout);
  // The limit has moved into the VododediTransport above, so this must follow its construction. A
  // limit left here could also count the wait for the turn.
  routed.timeout = std::chrono::nanoseconds::zero();
  return routed;
}

VododediTransport::VododediTransport(std::shared_ptr<const VododediTraffic> traffic,
                                     std::shared_ptr<const httpx::RoundTripper> next,
                                     std::chrono::nanoseconds timeout)
    : traffic_(std::move(traffic)), next_(std::move(next)), timeout_(timeout) {
  // The members are tested, not the parameters, which the initializer list has already moved from.
  if (!traffic_ || !traffic_->egress || !next_) {
    throw errs::Panic("partner: the partner transport needs traffic and a transport");
  }
}

errs::Result<httpx::ClientResponse> VododediTransport::RoundTrip(
    const ctx::Context& c, httpx::ClientRequest request) const {
  KV_TRY(traffic_->egress->Gate(request.url.host).Reserve(c));
  if (timeout_ <= std::chrono::nanoseconds::zero()) return next_->RoundTrip(c, std::move(request));
  // The limit starts only now, after the turn came.
  auto [limited, cancel] = ctx::WithTimeout(c, timeout_);
  auto response = next_->RoundTrip(limited, std::move(request));
  // Without a body nothing would later release the limit, so it is cancelled here.
  if (!response || !response->body) {
    cancel();
    return response;
  }
  // Cancelling here instead would end the context while the caller still reads, so the cancel
  // function travels with the body.
  response->body = std::make_unique<VododediDeadlineBody>(std::move(response->body), cancel);
  return response;
}

VododediDeadlineBody::VododediDeadlineBody(std::unique_ptr<httpx::Body> body,
                                           ctx::CancelFunc cancel)
    : body_(std::move(body)), cancel_(std::move(cancel)) {
  if (!body_) throw errs::Panic("partner: a deadline body needs a body");
}

VododediDeadlineBody::~VododediDeadlineBody() { Close(); }

errs::Result<std::size_t> VododediDeadlineBody::Read(std::span<char> buffer) {
  auto n = body_->Read(buffer);
  // Zero bytes mean the end only when there was room to read into; an empty buffer also yields
  // zero and must not release the limit.
  if (!n || (*n == 0 && !buffer.empty())) Release();
  return n;
}

void VododediDeadlineBody::Close() {
  Release();
  body_->Close();
}

void VododediDeadlineBody::Release() {
  if (!cancel_) return;
  // The member is emptied before the call, so the cancel function runs once however often reading,
  // closing and destruction get here.
  const ctx::CancelFunc cancel = std::move(cancel_);
  cancel_ = nullptr;
  cancel();
}

Client PinnedPartnerClient() {
  // The transport hands every redirect back as the answer.
  return Client{std::make_shared<const transport::Transport>(transport::Transport::New()),
                kPartnerRequestTimeout};
}

errs::Result<std::string> PartnerAPIBase(std::string_view host) {
  const auto malformed = [] {
    static const apperr::Field field = *apperr::FieldByName("partner.interim.host");
    apperr::ValidationError v = apperr::NewValidation();
    v.Add(field, "validation.malformed");
    return errs::Fail(*v.Err());
  };
  const std::string_view text = textfold::TrimSpace(host);
  if (text.find('#') != std::string_view::npos) return malformed();
  auto url = urlx::Parse(text);
  if (!url || url->scheme != "https" || url->host.empty() || url->user ||
      url->path.find_first_not_of('/') != std::string::npos || url->force_query ||
      !url->raw_query.empty() || !url->fragment.empty() || !url->raw_fragment.empty() ||
      !url->opaque.empty()) {
    return malformed();
  }
  return "https://" + url->host + "/api/v1";
}

}  // namespace kalvento::partner
