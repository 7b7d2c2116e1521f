/*
 * Requests whose cleaned path belongs to the print route leave the device's handler and run
 * through an outer chain, the exactness and method check, and then a session chain that ends in
 * ServePrintCall. There the caller is put into the request context as an actor, checked by
 * NetworkPrintActor, and the decoded call goes to the coordinator with that same context, so the
 * coordinator can ask for the actor again. The order matters: the actor must be stored before it
 * is checked, and the call's station is overwritten before the coordinator sees it. Answers are
 * bounded twice, by document size and by encoded size, before a status is sent.
 */
#include "internal/httpapi/networkdevice/network_printing.h"

#include <string>
#include <utility>

#include "internal/httpapi/body/network_body.h"
#include "internal/httpapi/chain/activity.h"
#include "internal/httpapi/chain/deadline.h"
#include "internal/httpapi/chain/middleware.h"
#include "internal/httpapi/chain/request_log.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/origin/origin.h"
#include "internal/httpapi/printing/print_routes.h"
#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/station/station.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/authz/policy.h"
#include "internal/platform/httpx/path.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::httpapi::networkdevice {
namespace {

namespace np = networkprinting;

// Links ServePrintCall, which stores the actor, with NetworkPrintActor, which reads it back. It is
// private to this file, so other code gets the actor through the checks of that function.
const ctx::Key<np::Actor> kNetworkPrintActorKey;

// One error for every way a caller can fail to match, so the answer does not tell which of the
// checks refused it.
errs::Error PrintAuthRequired() { return apperr::Unauthenticated("auth.required"); }

// What one print route serves with.
struct NetworkPrintRoute {
  std::shared_ptr<NetworkPrintService> service;
  tenant::ID tenant;
  std::string device_id;
  std::string generation;
  std::int64_t max_document_bytes = 0;
};

void ServePrintCall(const NetworkPrintRoute& route, httpx::ResponseWriter& w, httpx::Request& r) {
  // This helper and the station lookup below are handed the writer, and nothing is written here
  // when they yield no value.
  const std::optional<tenant::ID> tenant = chain::StationTenant(w, r);
  if (!tenant) return;
  const std::optional<domain::stations::StationID> station = printing::PrintStationOf(w, r);
  if (!station) return;
  const std::optional<kalvento::auth::Session> session = chain::SessionFrom(r.context);
  // A valid session of another pharmacy is answered like no session at all.
  if (!session || session->tenant != route.tenant) return response::Error(w, PrintAuthRequired());
  r.context = ctx::WithValue(r.context, kNetworkPrintActorKey,
                             np::Actor{.tenant = route.tenant.String(),
                                       .device_id = route.device_id,
                                       .workstation = station->String(),
                                       .user_id = session->subject,
                                       .generation = route.generation});
  // Checked before the body is decoded, so a caller without the right to write gets that denial
  // whatever the body holds.
  if (errs::Result<np::Actor> actor = NetworkPrintActor(r.context); !actor) {
    return response::Error(w, actor.error());
  }
  np::Call call;
  if (errs::Result<void> decoded = DecodeNetworkPrintCall(r, call); !decoded) {
    return response::Error(w, decoded.error());
  }
  // A workstation prints for its own station only.
  if (call.request) call.request->station = *station;
  // The station is overwritten and not compared. Single and batch parts are handled separately
  // because one call can carry both.
  if (call.batch) call.batch->station = *station;
  // Comes after decoding, so a malformed call is reported as such even where no coordinator is
  // set.
  if (route.service == nullptr) return response::Error(w, apperr::New("internal.unavailable"));
  errs::Result<np::Answer> answer = route.service->Call(r.context, call);
  if (!answer) return response::Error(w, NetworkPrintFault(answer.error()));
  // Compares the raw document bytes. The size is cast to the signed type of the limit so that both
  // sides of the comparison have the same signedness.
  const bool oversized =
      answer->prepared &&
      static_cast<std::int64_t>(answer->prepared->document.bytes.size()) > route.max_document_bytes;
  if (oversized) return response::Error(w, apperr::New("internal.unavailable"));
  errs::Result<std::string> encoded = jsonx::Encode(*answer);
  // Second bound, on the whole encoded answer, because the fields around the document add to it
  // too. With a limit of 64 bytes the document may take 4 * 22 = 88 characters, so the answer may
  // have 2,097,240 bytes.
  if (!encoded || static_cast<std::int64_t>(encoded->size()) >
                      MaxNetworkPrintAnswerBytes(route.max_document_bytes)) {
    // The encoded text contains the document, so it is wiped on this path as well as after
    // sending.
    if (encoded) ossl::Wipe(*encoded);
    return response::Error(w, apperr::New("internal.unavailable"));
  }
  w.header().Set("Content-Type", "application/json");
  w.header().Set("Cache-Control", "no-store");
  // The status goes out only once the answer is encoded and within bounds; after this line a
  // failure could no longer be turned into an error answer. That is also why the result of the
  // write is dropped.
  w.WriteHeader(200);
  errs::Discard(w.Write(*encoded));
  ossl::Wipe(*encoded);
}

// The exactness and method rules, then the session chain and the route.
httpx::Handler NetworkPrintDispatcher(httpx::Handler session_chain) {
  return [session_chain = std::move(session_chain)](httpx::ResponseWriter& w, httpx::Request& r) {
    // The decoded and the escaped path must both match: "/api/v1/print/%6cocal" decodes to the
    // right path but is refused for its spelling. A request to switch protocols is refused here as
    // well.
    const bool exact = r.url.path == kNetworkPrintPath &&
                       r.url.EscapedPath() == kNetworkPrintPath && r.url.opaque.empty() &&
                       r.url.raw_query.empty() && !r.url.force_query &&
                       r.header.Get("Upgrade").empty();
    if (!exact) return response::Error(w, apperr::Invalid("request.invalid_parameter"));
    if (r.method != "POST") {
      static const std::vector<std::string> allowed{"POST"};
      return response::MethodNotAllowed(w, allowed);
    }
    // Set before the session chain runs, because the activity and idle timeout steps are in there.
    // It replaces whatever value the client sent.
    r.header.Set(chain::kBackgroundHeader, "1");
    session_chain(w, r);
  };
}

}  // namespace

std::int64_t MaxNetworkPrintAnswerBytes(std::int64_t max_document_bytes) {
  // Padded base64 turns each started group of 3 bytes into 4 characters, and adding 2 before the
  // division rounds up: 3 bytes give 4 characters, 4 bytes give 8.
  return 4 * ((max_document_bytes + 2) / 3) + 2'097'152;
}

bool NetworkPrintPathClaims(std::string_view path) {
  // Cleaning first means that "/api/v1/print//local" is claimed too and then refused by the
  // dispatcher, instead of falling through to the device's handler. The slash in the prefix keeps
  // "/api/v1/print/locally" out.
  const std::string cleaned = httpx::CleanPath(path);
  return cleaned == kNetworkPrintPath || cleaned.starts_with(std::string(kNetworkPrintPath) + "/");
}

// Each branch wraps the original error, so the cause stays available behind the public code. A
// coordinator at capacity looks the same to the client as one that is unavailable.
errs::Error NetworkPrintFault(const errs::Error& err) {
  if (errs::Is(err, np::kErrInvalidRequest)) {
    return apperr::Invalid("request.invalid_parameter").Wrap(err);
  }
  if (errs::Is(err, np::kErrConflict)) return apperr::Conflict("resource.conflict").Wrap(err);
  if (errs::Is(err, np::kErrNotFound)) return apperr::NotFound("resource.not_found").Wrap(err);
  if (errs::Is(err, np::kErrUnavailable) || errs::Is(err, np::kErrCapacity)) {
    return apperr::New("internal.unavailable").Wrap(err);
  }
  return printing::PrintFault(err);
}

errs::Result<np::Actor> NetworkPrintActor(const ctx::Context& c) {
  // A context that is cancelled or past its deadline no longer vouches for a caller.
  if (c.Err()) return errs::Fail(PrintAuthRequired());
  const np::Actor* actor = c.Value(kNetworkPrintActorKey);
  if (actor == nullptr) return errs::Fail(PrintAuthRequired());
  const std::optional<kalvento::auth::Session> session = chain::SessionFrom(c);
  // The stored actor is not taken on its own word: user, pharmacy and station are compared with
  // what the context says now. An actor for "tresen-2" in a context whose station is "tresen-3" is
  // refused.
  if (!session || session->subject != actor->user_id || session->tenant.String() != actor->tenant ||
      station::From(c) != actor->workstation) {
    return errs::Fail(PrintAuthRequired());
  }
  KV_TRY(authz::Require(chain::PrincipalFrom(c, *session), authz::Capability::kWritePharmacyData,
                        session->tenant));
  return *actor;
}

errs::Result<void> DecodeNetworkPrintCall(httpx::Request& r, np::Call& call) {
  return body::DecodeNetworkBody(r, body::NetworkBodyRules{.limit = kMaxNetworkPrintCallBytes},
                                 call);
}

httpx::Handler WithNetworkPrinting(httpx::Handler device_handler,
                                   std::shared_ptr<const Options> options,
                                   const NetworkDeviceOptions& device) {
  const Options& o = *options;
  const logx::Logger logger = o.logger ? *o.logger : logx::Default();
  // Copied by value into the handler, so a later change to the device's options does not reach it.
  // A budget of 0 becomes kMaxLocalPrintDocumentBytes here; left at 0 it would refuse every
  // document that is not empty.
  const NetworkPrintRoute route{.service = device.local_printing,
                                .tenant = device.tenant,
                                .device_id = device.id,
                                .generation = device.enrollment_generation,
                                .max_document_bytes = device.local_print_max_document_bytes == 0
                                                          ? kMaxLocalPrintDocumentBytes
                                                          : device.local_print_max_document_bytes};
  // Kept apart from the outer chain so that the dispatcher can refuse a wrong path or method
  // before a session is looked up.
  httpx::Handler session_chain = chain::Chain(
      [route](httpx::ResponseWriter& w, httpx::Request& r) { ServePrintCall(route, w, r); },
      {chain::AuthenticateSession(o.sessions), chain::NoteTenant(),
       chain::NoteActivity(o.activity_device_id), chain::EnforceIdleTimeout(o.sessions),
       chain::TrustedWorkstation(o.workstation)});
  // The dispatcher sits inside these steps, so its own refusals are logged and carry the security
  // headers like other answers.
  httpx::Handler print_chain =
      chain::Chain(NetworkPrintDispatcher(std::move(session_chain)),
                   {chain::RecoverPanics(logger), chain::RequestID(), chain::SecurityHeaders(),
                    chain::LogRequests(logger, o.faults, o.activity),
                    chain::EnforceRequestBudget(chain::BudgetFunc(chain::RouteBudget)),
                    origin::Guard(o.public_origin)});
  return [print_chain = std::move(print_chain), device_handler = std::move(device_handler)](
             httpx::ResponseWriter& w, httpx::Request& r) {
    if (NetworkPrintPathClaims(r.url.path)) return print_chain(w, r);
    device_handler(w, r);
  };
}

}  // namespace kalvento::httpapi::networkdevice
