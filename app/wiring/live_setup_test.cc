// A pharmacy's own set-up through the wizard's routes on the composed
// runtime, against the account service and the shop platform: the
// completion binds the pharmacy the account credentials belong to, and a
// refused partner check or an instance of no pharmacy writes nothing.

#include <gtest/gtest.h>

#include <string>

#include "app/wiring/live_rig_test_support.h"

namespace kalvento::app::wiring {
namespace {

using LiveSetupTest = testing::LiveRuntimeTest;

TEST_F(LiveSetupTest, TheCompletionBindsThePharmacyOfTheAccountCredentials) {
  ASSERT_NO_FATAL_FAILURE(ServeLive());
  const auto required = [&] {
    const httpx::servertest::Answer state = Ask("GET", "/api/v1/setup/state");
    EXPECT_EQ(state.status, 200) << state.body;
    return state.body.starts_with(R"({"setupRequired":true)");
  };
  ASSERT_TRUE(required());
  // The server runs on its own database, so the wizard asks for none and
  // the demonstration offer names none.
  const httpx::servertest::Answer open = Ask("GET", "/api/v1/setup/state");
  EXPECT_NE(open.body.find(R"("storageManaged":true,"installationRole":"server")"),
            std::string::npos)
      << open.body;
  EXPECT_EQ(open.body.find(R"("database")"), std::string::npos) << open.body;
  const std::string completion = stand_ins_.CompletionBody(URL());

  // Refused partner credentials prove nothing.
  std::string wrong_key = stand_ins_.PartnerCheckBody();
  wrong_key.replace(wrong_key.find(std::string(integrations::shop::shoptest::kKey)),
                    integrations::shop::shoptest::kKey.size(), "not-the-key");
  const httpx::servertest::Answer refused = Ask("POST", "/api/v1/setup/partner", wrong_key);
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_NE(refused.body.find(R"("code":"partner.key_rejected")"), std::string::npos)
      << refused.body;
  const httpx::servertest::Answer unproven = Ask("POST", "/api/v1/setup/complete", completion);
  EXPECT_EQ(unproven.status, 409) << unproven.body;
  EXPECT_NE(unproven.body.find(R"("code":"setup.incomplete")"), std::string::npos) << unproven.body;
  EXPECT_TRUE(required());

  // Checked credentials, but the instance belongs to no pharmacy.
  const httpx::servertest::Answer checked =
      Ask("POST", "/api/v1/setup/partner", stand_ins_.PartnerCheckBody());
  ASSERT_EQ(checked.status, 200) << checked.body;
  EXPECT_NE(checked.body.find(R"("name":"Apotheke am Markt")"), std::string::npos) << checked.body;
  // The logo the platform names is previewed.
  EXPECT_NE(checked.body.find(R"("logoPreviewDataUrl":"data:image/png;base64,iVBORw0KGgo)"),
            std::string::npos)
      << checked.body;
  stand_ins_.accounts().SetInstancePharmacy("", "");
  const httpx::servertest::Answer unbound = Ask("POST", "/api/v1/setup/complete", completion);
  EXPECT_EQ(unbound.status, 409) << unbound.body;
  EXPECT_NE(unbound.body.find(R"("code":"setup.incomplete")"), std::string::npos) << unbound.body;
  EXPECT_TRUE(required());

  stand_ins_.accounts().SetInstancePharmacy(std::string(apptest::kLivePharmacy),
                                            std::string(apptest::kLivePharmacyName));
  const httpx::servertest::Answer done = Ask("POST", "/api/v1/setup/complete", completion);
  ASSERT_EQ(done.status, 201) << done.body;
  EXPECT_FALSE(required());

  // The administrator signs in to the pharmacy the installation serves.
  ASSERT_NO_FATAL_FAILURE(SignInPharmacist());
  const httpx::servertest::Answer session = Ask("GET", "/api/v1/auth/session");
  ASSERT_EQ(session.status, 200) << session.body;
  EXPECT_NE(session.body.find(std::string(apptest::kLivePharmacy)), std::string::npos)
      << session.body;
  const httpx::servertest::Answer info = Ask("GET", "/api/v1/info");
  EXPECT_NE(info.body.find(R"("demo":false)"), std::string::npos) << info.body;
  const httpx::servertest::Answer settings = Ask("GET", "/api/v1/settings");
  EXPECT_NE(settings.body.find(std::string(apptest::kLivePharmacyName)), std::string::npos)
      << settings.body;
}

}  // namespace
}  // namespace kalvento::app::wiring
