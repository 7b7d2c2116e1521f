#include "internal/httpapi/httpapi.h"

#include <utility>
#include <vector>

#include "internal/httpapi/body/guard.h"
#include "internal/httpapi/canonical/canonical.h"
#include "internal/httpapi/chain/activity.h"
#include "internal/httpapi/chain/middleware.h"
#include "internal/httpapi/chain/request_log.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/chain/static.h"
#include "internal/httpapi/mount.h"
#include "internal/httpapi/origin/origin.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/response/retry_after.h"
#include "internal/platform/httpx/mux.h"

namespace kalvento::httpapi {
namespace {

// The avatar upload: the one route with a raw body.
std::vector<body::RawPolicy> RawBodyRules() {
  return {body::RawPolicy{.method = "PUT",
                          .path = "/api/v1/account/avatar",
                          .max_bytes = 2097152,
                          .media_types = {"application/octet-stream", "image/*"},
                          .too_large_code = "media.too_large",
                          .media_type_after_authentication = true}};
}

errs::Result<void> CheckSessions(const std::optional<chain::SessionOptions>& sessions) {
  if (!sessions) return {};
  if (!sessions->signer && !sessions->activity) {
    return errs::Fail(
        errs::New("httpapi: chain::SessionOptions carries neither a Signer nor an Activity; leave "
                  "Sessions unset to "
                  "run without session handling"));
  }
  if (!sessions->signer) {
    return errs::Fail(errs::New(
        "httpapi: chain::SessionOptions has an Activity but no Signer; no session could ever be "
        "established"));
  }
  if (!sessions->activity) {
    return errs::Fail(errs::New(
        "httpapi: chain::SessionOptions has a Signer but no Activity; idle sessions would "
        "never be logged out"));
  }
  return {};
}

}  // namespace

setup::SetupState* SetupStateOf(const Options& options) {
  return options.setup_state_reader ? options.setup_state_reader : options.setup;
}

errs::Result<std::unique_ptr<API>> New(Options options) {
  if (!options.web_fs) {
    return errs::Fail(
        errs::New("httpapi: chain::WebFS is required; the server embeds the web bundle and cannot "
                  "start without "
                  "it"));
  }
  const logx::Logger logger = options.logger ? *options.logger : logx::Default();
  KV_TRY(CheckSessions(options.sessions));

  std::shared_ptr<const chain::APIMux> api = NewAPIMux(options);
  KV_ASSIGN_OR_RETURN(httpx::Handler web, chain::NewStaticHandler(options.web_fs));
  auto outer = std::make_shared<httpx::ServeMux>();
  httpx::Handler api_router = chain::APIRouter(api, SetupStateOf(options));
  outer->Handle(chain::kAPIMountPoint, api_router);
  outer->Handle("/", std::move(web));

  chain::BudgetFunc budget =
      options.request_budget ? options.request_budget : chain::BudgetFunc(chain::RouteBudget);
  httpx::Handler handler = chain::Chain(
      chain::ServeNotingRoute(outer, std::move(api_router)),
      {
          chain::RecoverPanics(logger),
          chain::RequestID(),
          chain::NoteClientAddress(options.trust_proxy),
          chain::SecurityHeaders(),
          response::GuardRetryAfter(std::chrono::seconds(60)),
          chain::LogRequests(logger, options.faults, options.activity),
          chain::NoteRegisteredActivityRoute(outer, api->shared_mux()),
          chain::EnforceRequestBudget(std::move(budget)),
          canonical::HostRedirect(options.public_origin),
          origin::Guard(options.public_origin),
          chain::RequireDeviceToken(options.device_token, options.network_gate_admitted),
          body::Guard(RawBodyRules(), [](httpx::ResponseWriter& w,
                                         const errs::Error& e) { response::Error(w, e); }),
          chain::RejectActiveInstallationRequests(),
          chain::AuthenticateSession(options.sessions),
          chain::NoteTenant(),
          chain::NoteActivity(options.activity_device_id),
          chain::EnforceIdleTimeout(options.sessions),
          chain::TrustedWorkstation(options.workstation),
      });
  // With a signed-in request, the stored session policy (the idle window)
  // and the workstation's station are read from the store by the chain
  // itself, whatever the route: with either present no request is answered
  // from memory alone, unless the policy is named as one held in memory.
  const sessionpolicy::MemoryAnswers* held = nullptr;
  if (options.sessions && options.sessions->policy) held = options.session_policy_memory;
  const bool memory_chain = !(options.sessions && options.sessions->policy && held == nullptr) &&
                            options.workstation == nullptr;
  return std::make_unique<API>(std::move(handler), memory_chain, held,
                               std::move(options.views_from_memory), api->patterns());
}

bool API::AnswersFromMemory(std::string_view method, std::string_view path) const {
  if (!memory_chain_ || (method != "GET" && method != "HEAD")) return false;
  // A write announced just after this check makes the one request read the
  // policy from the store where it runs.
  if (policy_ != nullptr && !policy_->AnswersFromMemory()) return false;
  // Every other step of the chain works on the request and memory alone:
  // the request ID, client address, security headers, the budget (a timer),
  // the host and origin checks, the device token (these paths drive no
  // device), the session's signature and its in-memory idle record.
  //
  // The web bundle is held in memory. A decoded path outside "/api/" never
  // reaches the API router: the outer router matches the cleaned path and
  // answers a path that cleaning changes with a redirect.
  if (!path.starts_with("/api/")) return true;
  // Health and version are open at all times (the set-up gate reads nothing
  // for them) and answer fixed text.
  if (path == "/api/v1/health" || path == "/api/v1/version") return true;
  // Info and the session view read the set-up record and what sign-in kept,
  // the staff list the pharmacy's staff records and the settings those and
  // the settings document; once the composition root says these are held in
  // memory they spare the hand-off to a worker, the most frequent requests
  // of a signed-in page. A write announced just after this check makes the
  // one request read the store where it runs.
  const auto held = [](const std::function<bool()>& part) { return part && part(); };
  if (path == "/api/v1/info" || path == "/api/v1/auth/session") {
    return held(views_from_memory_.setup);
  }
  if (path == "/api/v1/staff") {
    return held(views_from_memory_.setup) && held(views_from_memory_.staff);
  }
  if (path == "/api/v1/settings") {
    return held(views_from_memory_.setup) && held(views_from_memory_.staff) &&
           held(views_from_memory_.settings);
  }
  // Every other API route reads the store or another server, or may in
  // some state, and stays on a worker.
  return false;
}

}  // namespace kalvento::httpapi
