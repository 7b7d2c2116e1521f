/*
 * Puts a mux in front of a handler: a gated pattern leads to a refusal or to a check of the query,
 * and the "/" pattern takes the rest. The table decides the treatment, which a gate without
 * relaying tightens to refusal. The refusals share one chain, which writes the fault and logs the
 * request.
 */
#include "internal/httpapi/network/network_hardware_gate.h"

#include <memory>
#include <utility>

#include "internal/httpapi/chain/activity.h"
#include "internal/httpapi/chain/middleware.h"
#include "internal/httpapi/chain/request_log.h"
#include "internal/httpapi/printing/print_routes.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/mux.h"

namespace kalvento::httpapi::network {
namespace {

using enum HardwareGateTreatment;

// Patterns carry the method, so a POST to a path listed just with GET falls through to the guarded
// handler, while a GET pattern matches HEAD as well.
constexpr HardwareGateRoute kGated[] = {
    {"GET /api/v1/scale", kRefused},
    {"GET /api/v1/scale/weight", kRefused},
    {"POST /api/v1/scale/tare", kRefused},
    {"POST /api/v1/scale/zero", kRefused},
    {"POST /api/v1/scale/place", kRefused},
    {"GET /api/v1/scale/ports", kRefused},
    {"POST /api/v1/scale/sniff", kRefused},
    {"GET /api/v1/qes-station", kRefused},
    {"GET /api/v1/qes-station/identify", kRefused},
    {"POST /api/v1/qes-station/sign", kRefused},
    {"POST /api/v1/print/documents", kPrintCheck},
    {"POST /api/v1/print/batch", kRefused},
    {"POST /api/v1/print/log/{entryId}/reprint", kRefused},
    {"GET /api/v1/print/printers", kRefused},
    {"GET /api/v1/print/status", kRefused},
    {"GET /api/v1/print/test", kRefused},
    {"POST /api/v1/print/test", kRefused},
    {"POST /api/v1/product-types/{key}/documents/{document}", kPrintCheck},
    {"GET /api/v1/devices", kRefused},
    {"PUT /api/v1/devices", kRefused},
    {"POST /api/v1/scan/weight", kPasses},
};

void RefuseHardware(httpx::ResponseWriter& w, httpx::Request&) {
  response::Error(w, apperr::New("internal.unavailable"));
}

}  // namespace

std::span<const HardwareGateRoute> HardwareGateRoutes() { return kGated; }

httpx::Handler NetworkHardwareGate(httpx::Handler protected_handler, bool relaying_allowed,
                                   const Options& options) {
  auto mux = std::make_shared<httpx::ServeMux>();
  // The refusal notes its route in a table of its own: it is registered in
  // the mux, so holding the mux would keep both alive for good, and the
  // server builds this gate for every request of a paired workstation.
  auto refused_routes = std::make_shared<httpx::ServeMux>();
  for (const HardwareGateRoute& route : kGated) {
    // Without relaying a kPasses entry counts as kRefused, so POST /api/v1/scan/weight is
    // registered and refused; with relaying it is skipped. The loop below has to pick the same
    // routes, or a refusal would have no pattern to note. Print checks belong here too, since they
    // may end in a refusal.
    if ((relaying_allowed ? route.with_relaying : kRefused) == kPasses) continue;
    refused_routes->Handle(route.pattern, [](httpx::ResponseWriter&, httpx::Request&) {});
  }
  const logx::Logger logger = options.logger ? *options.logger : logx::Default();
  const httpx::Handler refuse = chain::Chain(
      RefuseHardware, {chain::RecoverPanics(logger), chain::RequestID(), chain::SecurityHeaders(),
                       chain::LogRequests(logger, options.faults, options.activity),
                       chain::NoteRegisteredActivityRoute(refused_routes, refused_routes)});
  for (const HardwareGateRoute& route : kGated) {
    const HardwareGateTreatment treatment = relaying_allowed ? route.with_relaying : kRefused;
    if (treatment == kPasses) continue;
    if (treatment == kRefused) {
      mux->Handle(route.pattern, refuse);
      continue;
    }
    // The guarded handler is copied into the closure, not moved, because other routes and the
    // fallback still need it.
    mux->Handle(route.pattern,
                [next = protected_handler, refuse](httpx::ResponseWriter& w, httpx::Request& r) {
                  // Judged anew for each request: ?print=1 and also ?print=0 are refused, while
                  // ?print= or no print at all goes on to the handler.
                  if (printing::PrintQueryFlag(r.Query(), "print")) return refuse(w, r);
                  next(w, r);
                });
  }
  mux->Handle("/", std::move(protected_handler));
  return [mux](httpx::ResponseWriter& w, httpx::Request& r) { mux->ServeHTTP(w, r); };
}

}  // namespace kalvento::httpapi::network
