#include "app/wiring/new_handler.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/apptest/runtime_store_test_support.h"
#include "app/apptest/test_support.h"
#include "app/runtime/demonstration.h"
#include "app/runtime/open_store.h"
#include "app/wiring/handler_test_support.h"
#include "app/wiring/session_parts.h"
#include "internal/domain/consumables/service.h"
#include "internal/httpapi/httpapi_test_support.h"
#include "internal/integrations/sources/sources.h"
#include "internal/kernel/auth/errors.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/urlx/urlx.h"
#include "internal/repository/batches/repository.h"
#include "internal/repository/consumables/repository.h"
#include "internal/repository/products/repository.h"
#include "internal/repository/weighing/repository.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/setup/config.h"
#include "internal/services/setup/repository.h"
#include "internal/store/postgres/store_test_support.h"
#include "internal/store/storetest/memory_store.h"

namespace kalvento::app::wiring {
namespace {

class NewHandlerTest : public apptest::MigratedStoreTest {
 protected:
  std::int64_t Sessions() {
    pg::Rows rows = Admin("SELECT count(*) FROM pg_stat_activity WHERE usename = $1", {name_});
    return *rows[0].Int64(0);
  }

  // Connections of the test's own login; the server notices closed ones a
  // moment later.
  void ExpectSessions(std::int64_t want) {
    for (int i = 0; i < 50 && Sessions() != want; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(Sessions(), want);
  }

  static std::string Get(const httpx::Handler& handler, std::string_view target) {
    httpx::Request r;
    r.method = "GET";
    r.target = std::string(target);
    r.url = *httpx::ParseTarget(target);
    r.host = "127.0.0.1";
    r.remote_addr = "127.0.0.1:4000";
    httpx::ResponseRecorder rec;
    handler(rec, r);
    return std::to_string(rec.code()) + " " + rec.body();
  }
};

TEST_F(NewHandlerTest, ARecoveryIsRefusedBeforeTheStoreOpens) {
  startup::Config recovering = RuntimeConfig();
  recovering.SetRecovery(bootstrap::ServerRecovery{});
  auto refused = NewHandler(Options{.config = recovering});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), bootstrap::kErrRecoveryMaintenance);
  ExpectSessions(0);
}

TEST_F(NewHandlerTest, ADemonstrationOverARealPharmacyLeavesNoConnectionOpen) {
  {
    auto st = runtime::OpenStore(logx::Default(), RuntimeConfig());
    ASSERT_TRUE(st) << st.error().Message();
    ASSERT_TRUE(setup::Repository(**st).Complete(ctx::Background(), apptest::NordPharmacyRecord()));
    ASSERT_TRUE((*st)->Close());
  }
  auto refused = NewHandler(Options{.config = RuntimeConfig(/*demo=*/true)});
  ASSERT_FALSE(refused);
  ExpectSessions(0);
}

TEST_F(NewHandlerTest, BuiltRuntimeServesAndClosesOnce) {
  auto built = NewHandler(Options{.config = RuntimeConfig()});
  ASSERT_TRUE(built) << built.error().Message();
  EXPECT_TRUE(Get(built->handler, "/api/v1/setup/state")
                  .starts_with(R"(200 {"setupRequired":true,"storageManaged":true,)"));
  const std::string info = Get(built->handler, "/api/v1/info");
  EXPECT_TRUE(info.starts_with("200 ")) << info;
  EXPECT_NE(info.find(R"("setupRequired":true)"), std::string::npos) << info;
  EXPECT_NE(info.find(R"("storage":"postgres","encrypted":true)"), std::string::npos) << info;
  EXPECT_FALSE(built->runtime->NetworkHandler());

  built->runtime->StopBackground();
  auto first = built->runtime->Close();
  auto second = built->runtime->Close();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  ExpectSessions(0);
}

TEST(SessionPartsTest, CookieSecurityFollowsThePublicOrigin) {
  struct Case {
    const char* name;
    std::optional<std::string> origin;
    bool secure;
  };
  const Case cases[] = {{"none", std::nullopt, true},
                        {"https", "https://127.0.0.1:8088", true},
                        {"http", "http://127.0.0.1:8088", false},
                        {"other scheme", "ftp://127.0.0.1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config inner;
    inner.master_key = ossl::SecretBytes(std::string(32, 'k'));
    if (c.origin) inner.public_origin = *urlx::Parse(*c.origin);
    auto parts = BuildSessionParts(std::make_shared<store::storetest::MemoryStore>(),
                                   startup::Config(std::move(inner)));
    ASSERT_TRUE(parts) << parts.error().Message();
    EXPECT_EQ(parts->sessions.cookie.secure, c.secure);
    EXPECT_EQ(parts->sessions.cookie.lifetime, parts->sessions.signer->Lifetime());
    // The stored idle timeout reaches the sessions, held in memory.
    ASSERT_NE(parts->policy, nullptr);
    EXPECT_EQ(parts->sessions.policy, parts->policy);
  }
}

TEST(SessionPartsTest, IdleWindowMustBePositive) {
  for (auto idle : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-1)}) {
    config::Config inner;
    inner.master_key = ossl::SecretBytes(std::string(32, 'k'));
    inner.session_idle_timeout = idle;
    auto parts = BuildSessionParts(std::make_shared<store::storetest::MemoryStore>(),
                                   startup::Config(std::move(inner)));
    ASSERT_FALSE(parts);
    EXPECT_TRUE(errs::Is(parts.error(), auth::kErrSessionActivity)) << parts.error().Message();
  }
}

TEST(SessionPartsTest, ReleaseKeyIsItsOwnDerivationAndABadMasterKeyStopsBoth) {
  config::Config inner;
  inner.master_key = ossl::SecretBytes(std::string(32, 'k'));
  const startup::Config config(std::move(inner));
  auto release = NewReleaseKey(config);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->view().size(), 32u);
  auto again = NewReleaseKey(config);
  EXPECT_EQ(release->view(), again->view());
  auto signer = NewSessionSigner(config);
  ASSERT_TRUE(signer);

  config::Config bad;
  bad.master_key = ossl::SecretBytes(std::string(5, 'k'));
  EXPECT_FALSE(NewReleaseKey(startup::Config(bad)));
  EXPECT_FALSE(NewSessionSigner(startup::Config(bad)));
}

TEST(SessionPartsTest, SyncOriginIsConfiguredOrBuiltIn) {
  struct Case {
    const char* name;
    config::Environment env;
    std::string configured;
    std::string_view want;
  };
  const Case cases[] = {
      {"configured", config::kDevelopment, "https://sync.example", "https://sync.example"},
      {"production", config::kProduction, "", kProductionSyncOrigin},
      {"development", config::kDevelopment, "", kDevelopmentSyncOrigin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config inner;
    inner.master_key = ossl::SecretBytes(std::string(32, 'k'));
    inner.env = c.env;
    inner.sync_base_url = c.configured;
    auto parts = BuildSessionParts(std::make_shared<store::storetest::MemoryStore>(),
                                   startup::Config(std::move(inner)));
    ASSERT_TRUE(parts) << parts.error().Message();
    EXPECT_EQ(parts->sync_origin, c.want);
    EXPECT_NE(parts->avatars, nullptr);
  }
}

TEST(SessionPartsTest, DiagnosticVersionOnlyWhenAsked) {
  EXPECT_EQ(DiagnosticVersion(config::MapLookup({})), "");
  EXPECT_EQ(DiagnosticVersion(config::MapLookup({{"KALVENTO_ACCOUNT_DIAGNOSTICS", "  "}})), "");
  EXPECT_NE(DiagnosticVersion(config::MapLookup({{"KALVENTO_ACCOUNT_DIAGNOSTICS", "1"}})), "");
}

TEST(SessionPartsTest, AccountClientFactoryRefusesABadSecretFirst) {
  auto made = AccountClientFactory()(
      setup::AccountLink{"https://accounts.example/", "i", ossl::SecretBytes("%%")});
  EXPECT_FALSE(made);
}

TEST(SessionPartsTest, PharmacyLocationIsBerlin) {
  auto zone = PharmacyLocation();
  ASSERT_TRUE(zone) << zone.error().Message();
  EXPECT_EQ((*zone)->name(), "Europe/Berlin");
}

// The handler as scripts/run builds it: the demonstration set-up completed
// over the API, the demonstration account signed in, then the rooms and an
// order lock of the demonstration pharmacy.
class ApiRoomsCompositionTest : public NewHandlerTest {
 protected:
  using Answer = testing::HandlerAnswer;
  static Answer Do(const httpx::Handler& handler, std::string method, std::string_view target,
                   std::string body, std::vector<std::pair<std::string, std::string>> headers) {
    return testing::Exchange(handler, std::move(method), target, std::move(body),
                             std::move(headers));
  }
};

TEST_F(ApiRoomsCompositionTest, TheDemonstrationPharmacyListsRoomsAndClaimsOrders) {
  auto built = NewHandler(Options{.config = RuntimeConfig()});
  ASSERT_TRUE(built) << built.error().Message();
  const httpx::Handler& h = built->handler;
  const Answer setup =
      Do(h, "POST", "/api/v1/setup/complete", R"({"demo":true,"language":"de"})", {});
  ASSERT_EQ(setup.status, 201) << setup.body;
  const Answer login =
      Do(h, "POST", "/api/v1/auth/login",
         R"({"email":")" + std::string(setup::kDemoEmail) + R"(","password":"anything"})", {});
  ASSERT_EQ(login.status, 200) << login.body;
  ASSERT_FALSE(login.cookie.empty());
  const std::vector<std::pair<std::string, std::string>> session = {{"Cookie", login.cookie},
                                                                    {"X-Station-Id", "tresen-1"}};

  const Answer rooms = Do(h, "GET", "/api/v1/rooms", "", session);
  EXPECT_EQ(rooms.status, 200) << rooms.body;
  EXPECT_TRUE(rooms.body.starts_with(R"({"rooms":[{"key":"office",)")) << rooms.body;
  const Answer config = Do(h, "GET", "/api/v1/rooms/filling/config", "", session);
  EXPECT_EQ(config.status, 200) << config.body;

  const Answer claim = Do(h, "POST", "/api/v1/orders/locks/claim",
                          R"({"step":"filling","orderNumbers":["DEMO-1001"]})", session);
  EXPECT_EQ(claim.status, 200) << claim.body;
  EXPECT_NE(claim.body.find(R"({"held":true,"leases":[{"orderNumber":"DEMO-1001","leaseId":")"),
            std::string::npos)
      << claim.body;
  const Answer locks = Do(h, "GET", "/api/v1/orders/locks", "", session);
  EXPECT_NE(locks.body.find(R"("userName":"Demo-Benutzer")"), std::string::npos) << locks.body;

  EXPECT_TRUE(built->runtime->Close());
  ExpectSessions(0);
}

// The shipping and prescription routes as the composition root fills
// them: labels, operators and recovery over the store, the prescriptions
// from the demonstration's simulator.
class ApiShippingCompositionTest : public ApiRoomsCompositionTest {
 protected:
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string answer;
  };

  // The demonstration set-up completed and its account signed in.
  static void SignInDemonstration(const httpx::Handler& h,
                                  std::vector<std::pair<std::string, std::string>>& session) {
    ASSERT_EQ(
        Do(h, "POST", "/api/v1/setup/complete", R"({"demo":true,"language":"de"})", {}).status,
        201);
    const Answer login =
        Do(h, "POST", "/api/v1/auth/login",
           R"({"email":")" + std::string(setup::kDemoEmail) + R"(","password":"anything"})", {});
    ASSERT_EQ(login.status, 200) << login.body;
    session = {{"Cookie", login.cookie}};
  }

  static void ExpectAnswers(const httpx::Handler& h,
                            const std::vector<std::pair<std::string, std::string>>& session,
                            const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.method + " " + c.target);
      const Answer a = Do(h, c.method, c.target, c.body, session);
      EXPECT_EQ(a.status, c.status) << a.body;
      EXPECT_NE(a.body.find(c.answer), std::string::npos) << a.body;
    }
  }
};

TEST_F(ApiShippingCompositionTest, TheStoreBackedAndTheDemonstrationRoutesAnswer) {
  auto built = NewHandler(Options{.config = RuntimeConfig()});
  ASSERT_TRUE(built) << built.error().Message();
  const httpx::Handler& h = built->handler;
  std::vector<std::pair<std::string, std::string>> session;
  ASSERT_NO_FATAL_FAILURE(SignInDemonstration(h, session));

  const std::vector<Case> cases = {
      {"POST", "/api/v1/shipping/operators", R"({"operator":"Anna"})", 200, R"({"recorded":true})"},
      {"GET", "/api/v1/shipping/operators", "", 403, R"("code":"authz.forbidden")"},
      {"POST", "/api/v1/shipping/recovery", "", 200, R"("orders":null)"},
      {"GET", "/api/v1/shipping/labels/DEMO-1001?metadata=1", "", 200, R"("hasLabel":false)"},
      {"GET", "/api/v1/prescriptions", "", 200, R"({"id":"demo-rx-001",)"},
      // The simulator's customer mail templates reach the staff's route.
      {"GET", "/api/v1/mail-templates?type=reservation", "", 200, R"("items":[{)"},
      // The set-up record's shop connection is the source.
      {"GET", "/api/v1/info", "", 200, R"("source":"partner-api")"},
  };
  ExpectAnswers(h, session, cases);
  EXPECT_TRUE(built->runtime->Close());
}

// The product types as the composition root fills them: the service over
// the store with the installation's signer, the release under the shared
// approvals throttle, the one-off documents over the pharmacy's letterhead
// and their print through the print service.
class ApiProductTypesCompositionTest : public ApiShippingCompositionTest {};

TEST_F(ApiProductTypesCompositionTest, TheStoreBackedRoutesAndTheDocumentsAnswer) {
  auto built = NewHandler(Options{.config = RuntimeConfig()});
  ASSERT_TRUE(built) << built.error().Message();
  const httpx::Handler& h = built->handler;
  std::vector<std::pair<std::string, std::string>> session;
  ASSERT_NO_FATAL_FAILURE(SignInDemonstration(h, session));

  const std::vector<Case> cases = {
      {"POST", "/api/v1/product-types", R"({"productName":"Bedrocan Flos"})", 201,
       R"({"key":"bedrocan flos","productName":"Bedrocan Flos","sequence":1,"status":"open")"},
      {"GET", "/api/v1/product-types", "", 200, R"({"productTypes":[{"key":"bedrocan flos")"},
      // Approver and throttle are wired: a blank password is the caller's.
      {"POST", "/api/v1/product-types/bedrocan%20flos/release", R"({"password":" "})", 422,
       R"("code":"validation.failed")"},
      {"GET", "/api/v1/product-types/bedrocan%20flos/documents/manufacture", "", 200, "%PDF-"},
      // The print reaches the print service for the asking station; a
      // demonstration rehearses it.
      {"POST", "/api/v1/product-types/bedrocan%20flos/documents/inspection?print=1", "", 400,
       R"("parameter":"stationId")"},
      {"POST", "/api/v1/product-types/bedrocan%20flos/documents/inspection?print=1",
       R"({"stationId":"vorfuehrplatz"})", 200,
       R"({"doctype":"product-type-document","orderNumber":"","printer":"","copies":1,)"
       R"("printed":false,"pending":false,"deduplicated":false,"simulated":true})"},
  };
  ExpectAnswers(h, session, cases);
  EXPECT_TRUE(built->runtime->Close());
}

// The demonstration's sample data: seeded when its set-up completes, and
// left as it is by every later start.
class DemonstrationSeedingCompositionTest : public ApiShippingCompositionTest {
 protected:
  // Consumables, product types, batch runs and protocols of the
  // demonstration pharmacy, read over a store of their own.
  std::vector<std::size_t> Held() {
    auto st = runtime::OpenStore(logx::Logger(), RuntimeConfig());
    EXPECT_TRUE(st) << st.error().Message();
    if (!st) return {};
    const ctx::Context c = ctx::Background();
    const tenant::ID demo = tenant::Demo();
    std::vector<std::size_t> held = {
        domain::consumables::Service(std::make_unique<repository::consumables::Repository>(**st))
            .All(c, demo)
            .value()
            .size(),
        repository::products::NewProductTypeRepository(**st)->List(c, demo).value().size(),
        repository::batches::Repository(**st).List(c, demo).value().size(),
        repository::weighing::Repository(**st).List(c, demo, 0).value().size()};
    EXPECT_TRUE((*st)->Close());
    return held;
  }
};

TEST_F(DemonstrationSeedingCompositionTest, SeededOnceBySetUpAndNeverTwice) {
  const auto log = std::make_shared<logx::CaptureHandler>(logx::Level::kWarn);
  {
    auto built = NewHandler(Options{.config = RuntimeConfig(), .logger = logx::Logger(log)});
    ASSERT_TRUE(built) << built.error().Message();
    std::vector<std::pair<std::string, std::string>> session;
    ASSERT_NO_FATAL_FAILURE(SignInDemonstration(built->handler, session));
    EXPECT_TRUE(built->runtime->Close());
  }
  const std::vector<std::size_t> seeded = Held();
  EXPECT_EQ(seeded, (std::vector<std::size_t>{10, 3, 3, 24}));
  {
    auto built = NewHandler(Options{.config = RuntimeConfig(), .logger = logx::Logger(log)});
    ASSERT_TRUE(built) << built.error().Message();
    EXPECT_TRUE(built->runtime->Close());
  }
  EXPECT_EQ(Held(), seeded);
  for (const std::string& line : log->Lines()) {
    EXPECT_EQ(line.find("demonstration seeding"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kalvento::app::wiring

namespace kalvento::app::wiring {
namespace {

using SourceSelectionCompositionTest = apptest::MigratedStoreTest;

// Simulated prescriptions beside the live shop would mix fabricated
// prescriptions into real orders: the start is refused.
TEST_F(SourceSelectionCompositionTest, SimulatedPrescriptionsBesideTheLiveShopAreRefused) {
  startup::Config config = RuntimeConfig();
  config::Config inner = config.Inner();
  inner.integrations.telemedicine.provider = "simulator";
  auto built = NewHandler(Options{.config = startup::Config(std::move(inner))});
  ASSERT_FALSE(built);
  EXPECT_TRUE(errs::Is(built.error(), integrations::sources::kErrFabricatedBesideLive))
      << built.error().Message();
}

}  // namespace
}  // namespace kalvento::app::wiring
