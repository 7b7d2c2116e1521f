// The JSON-body routes through the whole API handler: sign-in, password
// change, the account's display name, the staff PIN and check-in, and the
// set-up wizard, each with its service present so the body is read and
// decoded (a handler without them answers before the body). The set-up and
// settings repositories sit on a fresh memory store per input; the sign-in
// service builds its account client over a transport that never connects;
// the session cookie is signed by this target's own signer, so the routes
// behind the session gate are reached.
//
// Input: one byte of flags (set-up completed, demonstration, session cookie,
// role, loopback peer, JSON media type), one byte choosing the method, one
// the route, then the body.
//
// Property: every answer of 400 or more carries a registered fault code,
// and no answer is a 5xx but the one an unreachable account service has
// registered: 503 "accountservice.unreachable". (A password change on a
// demonstration installation answers 501 "internal.not_implemented" by
// design; it is told apart by its route and installation.)

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/domain/settings/roster.h"
#include "internal/domain/settings/service.h"
#include "internal/domain/staff/service.h"
#include "internal/httpapi/auth/auth_routes.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/httpapi.h"
#include "internal/httpapi/settings/setup_routes.h"
#include "internal/kernel/apperr/codes.h"
#include "internal/kernel/auth/activity.h"
#include "internal/kernel/auth/pin.h"
#include "internal/kernel/auth/signer.h"
#include "internal/kernel/auth/staff_signer.h"
#include "internal/kernel/auth/throttle.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/repository/settings/repository.h"
#include "internal/repository/settings/staff_records.h"
#include "internal/services/accounts/client.h"
#include "internal/services/setup/config.h"
#include "internal/services/setup/repository.h"
#include "internal/services/signin/account_sessions.h"
#include "internal/services/signin/result.h"
#include "internal/services/signin/service.h"
#include "internal/store/storetest/memory_store.h"
#include "internal/webui/tree.h"

namespace kalvento::fuzz {
namespace {

// The one 5xx answer allowed: the account service cannot be reached.
constexpr std::string_view kUnreachableCode = "accountservice.unreachable";
constexpr int kUnreachableStatus = 503;
// A demonstration has no password to change.
constexpr std::string_view kDemoPasswordCode = "internal.not_implemented";
constexpr std::string_view kPasswordTarget = "/api/v1/auth/password";

constexpr std::string_view kPharmacy = "apotheke-nord";
constexpr std::string_view kUserID = "u-anna";

struct Route {
  std::string_view method;
  std::string_view target;
};
constexpr Route kRoutes[] = {
    {"POST", "/api/v1/auth/login"},    {"POST", "/api/v1/auth/password"},
    {"PATCH", "/api/v1/account"},      {"PUT", "/api/v1/staff/u-anna/pin"},
    {"PUT", "/api/v1/staff/%20/pin"},  {"POST", "/api/v1/staff/checkin"},
    {"POST", "/api/v1/setup/partner"}, {"POST", "/api/v1/setup/complete"},
};
constexpr std::string_view kOtherMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};

enum Flag : std::uint8_t {
  kSetUp = 1,
  kDemo = 2,
  kCookie = 4,
  kPharmacist = 8,
  kLoopback = 16,
  kJSONType = 32,
  kKnownMethod = 64,
};

// A transport whose every exchange fails as a refused connection does.
class Unreachable final : public accounts::Doer {
 public:
  errs::Result<accounts::Response> Do(const ctx::Context&, httpx::ClientRequest) const override {
    return errs::Fail(errs::New("connection refused"));
  }
};

setup::AccountLink Link() {
  return {"https://accounts.example/", "instance-1",
          ossl::SecretBytes(encoding::kRawURLBase64.Encode(std::string(32, 'k')))};
}

errs::Result<signin::ClientPtr> UnreachableClient(const setup::AccountLink& link) {
  KV_ASSIGN_OR_RETURN(accounts::Secret secret, accounts::ParseSecret(link.instance_secret.view()));
  accounts::Config config;
  config.base_url = link.base_url;
  config.instance_id = link.instance_id;
  config.secret = std::move(secret);
  config.hostname = "tresen-1";
  config.http = std::make_shared<Unreachable>();
  config.attempts = 1;
  config.sleep = [](const ctx::Context&, std::chrono::nanoseconds) -> errs::Result<void> {
    return {};
  };
  KV_ASSIGN_OR_RETURN(accounts::Client client, accounts::Client::New(std::move(config)));
  return std::make_shared<const accounts::Client>(std::move(client));
}

setup::Config Completed(bool demo) {
  setup::Config c;
  c.demo = demo;
  c.language = "de";
  if (demo) return c;
  c.identity = {*tenant::Parse(kPharmacy), "Apotheke Nord"};
  c.account = Link();
  c.database = {"postgres", "postgres://db/kalvento"};
  c.pharmacy = {"Hauptstr. 1", "12345", "Berlin", "L-1", "Dr. Anna"};
  c.partner = {"key", {"https://dash.example", "a@example.org", ossl::SecretBytes("pw")}};
  return c;
}

const std::shared_ptr<const webui::Tree>& Bundle() {
  static const auto* tree = new std::shared_ptr<const webui::Tree>(
      webui::Tree::FromFiles({{"index.html", "<!doctype html>"}}));
  return *tree;
}

// The handler and the state behind it. Building one costs far more than an
// input (the routes' table, the signers), so each kind of world is built
// once and serves many inputs; it is built afresh now and then, so that
// what inputs leave behind (a PIN set, a throttle's count, a completed
// set-up) stays a bounded history.
struct World {
  // The store the repositories refer to, and what the API's staff and
  // accounts routes point at; declared before the API, so they outlive it.
  std::unique_ptr<store::storetest::MemoryStore> store;
  std::shared_ptr<domain::settings::SettingsRoster> roster;
  std::unique_ptr<domain::staff::Service> staff;
  std::shared_ptr<setup::SetupState> setup;
  std::unique_ptr<httpapi::API> api;
  std::string cookie;
};

World Build(std::uint8_t flags) {
  const ctx::Context c = ctx::Background();
  World world;
  world.store = std::make_unique<store::storetest::MemoryStore>();
  store::storetest::MemoryStore* st = world.store.get();
  auto setup_repo = std::make_shared<setup::Repository>(*st);
  const bool demo = (flags & kDemo) != 0;
  if (flags & kSetUp) {
    auto done = setup_repo->Complete(c, Completed(demo));
    KV_FUZZ_CHECK(done.has_value(), done ? "" : done.error().Message());
  }
  auto settings_repo = std::make_shared<repository::settings::Repository>(*st);
  auto staff_records = std::make_shared<repository::settings::StaffRecords>(settings_repo);
  auto settings = std::make_shared<domain::settings::Service>(
      std::make_shared<repository::settings::ServiceStore>(settings_repo));
  auto roster = std::make_shared<domain::settings::SettingsRoster>(settings);
  // PINs are hashed at the least cost argon2id takes, which the check-in
  // verifies all the same: the shipped cost would make every PIN input
  // a thousand times dearer than any other.
  world.roster = roster;
  world.staff = std::make_unique<domain::staff::Service>(
      staff_records, staff_records, *auth::NewStaffSigner("fedcba9876543210fedcba9876543210"),
      [](std::string_view pin) {
        return auth::HashPINWith(pin, {.memory_kib = 8, .passes = 1, .lanes = 1});
      });
  std::shared_ptr<signin::Service> sign_in = signin::New(*setup_repo, UnreachableClient);
  auto sessions = std::make_shared<signin::MemoryAccountSessions>();

  const auth::Signer signer = *auth::NewSigner("0123456789abcdef0123456789abcdef");
  httpapi::Options o;
  o.web_fs = Bundle();
  o.logger = logx::Logger();
  o.sessions = httpapi::chain::SessionOptions{
      .policy = nullptr, .signer = signer, .activity = *auth::NewActivity(), .cookie = {}};
  o.request_budget = [](const httpx::Request&) { return std::chrono::nanoseconds(0); };
  o.sign_in = sign_in;
  o.account_profiles = sign_in;
  o.setup_record = setup_repo;
  world.setup = httpapi::settings::SetupRecordState(setup_repo);
  o.setup = world.setup.get();
  o.login_throttle = *auth::NewThrottle(auth::Kind::kLogin);
  o.password_throttle = *auth::NewThrottle(auth::Kind::kPassword);
  o.account_sessions = sessions;
  o.roster = roster.get();
  o.account_names = roster.get();
  o.accounts = httpapi::auth::AccountsDeps{sign_in, roster.get(), world.staff.get()};
  o.staff = httpapi::auth::StaffDeps{.management_pin_only = false,
                                     .service = world.staff.get(),
                                     .throttle = *auth::NewThrottle(auth::Kind::kPassword)};
  httpapi::settings::SetupRoutesOptions setup_routes;
  setup_routes.setup = setup_repo;
  // The partner platform refuses every key, as an unknown one is refused.
  setup_routes.partner_check = [](const ctx::Context&, std::string_view, std::string_view,
                                  std::string_view,
                                  std::string_view) -> errs::Result<setup::DiscoveredPharmacy> {
    return errs::Fail(apperr::New("partner.key_rejected"));
  };
  setup_routes.partner_proof = [](std::string_view, std::string_view, std::string_view,
                                  std::string_view) -> errs::Result<setup::DiscoveredPharmacy> {
    return errs::Fail(apperr::New("partner.key_rejected"));
  };
  o.extra_routes = [setup_routes](httpapi::chain::APIMux& mux) {
    httpapi::settings::RegisterSetupRoutes(mux, setup_routes);
  };

  auto api = httpapi::New(o);
  KV_FUZZ_CHECK(api.has_value(), api ? "" : api.error().Message());
  world.api = *std::move(api);
  if (flags & kCookie) {
    const tenant::ID pharmacy = demo ? tenant::Demo() : *tenant::Parse(kPharmacy);
    auto token = signer.Issue(auth::Identity{
        .subject = std::string(kUserID),
        .scope = authz::Scope::kTenant,
        .tenant = pharmacy,
        .role = (flags & kPharmacist) ? authz::Role::kPharmacist : authz::Role::kAdmin,
        .version = 1});
    KV_FUZZ_CHECK(token.has_value(), "");
    // The account part a sign-in leaves behind (none for a demonstration),
    // so the profile routes reach the account service.
    if (!demo) {
      signin::Result held;
      held.account.kind = "pharmacy";
      held.account.user_id = std::string(kUserID);
      held.account.pharmacy_id = pharmacy.String();
      held.account.role = "admin";
      held.session_version = 1;
      held.profile_credential = profileauth::New("KVP1.fuzz");
      held.sync_credential = syncauth::New("KVT1.fuzz");
      held.hostname = "tresen-1";
      sessions->Adopt(auth::ActivityKey(*token), held, signer.Verify(*token)->expires_at);
    }
    world.cookie = std::string(httpapi::chain::kSessionCookie) + "=" + *token;
  }
  return world;
}

// The fault code of a problem body; "" when there is none.
std::string CodeIn(std::string_view body) {
  constexpr std::string_view kMark = "\"code\":\"";
  const std::size_t at = body.find(kMark);
  if (at == std::string_view::npos) return "";
  const std::size_t from = at + kMark.size();
  const std::size_t end = body.find('"', from);
  if (end == std::string_view::npos) return "";
  return std::string(body.substr(from, end - from));
}

// The flags a world is built from; the others only shape the request.
constexpr std::uint8_t kWorldFlags = kSetUp | kDemo | kCookie | kPharmacist;
constexpr int kInputsPerWorld = 256;

World& WorldFor(std::uint8_t flags) {
  struct Kept {
    std::optional<World> world;
    int served = 0;
  };
  static std::array<Kept, kWorldFlags + 1> kept;
  Kept& k = kept[flags & kWorldFlags];
  if (!k.world || ++k.served > kInputsPerWorld) {
    k.world.reset();
    k.world = Build(flags & kWorldFlags);
    k.served = 1;
  }
  return *k.world;
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  static const bool quiet = [] {
    logx::SetDefault(logx::Logger());
    return true;
  }();
  static_cast<void>(quiet);
  fuzz::Input in(data, size);
  const std::uint8_t flags = in.Byte();
  const std::uint8_t method = in.Byte();
  const fuzz::Route& route = fuzz::kRoutes[in.Byte() % std::size(fuzz::kRoutes)];
  fuzz::World& world = fuzz::WorldFor(flags);

  httpx::Request r;
  r.method = (flags & fuzz::kKnownMethod)
                 ? std::string(route.method)
                 : std::string(fuzz::kOtherMethods[method % std::size(fuzz::kOtherMethods)]);
  r.target = std::string(route.target);
  r.url = *httpx::ParseTarget(r.target);
  r.host = "kalvento.example";
  r.remote_addr = (flags & fuzz::kLoopback) ? "127.0.0.1:4000" : "192.0.2.7:51000";
  if (!world.cookie.empty()) r.header.Add("Cookie", world.cookie);
  r.header.Add("Content-Type",
               (flags & fuzz::kJSONType) ? "application/json" : "text/plain; charset=utf-8");
  std::string body(in.Rest());
  r.content_length = static_cast<std::int64_t>(body.size());
  if (!body.empty()) r.body = httpx::StringBody(std::move(body));

  httpx::ResponseRecorder w;
  world.api->ServeHTTP(w, r);
  const int status = w.code();
  const std::string code = fuzz::CodeIn(w.body());
  const std::string what =
      std::to_string(status) + " " + r.method + " " + r.target + " " + w.body();
  KV_FUZZ_CHECK(status >= 200 && status < 600, what);
  if (status >= 400) {
    KV_FUZZ_CHECK(apperr::ParseCode(code).has_value(), what);
  }
  if (status >= 500) {
    const bool unreachable = status == fuzz::kUnreachableStatus && code == fuzz::kUnreachableCode;
    const bool demo_password = (flags & fuzz::kDemo) && (flags & fuzz::kSetUp) &&
                               r.method == "POST" && r.target == fuzz::kPasswordTarget &&
                               code == fuzz::kDemoPasswordCode;
    KV_FUZZ_CHECK(unreachable || demo_password, what);
  }
  return 0;
}
