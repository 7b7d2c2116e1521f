#include "internal/httpapi/setup_routes.h"

#include <gtest/gtest.h>

#include "internal/httpapi/router.h"
#include "internal/httpapi/routes_test_support.h"
#include "internal/setup/config.h"
#include "internal/setup/repository.h"

namespace kalvento::httpapi {
namespace {

constexpr std::string_view kDemoCompletion = R"({"demo":true,"language":"de"})";

class SetupRoutesTest : public fixtures::RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Mount();
  }

  void Mount() {
    SetupRoutesOptions o = routes_;
    o.setup = repo_;
    f_.options.setup = SetupRecordState(repo_);
    f_.options.extra_routes = [o](APIMux& mux) { RegisterSetupRoutes(mux, o); };
    Rebuild();
  }

  // A completion from the given peer.
  fixtures::Served Complete(std::string_view body, std::string remote) {
    httpx::Request r =
        fixtures::MakeRequest("POST", "/api/v1/setup/complete",
                              {{"Content-Type", "application/json"}}, std::string(body));
    r.remote_addr = std::move(remote);
    return fixtures::Serve(Api(), std::move(r));
  }

  bool Required() { return *repo_->Required(ctx::Background()); }

  SetupRoutesOptions routes_{.account_base_url = "https://accounts.example"};
};

TEST_F(SetupRoutesTest, StateOffersTheDemonstrationUntilCompletedThenOnlyTheFlag) {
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

TEST_F(SetupRoutesTest, ManagedStorageMarksAServerAndHidesTheOfferedDatabase) {
  routes_.storage = [] { return setup::Database{"postgres", "postgres://managed"}; };
  Mount();
  fixtures::Served s = Call("GET", "/api/v1/setup/state");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_NE(s.body.find(R"("storageManaged":true,"installationRole":"server")"), std::string::npos)
      << s.body;
  EXPECT_EQ(s.body.find(R"("database")"), std::string::npos) << s.body;
}

TEST_F(SetupRoutesTest, DemonstrationOnlyFromThisMachine) {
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

TEST_F(SetupRoutesTest, DemonstrationHookFailureIsAnsweredWithTheRecordKept) {
  routes_.demo_setup_completed = [](const ctx::Context&) -> errs::Result<void> {
    return errs::Fail(apperr::New("internal.unavailable"));
  };
  Mount();
  fixtures::Served s = Complete(kDemoCompletion, "127.0.0.1:1");
  EXPECT_EQ(s.status, 503);
  EXPECT_FALSE(Required());
}

TEST_F(SetupRoutesTest, PartnerCheckAndRealCompletionWithoutThePartnerIntegration) {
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

  fixtures::Served real = Complete(
      R"({"language":"de","account":{"baseUrl":"https://accounts.example/","instanceId":"i","instanceSecret":"s"}})",
      "127.0.0.1:1");
  EXPECT_NE(real.status, 201) << real.body;
  EXPECT_TRUE(Required()) << "nothing is written without the partner proof";
}

}  // namespace
}  // namespace kalvento::httpapi
