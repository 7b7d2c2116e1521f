#include "internal/httpapi/console/console.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "internal/httpapi/chain/activity.h"
#include "internal/httpapi/chain/deadline.h"
#include "internal/httpapi/chain/middleware.h"
#include "internal/httpapi/chain/notes.h"
#include "internal/httpapi/chain/request_log.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/chain/static.h"
#include "internal/httpapi/chain/throttle.h"
#include "internal/httpapi/console/bound_pages.h"
#include "internal/httpapi/console/record.h"
#include "internal/httpapi/origin/origin.h"
#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/response/retry_after.h"
#include "internal/httpapi/webstatic/static.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/mux.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/urlx/urlx.h"
#include "internal/services/server/serveradmin/sessions.h"
#include "internal/services/server/servermanagement/service.h"

namespace kalvento::httpapi::console {
namespace {

// Window requests are handed over in-process and carry no remote address;
// every request that came over a network connection has one. No address is
// compared: loopback connections are refused too.
httpx::Middleware LocalOnly() {
  return [](httpx::Handler next) -> httpx::Handler {
    return [next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      if (!r.remote_addr.empty()) return response::Error(w, apperr::New("authz.forbidden"));
      next(w, r);
    };
  };
}

// "/api/v1/" through the route table (405 with Allow, or the API's 404,
// when no pattern matches), everything else through the web bundle.
httpx::Handler Dispatcher(std::shared_ptr<const chain::APIMux> table) {
  return [table = std::move(table)](httpx::ResponseWriter& w, httpx::Request& r) {
    const httpx::ServeMux& router = table->mux();
    if (router.Lookup(r).pattern.empty()) {
      const std::vector<std::string> methods = chain::MethodsFor(router, r);
      if (!methods.empty()) return response::MethodNotAllowed(w, methods);
      return webstatic::WriteAPINotFound(w, r);
    }
    router.ServeHTTP(w, r);
  };
}

// The console's chain around its route table.
errs::Result<httpx::Handler> ServerManagementHandler(std::shared_ptr<const chain::APIMux> table,
                                                     const Options& options, const Record& record) {
  if (!options.setup_server || !options.socketless_native || !options.web_fs ||
      record.parts.service == nullptr || record.parts.sessions == nullptr ||
      !options.login_throttle) {
    return errs::Fail(errs::New("httpapi: local server administration dependencies are required"));
  }
  KV_ASSIGN_OR_RETURN(httpx::Handler web, chain::NewStaticHandler(options.web_fs));
  auto outer = std::make_shared<httpx::ServeMux>();
  outer->Handle("/api/v1/", Dispatcher(table));
  outer->Handle("/", std::move(web));
  const logx::Logger logger = options.logger ? *options.logger : logx::Default();
  chain::BudgetFunc budget =
      options.request_budget ? options.request_budget : chain::BudgetFunc(chain::RouteBudget);
  httpx::Handler routed = [outer](httpx::ResponseWriter& w, httpx::Request& r) {
    outer->ServeHTTP(w, r);
  };
  return chain::Chain(std::move(routed),
                      {
                          chain::RecoverPanics(logger),
                          chain::RequestID(),
                          chain::SecurityHeaders(),
                          response::GuardRetryAfter(std::chrono::seconds(60)),
                          chain::LogRequests(logger, options.faults, options.activity),
                          chain::NoteRegisteredActivityRoute(outer, table->shared_mux()),
                          chain::EnforceRequestBudget(std::move(budget)),
                          origin::Guard(std::nullopt),
                          LocalOnly(),
                      });
}

std::shared_ptr<Record> BaseRecord(const Options& options) {
  auto record = std::make_shared<Record>();
  record->throttle = options.login_throttle;
  if (options.sessions) record->policy = options.sessions->policy;
  return record;
}

}  // namespace

const jsonx::Fields<EmptyObject>& EmptyObject::JsonFields() {
  static const jsonx::Fields<EmptyObject> f{};
  return f;
}

std::string Token(const httpx::Request& r) {
  std::string token;
  int found = 0;
  for (auto& [name, value] : r.Cookies()) {
    if (name != kCookieName) continue;
    ++found;
    token = value;
  }
  return found == 1 ? token : std::string();
}

errs::Result<void> Require(const Record& record, const httpx::Request& r, bool background) {
  const bool kept =
      background || !textfold::TrimSpace(r.header.Get(chain::kBackgroundHeader)).empty();
  const chain::SessionOptions window{
      .policy = record.policy, .signer = {}, .activity = {}, .cookie = {}};
  KV_ASSIGN_OR_RETURN(const std::chrono::nanoseconds idle, chain::IdleTimeout(&window, r.context));
  return record.parts.sessions->RequireWithTimeout(
      Token(r),
      kept ? kalvento::auth::ActivityKind::kBackground : kalvento::auth::ActivityKind::kForeground,
      idle);
}

bool Admit(const Record& record, httpx::ResponseWriter& w, const httpx::Request& r,
           bool background) {
  if (errs::Result<void> session = Require(record, r, background); !session) {
    response::Error(w, session.error());
    return false;
  }
  return true;
}

std::optional<kalvento::auth::Reservation> Reserve(const Record& record, httpx::ResponseWriter& w) {
  errs::Result<kalvento::auth::Reservation> reserved = record.throttle->Reserve(
      kalvento::auth::BucketKey(kalvento::auth::Kind::kLogin, kSignInBucketText));
  if (!reserved) {
    chain::WriteRetryAfter(w, reserved.error());
    response::Error(w, reserved.error());
    return std::nullopt;
  }
  return *reserved;
}

void NoteAdministrator(httpx::ResponseWriter& w) {
  chain::NoteRequestActivity(
      w, chain::RequestActivity{
             .user_id = "admin", .role = "server_admin", .device_id = "", .tenant = {}});
}

void AnswerUnavailable(httpx::ResponseWriter& w) {
  response::Error(w, apperr::New("internal.unavailable"));
}

bool RefuseQuery(httpx::ResponseWriter& w, const httpx::Request& r) {
  if (r.url.raw_query.empty()) return true;
  response::Error(w, apperr::Invalid("request.invalid_parameter"));
  return false;
}

bool QueryWithin(httpx::ResponseWriter& w, const httpx::Request& r,
                 std::initializer_list<std::string_view> names) {
  const auto [values, malformed] = urlx::ParseQuery(r.url.raw_query);
  bool known = !malformed;
  for (const auto& [name, given] : values) {
    known = known && std::find(names.begin(), names.end(), name) != names.end();
  }
  if (known) return true;
  response::Error(w, apperr::Invalid("request.invalid_parameter"));
  return false;
}

void SetSessionCookie(httpx::ResponseWriter& w, const Record& record, std::string_view token) {
  const auto max_age =
      std::chrono::duration_cast<std::chrono::seconds>(record.parts.sessions->Lifetime()).count();
  w.header().Add("Set-Cookie", std::string(kCookieName) + "=" + std::string(token) +
                                   "; Path=" + std::string(kCookiePath) + "; Max-Age=" +
                                   std::to_string(max_age) + "; HttpOnly; Secure; SameSite=Strict");
}

void ClearSessionCookie(httpx::ResponseWriter& w) {
  w.header().Add("Set-Cookie", std::string(kCookieName) + "=; Path=" + std::string(kCookiePath) +
                                   "; Max-Age=0; HttpOnly; Secure; SameSite=Strict");
}

bool ManagementLoaded(const Record& record, httpx::ResponseWriter& w, const httpx::Request& r) {
  if (auto loaded = record.parts.service->Load(r.context); !loaded) {
    response::Error(w, loaded.error());
    return false;
  }
  return true;
}

httpx::Handler Route(const RecordPtr& record, RouteFunc route) {
  return [record, route](httpx::ResponseWriter& w, httpx::Request& r) { route(*record, w, r); };
}

errs::Result<httpx::Handler> NewServerManagementWithPairing(Parts parts, Sources sources,
                                                            const Options& options) {
  if (!parts.exporter || parts.pairing == nullptr || parts.bound == nullptr) {
    return errs::Fail(errs::New("httpapi: server pairing dependencies are required"));
  }
  if (sources.reports == nullptr) sources.reports = BoundReports(parts.bound, options.analytics);
  if (sources.inventory == nullptr) {
    sources.inventory = BoundInventory(parts.bound, options.inventory);
  }
  if (sources.sync == nullptr) {
    BoundSyncPages bound = BoundSync({.records = parts.bound,
                                      .analytics = options.analytics,
                                      .additional = options.server_additional_sync,
                                      .refresh = sources.refresh});
    sources.sync = std::move(bound.sync);
    sources.data_refresh = bound.data_refresh;
  }
  std::shared_ptr<Record> record = BaseRecord(options);
  record->parts = std::move(parts);
  record->sources = std::move(sources);
  record->change_publisher = options.change_publisher;
  auto table = std::make_shared<chain::APIMux>();
  RegisterSessionRoutes(*table, record);
  RegisterSetupRoutes(*table, record);
  RegisterSharedSettingsRoutes(*table, record);
  RegisterStaffRoutes(*table, record);
  RegisterPharmacyRoutes(*table, record);
  RegisterSyncRoutes(*table, record);
  RegisterFeedRoutes(*table, record);
  RegisterStockRoutes(*table, record);
  RegisterReportRoutes(*table, record);
  RegisterWorkstationRoutes(*table, record);
  RegisterPolicyRoutes(*table, record);
  RegisterBackupRoutes(*table, record);
  RegisterRecoveryTargetRoutes(*table, record);
  return ServerManagementHandler(std::move(table), options, *record);
}

errs::Result<httpx::Handler> NewServerRecoveryManagement(
    std::shared_ptr<servermanagement::Service> service,
    std::shared_ptr<serveradmin::Sessions> sessions,
    std::shared_ptr<const servermanagement::ReadRepository> bound,
    ServerRecoveryStatusReader status, const Options& options) {
  if (!status || bound == nullptr) {
    return errs::Fail(errs::New("httpapi: server recovery status is required"));
  }
  std::shared_ptr<Record> record = BaseRecord(options);
  record->recovering = true;
  record->parts.service = std::move(service);
  record->parts.sessions = std::move(sessions);
  record->parts.bound = std::move(bound);
  auto table = std::make_shared<chain::APIMux>();
  RegisterRecoveryRoutes(*table, record, std::move(status));
  return ServerManagementHandler(std::move(table), options, *record);
}

}  // namespace kalvento::httpapi::console
