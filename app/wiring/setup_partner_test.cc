// The set-up's partner check as the session parts build it: the check the
// set-up routes ask goes through the production check and the pinned
// partner client, and the proof the completion asks for is exactly the
// credentials a check accepted.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/wiring/served_runtime_test_support.h"
#include "app/wiring/session_parts.h"
#include "internal/apperr/apperr.h"
#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/setup/partner.h"

namespace kalvento::app::wiring {
namespace {

namespace shoptest = ::kalvento::integrations::shop::shoptest;

TEST(SetupPartnerTest, TheProofIsTheCheckOfTheSameCredentials) {
  std::vector<setup::Partner> asked;
  auto verification = std::make_shared<setup::PartnerVerification>(
      [&asked](const ctx::Context&,
               const setup::Partner& p) -> errs::Result<setup::DiscoveredPharmacy> {
        asked.push_back(p);
        return setup::DiscoveredPharmacy{.name = "Nord-Apotheke"};
      });
  const httpapi::PartnerCheckFunc check = PartnerCheckOf(verification);
  const httpapi::PartnerProofFunc proof = PartnerProofOf(verification);

  const apperr::Code incomplete("setup.incomplete");
  EXPECT_TRUE(apperr::HasCode(proof("key", "https://dash.example", "a@example.org", "pw").error(),
                              incomplete));
  auto found = check(ctx::Background(), "key", "https://dash.example", "a@example.org", "pw");
  ASSERT_TRUE(found) << found.error().Message();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (setup::Partner{.api_key = "key",
                                      .interim = {.host = "https://dash.example",
                                                  .email = "a@example.org",
                                                  .password = "pw"}}));
  auto proven = proof("key", "https://dash.example", "a@example.org", "pw");
  ASSERT_TRUE(proven) << proven.error().Message();
  EXPECT_EQ(proven->name, "Nord-Apotheke");
  EXPECT_TRUE(apperr::HasCode(
      proof("key", "https://dash.example", "a@example.org", "other").error(), incomplete));
  EXPECT_EQ(asked.size(), 1u);
}

using RuntimeSetupPartnerTest = testing::ServedRuntimeTest;

// The check is the production one: a dashboard on a loopback address is
// refused by the pinned partner client before anything is sent.
TEST_F(RuntimeSetupPartnerTest, TheSetUpsCheckGoesThroughThePinnedPartnerClient) {
  shoptest::Platform platform{shoptest::PlatformOptions{}};
  ASSERT_NO_FATAL_FAILURE(Serve({.config = RuntimeConfig()}));
  const std::string origin = "https://127.0.0.1:" + std::to_string(platform.port());
  const httpx::servertest::Answer checked =
      Ask("POST", "/api/v1/setup/partner",
          R"({"apiKey":")" + std::string(shoptest::kKey) + R"(","interim":{"host":")" + origin +
              R"(","email":")" + std::string(shoptest::kDashboardEmail) + R"(","password":")" +
              std::string(shoptest::kDashboardPassword) + R"("}})");
  EXPECT_EQ(checked.status, 502) << checked.body;
  EXPECT_NE(checked.body.find(R"("code":"partner.unreachable")"), std::string::npos)
      << checked.body;
  EXPECT_TRUE(platform.Requests().empty());
}

}  // namespace
}  // namespace kalvento::app::wiring
