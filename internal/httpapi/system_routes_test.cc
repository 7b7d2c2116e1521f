// Health, version and the data-changes feed through the handler.

#include "internal/httpapi/system_routes.h"

#include <memory>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/httpapi/httpapi_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/store/changefeed/tracker.h"

namespace kalvento::httpapi {
namespace {

using fixtures::MakeRequest;
using fixtures::Serve;
using ::testing::HasSubstr;
using ::testing::Not;

class SystemRoutesTest : public ::testing::Test {
 protected:
  SystemRoutesTest() {
    f_.options.core_routes_only = false;
    f_.options.version = version::Info{"1.4.2", "abc", "", "g++ 12"};
    f_.options.data_changes = feed_.get();
  }

  fixtures::Served Get(const API& api, std::string_view target, const std::string& token) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!token.empty()) headers.emplace_back("Cookie", "kalvento_session=" + token);
    return Serve(api, MakeRequest("GET", target, headers));
  }

  fixtures::Fixture f_;
  std::shared_ptr<store::changefeed::Tracker> tracker_ =
      std::make_shared<store::changefeed::Tracker>(f_.clock.Func(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  std::shared_ptr<store::changefeed::TrackerFeed> feed_ =
      std::make_shared<store::changefeed::TrackerFeed>(tracker_);
};

TEST_F(SystemRoutesTest, HealthAndVersionAnswerWithoutSession) {
  auto api = f_.Build();
  const fixtures::Served health = Get(*api, "/api/v1/health", "");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "{\"status\":\"ok\",\"version\":\"1.4.2\"}\n");
  const fixtures::Served version = Get(*api, "/api/v1/version", "");
  EXPECT_EQ(version.status, 200);
  EXPECT_THAT(version.body, HasSubstr("\"version\":\"1.4.2\",\"commit\":\"abc\""));
  EXPECT_THAT(version.body, Not(HasSubstr("buildDate")));
}

TEST_F(SystemRoutesTest, DataChangesReadsOnlyAValidCursor) {
  auto api = f_.Build();
  const std::string token = f_.Token(authz::Role::kPharmacist);
  struct Case {
    std::string name;
    std::string query;
    int status;
  } cases[] = {
      {"no query", "", 200},
      {"empty cursor", "?cursor=", 200},
      {"256 bytes", "?cursor=" + std::string(256, 'a'), 200},
      {"257 bytes", "?cursor=" + std::string(257, 'a'), 400},
      {"cursor twice", "?cursor=a&cursor=a", 400},
      {"cache buster beside it", "?cursor=a&_=17", 400},
      {"other parameter alone", "?since=1", 400},
      {"bad escape", "?cursor=%zz", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fixtures::Served s = Get(*api, "/api/v1/data-changes" + c.query, token);
    EXPECT_EQ(s.status, c.status) << s.body;
    if (c.status == 200) {
      EXPECT_EQ(s.header.Get("Cache-Control"), "private, no-store");
      EXPECT_THAT(s.body, HasSubstr("\"reset\":true,\"changed\":[]"));
    } else {
      EXPECT_THAT(s.body, HasSubstr("\"code\":\"request.invalid_parameter\""));
      EXPECT_THAT(s.body, Not(HasSubstr("params")));
    }
  }
}

TEST_F(SystemRoutesTest, DataChangesFollowsTheCursor) {
  auto api = f_.Build();
  const std::string token = f_.Token();
  const fixtures::Served first = Get(*api, "/api/v1/data-changes", token);
  const std::string cursor = first.body.substr(11, first.body.find('"', 11) - 11);
  tracker_->Publish(fixtures::Pharmacy("apo-1"), {"accounts"});
  tracker_->Publish(fixtures::Pharmacy("apo-2"), {"orders"});
  const fixtures::Served next = Get(*api, "/api/v1/data-changes?cursor=" + cursor, token);
  EXPECT_EQ(next.status, 200);
  EXPECT_THAT(next.body, HasSubstr("\"reset\":false,\"changed\":[\"accounts\"]"));
}

TEST_F(SystemRoutesTest, DataChangesRefusesOtherScopesAndAMissingReader) {
  auto api = f_.Build();
  EXPECT_EQ(Get(*api, "/api/v1/data-changes", "").status, 401);
  const std::string platform = f_.PlatformToken();
  const fixtures::Served refused = Get(*api, "/api/v1/data-changes", platform);
  EXPECT_EQ(refused.status, 403);
  EXPECT_THAT(refused.body, HasSubstr("authz.platform_admin_has_no_tenant_data"));

  f_.options.data_changes = nullptr;
  auto bare = f_.Build();
  EXPECT_EQ(Get(*bare, "/api/v1/data-changes", f_.Token()).status, 503);
  // The cursor is checked before the reader is missed.
  EXPECT_EQ(Get(*bare, "/api/v1/data-changes?x=1", f_.Token()).status, 400);
}

TEST_F(SystemRoutesTest, InfoHidesThePharmacyBeforeSignInUnlessInProcess) {
  f_.options.info.facts = [](const ctx::Context&) -> errs::Result<info::Facts> {
    info::Facts facts;
    facts.mode = "server";
    facts.tenant = fixtures::Pharmacy("apo-1");
    facts.tenant_name = "Apotheke Eins";
    facts.portal_url = "https://portal.example";
    return facts;
  };
  struct Case {
    const char* name;
    bool socketless;
    bool signed_in;
    bool shown;
  } cases[] = {
      {"workstation before sign-in", false, false, false},
      {"workstation signed in", false, true, true},
      {"server window before sign-in", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f_.options.socketless_native = c.socketless;
    auto api = f_.Build();
    const fixtures::Served s = Get(*api, "/api/v1/info", c.signed_in ? f_.Token() : "");
    EXPECT_EQ(s.status, 200) << s.body;
    if (c.shown) {
      EXPECT_THAT(s.body, HasSubstr(R"("tenant":"apo-1","tenantName":"Apotheke Eins")"));
      EXPECT_THAT(s.body, HasSubstr("portalUrl"));
    } else {
      EXPECT_THAT(s.body, HasSubstr(R"("tenant":null,"tenantName":"")"));
      EXPECT_THAT(s.body, Not(HasSubstr("portalUrl")));
    }
  }
}

}  // namespace
}  // namespace kalvento::httpapi
