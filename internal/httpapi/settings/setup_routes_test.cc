#include "internal/httpapi/settings/setup_routes.h"

#include <gtest/gtest.h>

#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/routes_test_support.h"
#include "internal/services/setup/config.h"
#include "internal/services/setup/offer.h"
#include "internal/services/setup/repository.h"

namespace kalvento::httpapi::settings {
namespace {

constexpr std::string_view kDemoCompletion = R"({"demo":true,"language":"de"})";

class ApiAdminSetupTest : public fixtures::RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Mount();
  }

  void Mount() {
    SetupRoutesOptions o = routes_;
    o.setup = repo_;
    state_ = SetupRecordState(repo_);
    f_.options.setup = state_.get();
    f_.options.extra_routes = [o](chain::APIMux& mux) { RegisterSetupRoutes(mux, o); };
    Rebuild();
  }

  // A POST from the given peer.
  fixtures::Served Post(std::string_view path, std::string_view body, std::string remote) {
    httpx::Request r = fixtures::MakeRequest("POST", path, {{"Content-Type", "application/json"}},
                                             std::string(body));
    r.remote_addr = std::move(remote);
    return fixtures::Serve(Api(), std::move(r));
  }
  fixtures::Served Complete(std::string_view body, std::string remote) {
    return Post("/api/v1/setup/complete", body, std::move(remote));
  }

  bool Required() { return *repo_->Required(ctx::Background()); }

  SetupRoutesOptions routes_{.account_base_url = "https://accounts.example"};
  std::shared_ptr<setup::SetupState> state_;
};

TEST_F(ApiAdminSetupTest, StateOffersTheDemonstrationUntilCompletedThenOnlyTheFlag) {
  fixtures::Served open = Call("GET", "/api/v1/setup/state");
  ASSERT_EQ(open.status, 200) << open.body;
  EXPECT_TRUE(open.body.starts_with(
      R"({"setupRequired":true,"accountBaseUrl":"https://accounts.example","demo":{"pharmacyName":"Demo-Apotheke",)"))
      << open.body;
  EXPECT_EQ(open.body.find("storageManaged"), std::string::npos);

  fixtures::Served done = Complete(kDemoCompletion, "127.0.0.1:50000");
  ASSERT_EQ(done.status, 201) << done.body;
  EXPECT_EQ(done.body, R"({"setupRequired":false})"
                       "\n");
  EXPECT_EQ(Call("GET", "/api/v1/setup/state").body, R"({"setupRequired":false})"
                                                     "\n");

  fixtures::Served again = Complete(kDemoCompletion, "127.0.0.1:50000");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(fixtures::CodeIn(again.body), "setup.already_completed");
}

TEST_F(ApiAdminSetupTest, ManagedStorageMarksAServerAndHidesTheOfferedDatabase) {
  routes_.storage = [] { return setup::Database{"postgres", "postgres://managed"}; };
  Mount();
  fixtures::Served s = Call("GET", "/api/v1/setup/state");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_NE(s.body.find(R"("storageManaged":true,"installationRole":"server")"), std::string::npos)
      << s.body;
  EXPECT_EQ(s.body.find(R"("database")"), std::string::npos) << s.body;
}

TEST_F(ApiAdminSetupTest, DemonstrationOnlyFromThisMachine) {
  struct Case {
    const char* remote;
    bool local;
  };
  const Case cases[] = {{"192.168.1.20:51000", false},
                        {"[::1]:4000", true},
                        {"127.0.0.1:4000", true},
                        {"::1", true},
                        {"[::ffff:127.0.0.1]:1", true},
                        {"localhost:80", false},
                        {"", false},
                        {"10.0.0.1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    EXPECT_EQ(DemoClaimIsLocal(c.remote), c.local);
  }
  fixtures::Served remote = Complete(kDemoCompletion, "192.168.1.20:51000");
  EXPECT_EQ(remote.status, 403);
  EXPECT_EQ(fixtures::CodeIn(remote.body), "setup.demo_not_local");
  EXPECT_TRUE(Required()) << "a refused claim writes nothing";

  routes_.socketless_native = true;
  Mount();
  EXPECT_EQ(Complete(kDemoCompletion, "192.168.1.20:51000").status, 201);
  EXPECT_FALSE(Required());
}

TEST_F(ApiAdminSetupTest, DemonstrationHookFailureIsAnsweredWithTheRecordKept) {
  routes_.demo_setup_completed = [](const ctx::Context&) -> errs::Result<void> {
    return errs::Fail(apperr::New("internal.unavailable"));
  };
  Mount();
  fixtures::Served s = Complete(kDemoCompletion, "127.0.0.1:1");
  EXPECT_EQ(s.status, 503);
  EXPECT_FALSE(Required());
}

TEST_F(ApiAdminSetupTest, PartnerCheckBeforeAndAfterItsIntegration) {
  auto Call = [this](std::string_view, std::string_view path, std::string_view body) {
    return Post(path, body, "127.0.0.1:1");
  };
  fixtures::Served demo = Call("POST", "/api/v1/setup/partner", R"({"demo":true})");
  EXPECT_EQ(demo.status, 204) << demo.body;
  fixtures::Served unchecked =
      Call("POST", "/api/v1/setup/partner", R"({"apiKey":"k","interim":{}})");
  EXPECT_EQ(unchecked.status, 501);
  EXPECT_EQ(fixtures::CodeIn(unchecked.body), "internal.not_implemented");

  routes_.partner_check = [](const ctx::Context&, std::string_view, std::string_view,
                             std::string_view,
                             std::string_view) -> errs::Result<setup::DiscoveredPharmacy> {
    return setup::DiscoveredPharmacy{.name = "Apotheke am Markt"};
  };
  Mount();
  fixtures::Served partial =
      Call("POST", "/api/v1/setup/partner", R"({"apiKey":"k","interim":{}})");
  EXPECT_EQ(partial.status, 422);
  for (const char* field :
       {"partner.interim.host", "partner.interim.email", "partner.interim.password"}) {
    EXPECT_NE(partial.body.find(field), std::string::npos) << field << " in " << partial.body;
  }
  EXPECT_EQ(partial.body.find("partner.apiKey"), std::string::npos) << partial.body;
  fixtures::Served found = Call(
      "POST", "/api/v1/setup/partner",
      R"({"apiKey":"k","interim":{"host":"https://dash.example","email":"a@b.de","password":"p"}})");
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.body, R"({"name":"Apotheke am Markt"})"
                        "\n");
}

constexpr std::string_view kCheckedPartner =
    R"("apiKey":"k","interim":{"host":"https://dash.example","email":"a@b.de","password":"p"})";

// A real completion as the wizard sends it.
std::string RealCompletion() {
  return R"({"language":"de","account":{"baseUrl":"https://accounts.example/","instanceId":"i",)"
         R"("instanceSecret":"s"},"database":{"driver":"postgres","dsn":"postgres://kv@127.0.0.1/kv"},)"
         R"("pharmacy":{"street":"Markt 1","postalCode":"12345","city":"Stadt","licenseNumber":"L-1",)"
         R"("responsiblePharmacist":"A. Muster"},"partner":{)" +
         std::string(kCheckedPartner) + "}}";
}

// The identity comes from the account credentials, the master data from
// the proven partner check; either refusal is answered and writes nothing,
// and the completion binds the pharmacy named.
TEST_F(ApiAdminSetupTest, RealCompletionBindsThePharmacyOfItsAccountCredentials) {
  std::vector<std::string> asked;
  errs::Result<setup::PharmacyIdentity> identity = errs::Fail(apperr::New("setup.incomplete"));
  errs::Result<setup::DiscoveredPharmacy> proof = errs::Fail(apperr::New("setup.incomplete"));
  routes_.pharmacy_identity = [&](const ctx::Context&, const setup::AccountLink& link) {
    asked.push_back(link.instance_id);
    return identity;
  };
  routes_.partner_proof = [&](std::string_view, std::string_view, std::string_view,
                              std::string_view) { return proof; };
  Mount();
  fixtures::Served unbound = Complete(RealCompletion(), "127.0.0.1:1");
  EXPECT_EQ(fixtures::FaultOf(unbound.status, unbound.body), "409 setup.incomplete");
  EXPECT_EQ(asked, std::vector<std::string>{"i"});
  EXPECT_TRUE(Required());

  identity = setup::NewPharmacyIdentity("apotheke-nord", "Nord-Apotheke");
  fixtures::Served unproven = Complete(RealCompletion(), "127.0.0.1:1");
  EXPECT_EQ(fixtures::FaultOf(unproven.status, unproven.body), "409 setup.incomplete");
  EXPECT_TRUE(Required()) << "nothing is written without the partner proof";

  proof = setup::DiscoveredPharmacy{.name = "Nord-Apotheke", .city = "Stadt"};
  fixtures::Served done = Complete(RealCompletion(), "127.0.0.1:1");
  ASSERT_EQ(done.status, 201) << done.body;
  EXPECT_FALSE(Required());
  auto stored = repo_->Load(ctx::Background());
  ASSERT_TRUE(stored) << stored.error().Message();
  EXPECT_EQ(stored->identity.tenant.String(), "apotheke-nord");
  EXPECT_EQ(stored->identity.name, "Nord-Apotheke");
  EXPECT_FALSE(stored->demo);
}

// A network peer can neither complete set-up nor probe partner credentials:
// it is refused before anything is checked or written; this machine and the
// program's own window pass.
TEST_F(ApiAdminSetupTest, SetUpChangesOnlyFromThisMachine) {
  int checks = 0;
  int proofs = 0;
  routes_.partner_check = [&checks](const ctx::Context&, std::string_view, std::string_view,
                                    std::string_view,
                                    std::string_view) -> errs::Result<setup::DiscoveredPharmacy> {
    ++checks;
    return setup::DiscoveredPharmacy{.name = "Apotheke am Markt"};
  };
  routes_.partner_proof = [&proofs](std::string_view, std::string_view, std::string_view,
                                    std::string_view) -> errs::Result<setup::DiscoveredPharmacy> {
    ++proofs;
    return errs::Fail(apperr::New("setup.incomplete"));
  };
  routes_.pharmacy_identity = [](const ctx::Context&, const setup::AccountLink&) {
    return setup::NewPharmacyIdentity("apotheke-nord", "Nord-Apotheke");
  };
  const std::string partner = "{" + std::string(kCheckedPartner) + "}";
  const std::string real = RealCompletion();
  Mount();
  for (const char* path : {"/api/v1/setup/partner", "/api/v1/setup/complete"}) {
    SCOPED_TRACE(path);
    fixtures::Served s = Post(path, path[15] == 'p' ? partner : real, "192.168.1.20:51000");
    EXPECT_EQ(fixtures::FaultOf(s.status, s.body), "403 authz.forbidden");
  }
  EXPECT_EQ(Post("/api/v1/setup/complete", "{}", "192.168.1.20:1").status, 403)
      << "refused before the body is validated";
  EXPECT_EQ(checks + proofs, 0) << "nothing checked";
  EXPECT_TRUE(Required()) << "nothing written";

  EXPECT_EQ(Post("/api/v1/setup/partner", partner, "127.0.0.1:4000").status, 200);
  EXPECT_EQ(Post("/api/v1/setup/complete", real, "[::1]:4000").status, 409);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(proofs, 1);

  routes_.socketless_native = true;
  Mount();
  EXPECT_EQ(Post("/api/v1/setup/partner", partner, "").status, 200);
  EXPECT_EQ(Post("/api/v1/setup/complete", real, "").status, 409);
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(proofs, 2);
}

TEST_F(ApiAdminSetupTest, OfferedDatabaseNeverShowsItsPassword) {
  struct Case {
    const char* dsn;
    const char* shown;
  };
  const Case cases[] = {
      {"postgres://demo:geheim@127.0.0.1:5432/demo", "postgres://demo@127.0.0.1:5432/demo"},
      {"postgres://demo@db/demo?password=geheim&sslmode=disable",
       "postgres://demo@db/demo?sslmode=disable"},
      {"host=127.0.0.1 password='ge heim' dbname=demo", "host=127.0.0.1 dbname=demo"},
      {"host=db password='geheim", ""},
      {"postgres://demo:geheim@[::1/demo", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    setup::DemoOffer offer = setup::OfferedDemo();
    offer.database = setup::Database{"postgres", c.dsn};
    setup::DemoOffer shown = OpenDemoOffer(offer);
    EXPECT_EQ(shown.database.dsn, c.shown);
    EXPECT_EQ(shown.database.driver, "postgres");
    shown.database = offer.database;
    EXPECT_EQ(shown, offer) << "nothing else changes";
    setup::State state{.setup_required = true, .demo = OpenDemoOffer(offer)};
    EXPECT_EQ(jsonx::Encode(state).value().find("geheim"), std::string::npos);
  }
}

}  // namespace
}  // namespace kalvento::httpapi::settings
