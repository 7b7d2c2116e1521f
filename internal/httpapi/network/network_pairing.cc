/*
 * Turns four POST paths into one handler through which a workstation without an enrollment gets
 * one. The entry step checks transport, path and method in that order; Admit then takes a slot
 * from the budget shared by all requests, and the inner chain sets the time limit before Execute
 * picks the work by path. Each route decodes its body and, where it has identifiers or secrets,
 * checks their form before calling the pairing service. Service errors are reduced to a code and
 * parameters before they are answered. The inner chain has to be set before the first request is
 * admitted.
 */
#include "internal/httpapi/network/network_pairing.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/httpapi/body/network_body.h"
#include "internal/httpapi/chain/activity.h"
#include "internal/httpapi/chain/deadline.h"
#include "internal/httpapi/chain/middleware.h"
#include "internal/httpapi/chain/request_log.h"
#include "internal/httpapi/network/pairing_budget.h"
#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/response/retry_after.h"
#include "internal/httpapi/webstatic/static.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/httpx/mux.h"
#include "internal/services/accounts/secret.h"
#include "internal/services/network/networkpairing/pool.h"
#include "internal/services/server/servermanagement/pairing.h"

namespace kalvento::httpapi::network {
namespace {

namespace sm = servermanagement;
namespace ns = networksetup;

constexpr std::string_view kTimePath = "/api/v1/network-setup/time";
constexpr std::string_view kPreparePath = "/api/v1/network-setup/prepare";
constexpr std::string_view kPollPath = "/api/v1/network-setup/poll";
constexpr std::string_view kRedeemPath = "/api/v1/network-setup/redeem";

// All three body decoders below use these rules. A body of 8192 bytes is within the limit and one
// of 8193 is answered with 413.
constexpr body::NetworkBodyRules kPairingBody{.limit = kMaxPairingBodyBytes, .strict_head = true};

// The same refusal serves a wrong transport and a malformed identifier or secret, so the answer
// does not say which check failed.
errs::Error PairingForbidden() { return apperr::Forbidden("authz.forbidden"); }

// Only the cancellation and deadline of a cause travel on.
errs::Error KeepSignals(apperr::Error fault, const errs::Error& cause) {
  // Cancellation is looked for first, so a cause that carries both signals is passed on as
  // cancelled. What gets wrapped is the bare signal, not the cause, which keeps the cause's text
  // out of the fault.
  if (errs::Is(cause, ctx::kCanceled)) return fault.Wrap(ctx::kCanceled);
  if (errs::Is(cause, ctx::kDeadlineExceeded)) return fault.Wrap(ctx::kDeadlineExceeded);
  return fault;
}

// A refusal of the budget: Retry-After and auth.rate_limited.
void PairingLimited(httpx::ResponseWriter& w, std::chrono::nanoseconds retry) {
  response::RetryAfter(w, retry);
  // Rounds up so that a client which waits as told does not come back too early: 35.2 s becomes
  // 36. A wait of zero or less becomes 1.
  const auto seconds =
      std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(retry).count());
  response::Error(w, apperr::New("auth.rate_limited")
                         .WithParams(apperr::MustParams({{"retryAfterSeconds", seconds}})));
}

// A body without members. With no fields listed, {} decodes, while {"x":1} is refused as
// malformed.
struct PairingEmptyBody {
  static const jsonx::Fields<PairingEmptyBody>& JsonFields() {
    static const jsonx::Fields<PairingEmptyBody> fields{};
    return fields;
  }
};

// The candidate request of a checked enrollment request; none when any part
// is malformed.
std::optional<sm::CandidateRequest> PairingRequest(const ns::EnrollmentRequest& e) {
  // The call serves as a format check and its expiry is dropped. A well-formed but expired id
  // therefore passes here and is left to the service.
  if (!ns::CandidateExpiry(e.candidate_id)) return std::nullopt;
  if (!ns::Device{e.device.id, e.device.instance_id, e.device.name}.Validate()) {
    return std::nullopt;
  }
  if (!networkpairing::PairingSecret(e.poll_secret) || !networkpairing::PairingSecret(e.bearer) ||
      !networkpairing::PairingSecret(e.instance_secret)) {
    return std::nullopt;
  }
  errs::Result<accounts::Secret> secret = accounts::ParseSecret(e.instance_secret);
  if (!secret) return std::nullopt;
  sm::CandidateRequest request;
  request.id = e.candidate_id;
  request.poll_secret = e.poll_secret;
  request.bearer = e.bearer;
  request.device.id = e.device.id;
  request.device.instance_id = e.device.instance_id;
  request.device.name = e.device.name;
  request.secret = std::move(*secret);
  // Email, password and code are carried over as given: no check here refuses on them, so an
  // enrollment without a code still yields a request.
  request.user.email = e.user.email;
  request.user.password = ossl::SecretBytes(e.user.password);
  request.user.code = ossl::SecretBytes(e.user.code);
  return request;
}

// One instance serves all requests, so the counts in its budget hold across connections. The entry
// handler built in NewNetworkPairing owns it.
class PairingRoutes {
 public:
  PairingRoutes(std::shared_ptr<sm::NetworkPairingService> service, clock::NowFunc now)
      : service_(std::move(service)), budget_(std::move(now)) {}

  void Admit(httpx::ResponseWriter& w, httpx::Request& r) {
    // Polling and the time route draw on a class of their own, so workstations waiting for
    // approval do not use up the class of prepare and redeem.
    const bool polls = r.url.path == kPollPath || r.url.path == kTimePath;
    PairingBudget::Admission admission = budget_.Reserve(
        polls ? PairingBudget::Class::kPolls : PairingBudget::Class::kPortal, r.remote_addr);
    if (!admission.admitted) return PairingLimited(w, admission.retry_after);
    // The slot is held until the work itself ends, even when the budget
    // answered for it earlier.
    struct Released {
      // The destructor also runs while an exception unwinds, so a handler that panics gives its
      // slot back. The release itself must not throw, because an exception leaving a destructor
      // ends the process.
      std::function<void()> release;
      ~Released() { release(); }
    } released{std::move(admission.release)};
    budgeted_(w, r);
  }

  void Execute(httpx::ResponseWriter& w, httpx::Request& r) {
    // Set before the dispatch so that error answers of the three routes carry it as well as the
    // good ones.
    w.header().Set("Cache-Control", "no-store");
    if (r.url.path == kTimePath) return Time(w, r);
    if (r.url.path == kPollPath) return Poll(w, r);
    // Whatever is not time or poll ends up here, and anything but redeem counts as prepare. The
    // entry step lets just the four known paths in; a fifth needs its own branch above this line.
    Enrol(w, r, r.url.path == kRedeemPath);
  }

  // Separate from the constructor because the inner chain calls back into this object, which must
  // exist first.
  void set_budgeted(httpx::Handler h) { budgeted_ = std::move(h); }

 private:
  void Time(httpx::ResponseWriter& w, httpx::Request& r) {
    PairingEmptyBody empty;
    if (errs::Result<void> read = body::DecodeNetworkBody(r, kPairingBody, empty); !read) {
      return response::Error(w, read.error());
    }
    errs::Result<ns::CandidateWindow> window = service_->CandidateWindow(r.context);
    if (!window) return response::Error(w, SafeNetworkPairingError(window.error()));
    response::JSON(w, 200, *window);
  }

  void Poll(httpx::ResponseWriter& w, httpx::Request& r) {
    ns::PollRequest poll;
    // The decoder's own fault is answered unchanged, whereas errors of the service go through
    // SafeNetworkPairingError.
    if (errs::Result<void> read = body::DecodeNetworkBody(r, kPairingBody, poll); !read) {
      return response::Error(w, read.error());
    }
    if (!ns::CandidateExpiry(poll.candidate_id) ||
        !networkpairing::PairingSecret(poll.poll_secret)) {
      return response::Error(w, PairingForbidden());
    }
    errs::Result<sm::CandidateStatus> status =
        service_->Poll(r.context, poll.candidate_id, poll.poll_secret);
    if (!status) return response::Error(w, SafeNetworkPairingError(status.error()));
    // The approval's challenge stays on the server.
    response::JSON(w, 200, status->candidate);
  }

  void Enrol(httpx::ResponseWriter& w, httpx::Request& r, bool redeem) {
    ns::EnrollmentRequest body;
    if (errs::Result<void> read = body::DecodeNetworkBody(r, kPairingBody, body); !read) {
      return response::Error(w, read.error());
    }
    // The test for empty stands on its own: if the service's origin were empty too, the comparison
    // alone would accept a body that names none.
    if (body.account_origin.empty() || body.account_origin != service_->AccountOrigin()) {
      return response::Error(w, apperr::Conflict("setup.account_origin_mismatch"));
    }
    // The decoded secrets are wiped when the request goes.
    std::optional<sm::CandidateRequest> request = PairingRequest(body);
    if (!request) return response::Error(w, PairingForbidden());
    // Comes after the format checks, so a malformed request uses up no attempt and the key is a
    // valid instance id. Prepare and redeem share the count: after five prepares, a redeem is the
    // sixth attempt and is refused.
    if (PairingBudget::Admission attempt = budget_.Credential(request->device.instance_id);
        !attempt.admitted) {
      return PairingLimited(w, attempt.retry_after);
    }
    if (!redeem) {
      errs::Result<sm::CandidateView> candidate = service_->Prepare(r.context, *request);
      if (!candidate) return response::Error(w, SafeNetworkPairingError(candidate.error()));
      return response::JSON(w, 200, *candidate);
    }
    errs::Result<networkpairing::Device> device = service_->Redeem(r.context, *request);
    if (!device) return response::Error(w, SafeNetworkPairingError(device.error()));
    // The enrollment is answered only once the candidate reads back as
    // consumed by exactly this device.
    errs::Result<sm::CandidateStatus> back =
        service_->Poll(r.context, request->id, request->poll_secret);
    // Redeem has already succeeded here, so this answer withholds the enrollment but does not undo
    // it. The code is fixed, whatever code the read-back error had.
    if (!back) {
      return response::Error(w, KeepSignals(apperr::New("internal.unavailable"), back.error()));
    }
    const sm::CandidateView& c = back->candidate;
    // The pharmacy id is parsed because it goes out as the tenant. The other comparisons tie the
    // candidate that was read back to the one sent in and to the device just redeemed.
    const bool consistent = ns::ParseServerTenant(c.pharmacy_id).has_value() && c.consumed &&
                            c.id == request->id && c.device_id == device->id &&
                            c.instance_id == device->instance_id;
    if (!consistent) return response::Error(w, apperr::New("internal.unavailable"));
    response::JSON(w, 200,
                   ns::Identity{.tenant = c.pharmacy_id,
                                .device_id = device->id,
                                .instance_id = device->instance_id,
                                .enrollment_generation = device->enrollment_generation});
  }

  std::shared_ptr<sm::NetworkPairingService> service_;
  PairingBudget budget_;
  httpx::Handler budgeted_;
};

}  // namespace

bool IsPairingPath(std::string_view path) {
  return path == kTimePath || path == kPreparePath || path == kPollPath || path == kRedeemPath;
}

errs::Error SafeNetworkPairingError(const errs::Error& err) {
  // Builds a new fault from code and parameters instead of trimming the old one, so nothing else
  // of the error can slip through.
  if (const std::optional<apperr::Error> fault = apperr::From(err)) {
    return KeepSignals(apperr::New(fault->code()).WithParams(fault->params()), err);
  }
  return KeepSignals(apperr::New("internal.unavailable"), err);
}

errs::Result<httpx::Handler> NewNetworkPairing(
    std::shared_ptr<servermanagement::NetworkPairingService> service, clock::NowFunc now,
    const Options& options) {
  if (service == nullptr || !now) {
    return errs::Fail(errs::New("httpapi: network pairing dependencies are required"));
  }
  auto routes = std::make_shared<PairingRoutes>(std::move(service), std::move(now));
  routes->set_budgeted(chain::Chain(
      [routes = routes.get()](httpx::ResponseWriter& w, httpx::Request& r) {
        routes->Execute(w, r);
      },
      {chain::EnforceRequestBudget([](const httpx::Request&) -> std::chrono::nanoseconds {
        // The 15 seconds cover the work after admission; the checks in front of it are not timed.
        return kPairingRequestBudget;
      })}));
  // Names the matched route in the activity record; the entry step below
  // dispatches.
  auto table = std::make_shared<httpx::ServeMux>();
  for (std::string_view path : {kTimePath, kPreparePath, kPollPath, kRedeemPath}) {
    // The handlers are empty because the table is there for matching paths, not for serving them.
    table->Handle(std::string("POST ") + std::string(path),
                  [](httpx::ResponseWriter&, httpx::Request&) {});
  }
  const logx::Logger logger = options.logger ? *options.logger : logx::Default();
  httpx::Handler entry = [routes](httpx::ResponseWriter& w, httpx::Request& r) {
    // The transport comes first, so a GET of the time path with a query is answered 403 and not
    // 405, and an unknown path over a poor transport gets 403 and not 404.
    if (!NetworkSetupTransportAllowed(r)) return response::Error(w, PairingForbidden());
    if (!IsPairingPath(r.url.path)) return webstatic::WriteAPINotFound(w, r);
    if (r.method != "POST") {
      static const std::vector<std::string> allowed{"POST"};
      return response::MethodNotAllowed(w, allowed);
    }
    routes->Admit(w, r);
  };
  // The guard gives a 429 without Retry-After, such as a rate limit reported by the service, 60
  // seconds. A value set by PairingLimited is kept.
  return chain::Chain(std::move(entry),
                      {chain::RecoverPanics(logger), chain::RequestID(), chain::SecurityHeaders(),
                       response::GuardRetryAfter(std::chrono::seconds(60)),
                       chain::LogRequests(logger, options.faults, options.activity),
                       chain::NoteRegisteredActivityRoute(table, table)});
}

}  // namespace kalvento::httpapi::network
