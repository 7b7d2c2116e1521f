/*
 * Assembles the handlers that answer the workstation's hardware routes. The routes are mounted on
 * a mux, and its patterns are also turned into a table from path to methods. That one table
 * decides whether a request is claimed and, inside the chain, whether its spelling and method are
 * accepted. Claiming is lenient and serving is strict, so a badly spelled request is claimed here
 * and then refused. The device-status handler stays apart: it uses its mux for matching alone and
 * hands the request straight to the probe.
 */
#include "internal/httpapi/local/local_device_handler.h"

#include <utility>

#include "internal/httpapi/body/guard.h"
#include "internal/httpapi/chain/activity.h"
#include "internal/httpapi/chain/deadline.h"
#include "internal/httpapi/chain/middleware.h"
#include "internal/httpapi/chain/request_log.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/origin/origin.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/scale/scale_routes.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/mux.h"
#include "internal/platform/httpx/path.h"

namespace kalvento::httpapi::local {
namespace {

using DeviceMethods = std::map<std::string, std::set<std::string>>;

void AnswerUnavailable(httpx::ResponseWriter& w, httpx::Request&) {
  response::Error(w, apperr::New("internal.unavailable"));
}

// Splits each pattern at its first blank, so "POST /api/v1/scan/weight" adds POST to the set under
// "/api/v1/scan/weight". Patterns that share a path collect their methods in one set. The paths
// are later compared as plain text, so a pattern has to be a method, one blank and a literal path.
DeviceMethods DeviceMethodsOf(const chain::APIMux& mux) {
  DeviceMethods methods;
  for (const std::string& pattern : mux.patterns()) {
    const std::size_t blank = pattern.find(' ');
    methods[pattern.substr(blank + 1)].insert(pattern.substr(0, blank));
  }
  return methods;
}

// Only the exact spelling of a mounted path passes; another method is a
// bare 405.
httpx::Middleware RequireExactDeviceRequest(std::shared_ptr<const DeviceMethods> methods) {
  return [methods = std::move(methods)](httpx::Handler next) -> httpx::Handler {
    return [methods, next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      const auto it = methods->find(r.url.path);
      // The lookup uses the decoded path, so "/api/v1/d%65vices" is found as "/api/v1/devices";
      // comparing it with the escaped form is what refuses it.
      if (it == methods->end() || r.url.EscapedPath() != r.url.path || !r.url.opaque.empty() ||
          !r.header.Get("Upgrade").empty()) {
        return response::Error(w, apperr::Invalid("request.invalid_parameter"));
      }
      if (!it->second.contains(r.method)) {
        w.WriteHeader(405);
        return;
      }
      next(w, r);
    };
  };
}

httpx::Middleware NoteLocalDeviceActivity(
    std::function<std::string(const ctx::Context&)> device_id) {
  return [device_id = std::move(device_id)](httpx::Handler next) -> httpx::Handler {
    // Without a device_id function the step drops out of the chain when it is built, not on each
    // request.
    if (!device_id) return next;
    return [device_id, next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      // The id depends on the request's context, so the inner step is built anew for each request.
      // It has to run after LocalDeviceActor, which replaces that context.
      return chain::NoteActivity(device_id(r.context))(next)(w, r);
    };
  };
}

}  // namespace

// "/api/v1//devices" is cleaned to "/api/v1/devices" and claimed, though RequireExactDeviceRequest
// then answers it with 400.
bool LocalDeviceHandler::Handles(const httpx::Request& r) const {
  return methods_.contains(httpx::PathClean(r.url.path));
}

LocalDeviceHandler NewLocalDeviceRoutes(std::shared_ptr<const chain::APIMux> mux,
                                        const LocalDeviceOptions& options) {
  DeviceMethods methods = DeviceMethodsOf(*mux);
  const logx::Logger logger = options.logger ? *options.logger : logx::Default();
  std::shared_ptr<const httpx::ServeMux> router = mux->shared_mux();
  // The steps run in the order listed: spelling and method are settled before the authority is
  // asked, and tenant and device are noted once the actor is known. The handler captures mux and
  // so keeps the routes alive. The chain takes its own copy of methods, which must happen before
  // the table is moved into the result.
  httpx::Handler handler = chain::Chain(
      [mux](httpx::ResponseWriter& w, httpx::Request& r) { mux->mux().ServeHTTP(w, r); },
      {chain::RecoverPanics(logger), chain::RequestID(), chain::SecurityHeaders(),
       chain::LogRequests(logger, nullptr, options.activity),
       chain::NoteRegisteredActivityRoute(router, router),
       chain::EnforceRequestBudget(chain::BudgetFunc(chain::RouteBudget)),
       origin::Guard(std::nullopt),
       body::Guard({},
                   [](httpx::ResponseWriter& w, const errs::Error& e) { response::Error(w, e); }),
       RequireExactDeviceRequest(std::make_shared<const DeviceMethods>(methods)),
       LocalDeviceActor(options.authority), chain::NoteTenant(),
       NoteLocalDeviceActivity(options.device_id)});
  return LocalDeviceHandler(std::move(handler), std::move(methods));
}

LocalDeviceHandler NewLocalDeviceHandler(const LocalDeviceOptions& options) {
  auto mux = std::make_shared<chain::APIMux>();
  // The assignment is the workstation hardware's: never a set-up record or
  // the server's running balance.
  scale::RegisterDevices(
      *mux,
      scale::DevicesDeps{.assignment = options.devices, .setup = nullptr, .runtime = nullptr});
  scale::RegisterScale(*mux, options.scale);
  RegisterLocalPrinters(*mux, std::make_shared<const printing::PrintDeps>(options.print),
                        options.print_profiles);
  RegisterLocalRoomPrinters(*mux, options.room_printers);
  return NewLocalDeviceRoutes(std::move(mux), options);
}

// Sets no logger, activity recorder or device_id, so the process default logger is used and the
// device activity step drops out.
LocalDeviceHandler NewLocalWeighingHandler(LocalDeviceAuthority authority, httpx::Handler handler) {
  auto mux = std::make_shared<chain::APIMux>();
  mux->Handle("POST /api/v1/scan/weight",
              handler ? std::move(handler) : httpx::Handler(AnswerUnavailable));
  return NewLocalDeviceRoutes(std::move(mux),
                              LocalDeviceOptions{.authority = std::move(authority)});
}

bool LocalDeviceStatusHandler::Handles(const httpx::Request& r) const {
  // Matches a copy with the cleaned path. raw_path is cleared because it would still hold the
  // spelling from before the cleaning.
  httpx::Request probe;
  probe.method = r.method;
  probe.host = r.host;
  probe.url = r.url;
  probe.url.path = httpx::PathClean(r.url.path);
  probe.url.raw_path.clear();
  return mux_->Lookup(probe).pattern == kDeviceStatusPath;
}

LocalDeviceStatusHandler NewLocalDeviceStatusHandler(httpx::Handler probe) {
  if (!probe) probe = AnswerUnavailable;
  auto mux = std::make_shared<httpx::ServeMux>();
  // The pattern names no method, so the path is claimed whichever method is used. The probe is
  // copied here and moved only afterwards, as the handler calls it directly.
  mux->Handle(kDeviceStatusPath, probe);
  return LocalDeviceStatusHandler(std::move(mux), std::move(probe));
}

}  // namespace kalvento::httpapi::local
