// The set-up's partner check and the settings page's tests of the saved
// partner access as the composition root wires them, asked over a real
// listener on 127.0.0.1: incomplete access sends nothing, and access aimed
// at a loopback address is refused by the pinned partner client before any
// request leaves.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/wiring/served_runtime_test_support.h"
#include "internal/integrations/shop/shoptest/platform.h"

namespace kalvento::app::wiring {
namespace {

namespace shoptest = ::kalvento::integrations::shop::shoptest;

using IntakeSettingsPartnerTest = testing::ServedRuntimeTest;

TEST_F(IntakeSettingsPartnerTest, TheSetUpsCheckAndTheSavedAccessTestsGoThroughThePinnedClient) {
  shoptest::Platform platform{shoptest::PlatformOptions{}};
  ASSERT_NO_FATAL_FAILURE(Serve({.config = RuntimeConfig()}));
  // The platform listens on a loopback address.
  const std::string origin = "https://127.0.0.1:" + std::to_string(platform.port());
  const auto refused = [](const httpx::servertest::Answer& answer) {
    EXPECT_EQ(answer.status, 502) << answer.body;
    EXPECT_NE(answer.body.find(R"("code":"partner.unreachable")"), std::string::npos)
        << answer.body;
  };

  // Before the set-up: its check of the credentials.
  refused(Ask("POST", "/api/v1/setup/partner",
              R"({"apiKey":")" + std::string(shoptest::kKey) + R"(","interim":{"host":")" + origin +
                  R"(","email":")" + std::string(shoptest::kDashboardEmail) + R"(","password":")" +
                  std::string(shoptest::kDashboardPassword) + R"("}})"));

  ASSERT_NO_FATAL_FAILURE(SignInDemonstration());
  for (std::string_view path :
       {"/api/v1/settings/partner/test-api-key", "/api/v1/settings/partner/test-login"}) {
    SCOPED_TRACE(path);
    const httpx::servertest::Answer untested = Ask("POST", path);
    EXPECT_NE(untested.body.find(R"("code":"partner.not_configured")"), std::string::npos)
        << untested.status << " " << untested.body;
  }

  // Saved access to the platform.
  const httpx::servertest::Answer saved =
      Ask("PATCH", "/api/v1/settings",
          R"({"vododedi":{"apiBase":")" + origin + R"(/partner-api/v1","partnerApiKey":")" +
              std::string(shoptest::kKey) + R"("},"interim":{"url":")" + origin + R"(","email":")" +
              std::string(shoptest::kDashboardEmail) + R"(","password":")" +
              std::string(shoptest::kDashboardPassword) + R"("}})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  for (std::string_view path :
       {"/api/v1/settings/partner/test-api-key", "/api/v1/settings/partner/test-login"}) {
    SCOPED_TRACE(path);
    refused(Ask("POST", path));
  }
  EXPECT_TRUE(platform.Requests().empty());
}

}  // namespace
}  // namespace kalvento::app::wiring
