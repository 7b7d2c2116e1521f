#include "internal/services/network/weighingrelay/relay.h"

#include "internal/domain/weighing/local_weighing_request.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/random.h"

namespace kalvento::weighingrelay {
namespace {

namespace wg = domain::weighing;

// The web view's weight request is read up to one byte beyond what the
// capture codec accepts, so that a longer one is refused as too large.
constexpr std::size_t kMaxWeighingBody = 1 << 20;

errs::Error RelayUnavailable() { return apperr::New("internal.unavailable"); }

// A capture on its way to the server, as the journal or the request holds it.
struct Capture {
  tenant::ID tenant{};
  std::string id{};
  std::string digest{};
  std::string order_number{};
  wg::Measurement measurement{};
  bool journaled = false;
};

}  // namespace

errs::Result<Reply> WeighingRelay::Weigh(httpx::Request& r,
                                         const std::optional<auth::Session>& session,
                                         std::string_view station) const {
  if (!mu_.TryLock()) return errs::Fail(apperr::Conflict("scale.capture_pending"));
  errs::Result<Reply> reply = WeighHeld(r, session, station);
  mu_.Unlock();
  return reply;
}

errs::Result<void> WeighingRelay::SettlePending(const ctx::Context& c) const {
  if (!mu_.TryLock()) return errs::Fail(apperr::Conflict("scale.capture_pending"));
  errs::Result<void> settled = SettleHeld(c);
  mu_.Unlock();
  return settled;
}

namespace {

// Where the server's answer leaves the capture: committed to the balance's
// pan when recorded, dropped from the journal when only rehearsed.
errs::Result<void> Finish(services::localhardware::HardwareCaptures& captures,
                          const ctx::Context& c, const Capture& capture, bool committed) {
  if (!capture.journaled) return {};
  if (committed) {
    return captures.CommitCapture(c, capture.tenant, capture.id, capture.measurement);
  }
  return captures.DiscardCapture(c, capture.tenant, capture.id);
}

// Decides a capture whose answer is unknown: the server's receipt when it
// recorded it (the receipt's answer then), or a cancellation there when it
// did not (nothing then). Undecided: internal.unavailable.
errs::Result<std::optional<Reply>> Resolve(const desktopprinting::ServerExchange& client,
                                           services::localhardware::HardwareCaptures& captures,
                                           const ctx::Context& c, const Capture& capture) {
  const std::string path = "/api/v1/scan/captures/" + capture.id;
  const auto recorded = [&](const Reply& reply) -> errs::Result<std::optional<Reply>> {
    errs::Result<std::pair<bool, bool>> outcome = domain::weighing::LocalCaptureOutcome(
        reply.body, capture.id, capture.digest, capture.order_number, capture.measurement.Mass());
    if (!outcome) return errs::Fail(RelayUnavailable());
    KV_TRY(Finish(captures, c, capture, outcome->first));
    return std::optional<Reply>(reply);
  };
  errs::Result<Reply> receipt = client.Exchange(c, "GET", path);
  if (!receipt) return errs::Fail(RelayUnavailable());
  if (receipt->status == 200) return recorded(*receipt);
  if (receipt->status != 404) return errs::Fail(RelayUnavailable());
  // Never recorded: the identifier is spent before the capture is dropped.
  errs::Result<Reply> cancelled = client.Exchange(c, "POST", path + "/cancel",
                                                  R"({"requestDigest":")" + capture.digest + "\"}");
  if (!cancelled || cancelled->status != 200) return errs::Fail(RelayUnavailable());
  if (!domain::weighing::LocalCaptureCancelled(cancelled->body, capture.id, capture.digest)) {
    // Recorded meanwhile: the cancellation answered the record.
    return recorded(*cancelled);
  }
  KV_TRY(Finish(captures, c, capture, false));
  return std::optional<Reply>();
}

}  // namespace

errs::Result<void> WeighingRelay::SettleHeld(const ctx::Context& c) const {
  if (captures_ == nullptr) return errs::Fail(RelayUnavailable());
  KV_ASSIGN_OR_RETURN(const std::optional<services::localhardware::LocalCaptureState> held,
                      captures_->Capture(c));
  if (!held || held->committed) return {};
  if (client_ == nullptr) return errs::Fail(apperr::Conflict("scale.capture_pending"));
  KV_ASSIGN_OR_RETURN(const tenant::ID tenant, networksetup::ParseServerTenant(held->tenant));
  const Capture capture{.tenant = tenant,
                        .id = held->value.id,
                        .digest = held->request_digest,
                        .order_number = held->order_number,
                        .measurement = held->value.Measurement(),
                        .journaled = true};
  if (!Resolve(*client_, *captures_, c, capture)) {
    return errs::Fail(apperr::Conflict("scale.capture_pending"));
  }
  return {};
}

errs::Result<Reply> WeighingRelay::WeighHeld(httpx::Request& r,
                                             const std::optional<auth::Session>& session,
                                             std::string_view station) const {
  const auto fail = [](const errs::Error& err) -> errs::Result<Reply> { return errs::Fail(err); };
  if (client_ == nullptr) return fail(desktopprinting::ServerRequired());
  if (captures_ == nullptr) return fail(RelayUnavailable());
  if (!session) return fail(apperr::Unauthenticated("auth.required"));
  std::string body;
  if (r.body) {
    errs::Result<std::string> read = httpx::ReadUpTo(*r.body, kMaxWeighingBody + 1);
    if (!read) return fail(apperr::Invalid("request.invalid_parameter"));
    body = *std::move(read);
  }
  errs::Result<domain::weighing::LocalWeighingRequest> request =
      domain::weighing::DecodeLocalWeighingRequest(body);
  if (!request) return fail(request.error());
  const ctx::Context& c = r.context;
  if (request->measurement.Source() != wg::Source::kScale) {
    // Nothing was taken from this balance: the server alone decides.
    errs::Result<Reply> reply = client_->Exchange(c, "POST", kWeightPath, request->body);
    if (!reply) return fail(RelayUnavailable());
    return reply;
  }
  // A capture that still waits is settled first; no weight is taken over it.
  if (errs::Result<void> settled = SettleHeld(c); !settled) return fail(settled.error());

  errs::Result<std::string> random = ossl::RandomBytes(16);
  if (!random) return fail(RelayUnavailable());
  Capture capture{.tenant = session->tenant,
                  .id = encoding::EncodeHex(*random),
                  .digest = {},
                  .order_number = request->order_number,
                  .measurement = request->measurement,
                  .journaled = !captures_->BalanceSimulated()};
  errs::Result<std::pair<std::string, std::string>> sent = request->CaptureBody(capture.id);
  if (!sent) return fail(sent.error());
  capture.digest = sent->second;
  if (capture.journaled) {
    services::localhardware::LocalCaptureState pending{
        .value = {.id = capture.id,
                  .mass = capture.measurement.Mass(),
                  .stability = capture.measurement.Stability()},
        .tenant = std::string(session->tenant.String()),
        .committed = false,
        .empty_seen = false,
        .request = sent->first,
        .request_digest = capture.digest,
        .intent_digest = request->intent_digest,
        .user_id = session->subject,
        .station = std::string(station),
        .order_number = capture.order_number,
        .previous = nullptr};
    if (errs::Result<void> kept = captures_->PrepareCapture(c, std::move(pending)); !kept) {
      return fail(kept.error());
    }
  }

  errs::Result<Reply> reply = client_->Exchange(c, "POST", kWeightPath, sent->first);
  if (reply && reply->status >= 400 && reply->status < 500) {
    // Refused before anything was recorded: the capture is given up.
    if (errs::Result<void> dropped = Finish(*captures_, c, capture, false); !dropped) {
      return fail(dropped.error());
    }
    return reply;
  }
  if (reply && (reply->status == 200 || reply->status == 201)) {
    errs::Result<std::pair<bool, bool>> outcome = domain::weighing::LocalCaptureOutcome(
        reply->body, capture.id, capture.digest, capture.order_number, capture.measurement.Mass());
    if (outcome) {
      if (errs::Result<void> done = Finish(*captures_, c, capture, outcome->first); !done) {
        return fail(done.error());
      }
      return reply;
    }
  }
  // No answer, or not one of this capture: the server's receipt decides.
  errs::Result<std::optional<Reply>> resolved = Resolve(*client_, *captures_, c, capture);
  if (!resolved || !*resolved) return fail(RelayUnavailable());
  return **std::move(resolved);
}

}  // namespace kalvento::weighingrelay
