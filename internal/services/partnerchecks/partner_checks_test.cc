/*
 * Runs the partner checks against a test platform that plays both partner API and dashboard, and
 * counts its recorded requests to prove what was sent and what was not. One manual clock drives
 * the traffic and the adapters' pacing, so both agree on the time. Set-up cases mostly go through
 * Check(), which replaces only the lookup of the API base, while settings cases call the tests for
 * saved access. Street joining and the answer after a failed profile read need no platform and are
 * tried with plain values.
 */
#include "internal/services/partnerchecks/partner_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/integrations/telemedicine/pacing/pacing_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/logx/capture_handler.h"

namespace kalvento::services::partnerchecks {

namespace shop = integrations::shop;
namespace telemedicine = integrations::telemedicine;

namespace {

namespace shoptest = shop::shoptest;
using telemedicine::pacing::pacingtest::ManualClock;

// The platform as partner API and dashboard, reached over its loopback
// transport through the partner traffic on a jumping clock (paced waits take
// no real time).
struct PartnerChecksTest : ::testing::Test {
  // Declared before route on purpose: members are initialised in this order, and route's
  // initialiser already uses both platform and clock.
  shoptest::Platform platform{shoptest::PlatformOptions{}};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(true);
  PartnerRoute route{
      .traffic = partner::NewVododediTraffic(clock),
      // Generous: the machine may be busy.
      .client =
          partner::Client{.transport = platform.Transport(), .timeout = std::chrono::minutes(2)},
      .pacing = clock,
  };
  const ctx::Context c = ctx::Background();

  void SetUp() override {
    // Two pharmacies are listed so that the choice by host is really tested: only the first has
    // the shop's host as its domain, and a check that found "Andere" would have chosen wrongly.
    platform.SetPharmacies({
        shop::PartnerPharmacy{.id = 7,
                              .name = "Apotheke Süd",
                              .official_name = "Apotheke Süd OHG",
                              .street = "Hauptstraße 12",
                              .street_add = "Hinterhaus",
                              .postal_code = "80331",
                              .city = "München",
                              .domain = std::string(shoptest::kHost),
                              .email = "apotheke@shop.test",
                              .phone_number = "089 123 456",
                              .logo_url = "https://partner.shop.test/logo.png"},
        shop::PartnerPharmacy{.id = 8, .name = "Andere", .domain = "other.shop.test"},
    });
  }

  // The production probes, with the platform's partner API standing where
  // the dashboard host's API base would be.
  PartnerCheck Check() {
    // The route is copied at this call, so a test that changes route must do so before it calls
    // Check(). The lookup holds this, so the check must not outlive the fixture.
    return PartnerCheckWith(ProductionPartnerProbes(route),
                            [this](std::string_view host) -> errs::Result<std::string> {
                              // Also proves that the host reaches the lookup exactly as it was
                              // entered.
                              EXPECT_EQ(host, platform.DashboardHost());
                              return platform.BaseURL();
                            });
  }
  // Counts sign-ins by one path that a sign-in requests; a good check asks for it once.
  std::size_t SignIns() const { return platform.RequestsTo("/api/auth/csrf").size(); }
  // Counts the request behind the last partner API probe, so 0 means that the check stopped before
  // it.
  std::size_t PharmacyReads() const {
    return platform.RequestsTo(std::string(shoptest::kPrefix) + "/pharmacies").size();
  }
};

TEST_F(PartnerChecksTest, GoodCredentialsFindThePharmacyOfTheShopHost) {
  auto found = Check()(c, shoptest::kKey, platform.DashboardHost(), shoptest::kDashboardEmail,
                       telemedicine::Password(shoptest::kDashboardPassword));
  ASSERT_TRUE(found) << found.error().Message();
  // The whole record is compared, so a value put in the wrong field shows up. The route has no
  // logo fetch here, hence no preview is expected although the logo's URL is there.
  EXPECT_EQ(*found, (setup::DiscoveredPharmacy{.name = "Apotheke Süd",
                                               .official_name = "Apotheke Süd OHG",
                                               .street = "Hauptstraße 12, Hinterhaus",
                                               .postal_code = "80331",
                                               .city = "München",
                                               .phone = "089 123 456",
                                               .email = "apotheke@shop.test",
                                               .logo_url = "https://partner.shop.test/logo.png"}));
  // One sign-in serves the whole check, since the pharmacy is read with the API key and not
  // through the dashboard.
  EXPECT_EQ(SignIns(), 1u);
  // The probes passed the partner traffic: its gaps moved the clock on.
  EXPECT_GT(clock->Now(), telemedicine::pacing::pacingtest::kT0);
}

// The logo the platform names becomes the preview's data URL; one that
// cannot be fetched leaves the check answering without a preview.
TEST_F(PartnerChecksTest, TheNamedLogoBecomesThePreview) {
  std::vector<std::string> fetched;
  bool served = true;
  // Set before Check() copies the route. The lambda holds fetched and served by reference, so
  // changing served later also changes what the copies answer.
  route.logo = [&](const ctx::Context&, std::string_view url) -> errs::Result<imagefetch::Image> {
    fetched.emplace_back(url);
    if (!served) return errs::Fail(imagefetch::kErrNotServed);
    return imagefetch::Image{.body = "\x89PNG", .content_type = "image/png"};
  };
  auto found = Check()(c, shoptest::kKey, platform.DashboardHost(), shoptest::kDashboardEmail,
                       telemedicine::Password(shoptest::kDashboardPassword));
  ASSERT_TRUE(found) << found.error().Message();
  // Exactly one entry: the URL is fetched once and as the platform names it.
  EXPECT_EQ(fetched, std::vector<std::string>{"https://partner.shop.test/logo.png"});
  // The body is the four bytes 89 50 4E 47: the first three encode to "iVBO", and the single one
  // left gives "Rw" with two padding signs.
  EXPECT_EQ(found->logo_preview_data_url, "data:image/png;base64,iVBORw==");

  // Everything else stays as in the first run, so the missing preview can only come from the
  // failed fetch.
  served = false;
  auto without = Check()(c, shoptest::kKey, platform.DashboardHost(), shoptest::kDashboardEmail,
                         telemedicine::Password(shoptest::kDashboardPassword));
  ASSERT_TRUE(without) << without.error().Message();
  EXPECT_EQ(without->logo_preview_data_url, "");
  // The rest of the record must still arrive; an empty preview alone would also fit a check that
  // lost the pharmacy.
  EXPECT_EQ(without->name, "Apotheke Süd");
}

TEST_F(PartnerChecksTest, AWrongKeyFailsBeforeAnyDashboardSignIn) {
  auto found = Check()(c, "wrong-key", platform.DashboardHost(), shoptest::kDashboardEmail,
                       telemedicine::Password(shoptest::kDashboardPassword));
  ASSERT_FALSE(found);
  EXPECT_TRUE(apperr::HasCode(found.error(), "partner.key_rejected")) << found.error().Message();
  // The login given here is the right one and would have signed in, so a zero shows that the key's
  // failure ended the check first.
  EXPECT_EQ(SignIns(), 0u);
  EXPECT_EQ(PharmacyReads(), 0u);
}

TEST_F(PartnerChecksTest, ARefusedDashboardLoginStopsBeforeThePharmacyIsRead) {
  auto found = Check()(c, shoptest::kKey, platform.DashboardHost(), shoptest::kDashboardEmail,
                       telemedicine::Password("not-the-password"));
  ASSERT_FALSE(found);
  // A refused login carries the same code as a refused key, so the code alone does not show which
  // probe failed.
  EXPECT_TRUE(apperr::HasCode(found.error(), "partner.key_rejected")) << found.error().Message();
  // The key is good and passes the api probe; a zero here thus also shows that this probe does not
  // itself read the pharmacy list.
  EXPECT_EQ(PharmacyReads(), 0u);
}

TEST_F(PartnerChecksTest, AHostThatIsNoBareOriginIsRefusedBeforeAnythingIsSent) {
  // Uses ProductionPartnerCheck and not Check(), because the refusal under test comes from the
  // real base lookup, which Check() replaces.
  const PartnerCheck check = ProductionPartnerCheck(route);
  auto found = check(c, shoptest::kKey, "https://" + platform.DashboardHost() + "/login",
                     shoptest::kDashboardEmail, telemedicine::Password("x"));
  ASSERT_FALSE(found);
  EXPECT_TRUE(apperr::HasCode(found.error(), "validation.failed")) << found.error().Message();
  // One platform plays both partner API and dashboard, so an empty list covers the two of them.
  EXPECT_TRUE(platform.Requests().empty());
}

TEST_F(PartnerChecksTest, TheSetupProbeHandsTheVerificationsCredentialsOn) {
  // The credentials change shape on the way: host, e-mail and password sit inside interim and are
  // handed to the check one by one. A host and e-mail swapped there would fail the comparison in
  // Check()'s lookup.
  const setup::PartnerProbe probe = SetupPartnerProbe(Check());
  auto found = probe(
      c, setup::Partner{.api_key = std::string(shoptest::kKey),
                        .interim = {.host = platform.DashboardHost(),
                                    .email = std::string(shoptest::kDashboardEmail),
                                    .password = ossl::SecretBytes(shoptest::kDashboardPassword)}});
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->name, "Apotheke Süd");
}

TEST(PartnerPharmacyTest, TheStreetCarriesTheAddressAddition) {
  struct Case {
    const char* name;
    std::string street, addition, want;
  };
  // The last two cases need the trimming of commas: "addition alone" is first joined to ",
  // Hinterhaus", and " Hauptstraße 12," loses its outer blank and comma but keeps the blank before
  // the number.
  const std::vector<Case> cases = {
      {"street alone", "Hauptstraße 12", "", "Hauptstraße 12"},
      {"with addition", "Hauptstraße 12", "Hinterhaus", "Hauptstraße 12, Hinterhaus"},
      {"blank addition", "Hauptstraße 12", "  ", "Hauptstraße 12"},
      {"addition alone", "", "Hinterhaus", "Hinterhaus"},
      {"stray commas", " Hauptstraße 12,", "", "Hauptstraße 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        DiscoveredOf(shop::PartnerPharmacy{.street = c.street, .street_add = c.addition}).street,
        c.want);
  }
}

TEST_F(PartnerChecksTest, SavedAccessThatIsIncompleteSendsNothing) {
  const SettingsPartnerTests tests = ProductionSettingsPartnerTests(route, logx::Logger());
  const std::string base = platform.BaseURL();
  // Each round leaves one field blank and fills the other, so a test that looked at only one of
  // them would let a round through.
  for (const domain::settings::Vododedi& saved :
       {domain::settings::Vododedi{.api_base = " ", .partner_api_key = "k"},
        domain::settings::Vododedi{.api_base = base, .partner_api_key = "\t"}}) {
    auto tested = tests.api_key(c, platform.ClientOptions().pharmacy, saved);
    ASSERT_FALSE(tested);
    EXPECT_TRUE(apperr::HasCode(tested.error(), "partner.not_configured"));
  }
  const std::string host = platform.DashboardHost();
  // The same for the three login fields, one blank at a time.
  for (const domain::settings::Interim& saved :
       {domain::settings::Interim{.url = "", .email = "e", .password = ossl::SecretBytes("p")},
        domain::settings::Interim{.url = host, .email = " ", .password = ossl::SecretBytes("p")},
        domain::settings::Interim{.url = host, .email = "e", .password = ossl::SecretBytes(" ")}}) {
    auto tested = tests.login(c, platform.ClientOptions().pharmacy, saved);
    ASSERT_FALSE(tested);
    EXPECT_TRUE(apperr::HasCode(tested.error(), "partner.not_configured"));
  }
  // Read after all five refusals, so a single request from any of them would fail the test.
  EXPECT_TRUE(platform.Requests().empty());
}

TEST_F(PartnerChecksTest, TheSavedKeyIsTriedAsSavedForThePharmacyItself) {
  const SettingsPartnerTests tests = ProductionSettingsPartnerTests(route, logx::Logger());
  const tenant::ID pharmacy = platform.ClientOptions().pharmacy;
  // The base goes in directly, as the saved access holds it; no host is looked up on this path.
  auto good = tests.api_key(
      c, pharmacy,
      {.api_base = platform.BaseURL(), .partner_api_key = std::string(shoptest::kKey)});
  EXPECT_TRUE(good) << good.error().Message();
  // Only the key differs from the good call above, so the refusal must come from it.
  auto wrong =
      tests.api_key(c, pharmacy, {.api_base = platform.BaseURL(), .partner_api_key = "wrong"});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(apperr::HasCode(wrong.error(), "partner.key_rejected")) << wrong.error().Message();
}

TEST_F(PartnerChecksTest, TheSavedLoginSignsInAndCopiesTheAccountsMasterData) {
  const SettingsPartnerTests tests = ProductionSettingsPartnerTests(route, logx::Logger());
  const tenant::ID pharmacy = platform.ClientOptions().pharmacy;
  auto found = tests.login(c, pharmacy,
                           {.url = platform.DashboardHost(),
                            .email = std::string(shoptest::kDashboardEmail),
                            .password = ossl::SecretBytes(shoptest::kDashboardPassword)});
  ASSERT_TRUE(found) << found.error().Message();
  // The names with "[TEST]" differ from those SetUp gives the partner API, which proves that this
  // record comes from the dashboard account.
  EXPECT_EQ(found->name, "Apotheke Süd [TEST]");
  EXPECT_EQ(found->official_name, "Apotheke Süd OHG [TEST]");
  // The footer fills what the record leaves blank.
  EXPECT_EQ(found->street, "Hauptstraße 12");
  EXPECT_EQ(found->zip, "80331");
  EXPECT_EQ(found->city, "München");

  // Each call builds its own adapter, so the good sign-in before cannot carry this wrong password
  // through.
  auto refused = tests.login(c, pharmacy,
                             {.url = platform.DashboardHost(),
                              .email = std::string(shoptest::kDashboardEmail),
                              .password = ossl::SecretBytes("wrong")});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(apperr::HasCode(refused.error(), "partner.key_rejected"))
      << refused.error().Message();
}

TEST(SavedLoginAnswerTest, AnUnreadableProfileAfterAGoodSignInIsLoggedAndAnsweredEmpty) {
  auto capture = std::make_shared<logx::CaptureHandler>();
  const tenant::ID pharmacy = tenant::MustParse("apotheke-sued");
  // A default Result<void> stands for a good sign-in, which leaves the profile read as the only
  // failure.
  auto answered = SavedLoginAnswer(
      ctx::Background(), pharmacy, [](const ctx::Context&) { return errs::Result<void>{}; },
      [](const ctx::Context&) -> errs::Result<telemedicine::PharmacyProfile> {
        return errs::Fail(errs::New("profile gone"));
      },
      logx::Logger(capture));
  ASSERT_TRUE(answered) << answered.error().Message();
  // Success and an unidentified record belong together here: the login works, but there is nothing
  // to copy.
  EXPECT_FALSE(answered->Identified());
  const std::vector<std::string> lines = capture->Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The whole line is compared, so the wording, the level and the order of tenant and error are
  // all fixed by this test.
  EXPECT_EQ(lines[0],
            "level=WARN msg=\"app: the pharmacy's master data could not be read from its account\" "
            "tenant=apotheke-sued error=\"profile gone\"");

  auto refused = SavedLoginAnswer(
      ctx::Background(), pharmacy,
      [](const ctx::Context&) -> errs::Result<void> { return errs::Fail(errs::New("refused")); },
      [](const ctx::Context&) -> errs::Result<telemedicine::PharmacyProfile> {
        // ADD_FAILURE marks the test as failed without leaving the lambda, so a value must still
        // be returned.
        ADD_FAILURE() << "the profile is read only after a good sign-in";
        return telemedicine::PharmacyProfile{};
      },
      logx::Logger(capture));
  ASSERT_FALSE(refused);
  // The sign-in's own message comes back word for word, with nothing wrapped around it.
  EXPECT_EQ(refused.error().Message(), "refused");
}

}  // namespace
}  // namespace kalvento::services::partnerchecks
