#include "app/wiring/integrations_open.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/wiring/domain_wiring.h"
#include "internal/integrations/carrier/client_for.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/services/partnerconnections/setup_connection_test_support.h"
#include "internal/services/server/serverinstallation/installation_identity.h"

namespace kalvento::app::wiring {
namespace {

namespace conn = app::connections;
namespace ks = ::kalvento::integrations::shop;

const std::string kStationKey(32, 's');

class IntegrationsOpenTest : public services::partnerconnections::testing::SetupStoreTest {
 protected:
  IntegrationsInputs Inputs(std::string_view pharmacy) const {
    IntegrationsInputs in;
    in.integrations.pharmacy = std::string(pharmacy);
    in.now = clock::Now;
    in.location = clock::LoadZone("Europe/Berlin").value();
    in.setup = setup_;
    in.settings = settings_;
    in.scope = sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, 'k')).value();
    in.station_key = kStationKey;
    return in;
  }
};

TEST_F(IntegrationsOpenTest, AConfiguredPharmacyMustBeTheSetUpRecordsOne) {
  ASSERT_NO_FATAL_FAILURE(CompleteSetup(/*demo=*/false));
  struct Case {
    std::string name;
    std::string configured;
    std::string error;  // empty: opened, serving "nord"
  };
  const std::vector<Case> cases = {
      {"none", "", ""},
      {"the same", "nord", ""},
      {"another", "sued",
       "app: the configured pharmacy sued (KALVENTO_PHARMACY) does not match the pharmacy nord of "
       "the set-up record"},
      {"not a tenant id", "Nord Apotheke!", "KALVENTO_PHARMACY: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = OpenIntegrations(ctx_, Inputs(c.configured));
    if (!c.error.empty()) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().Message().rfind(c.error, 0), 0u) << opened.error().Message();
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().Message();
    EXPECT_EQ(opened->record.pharmacies.Current(ctx_).value(), kNord);
    // The set-up record owns the shop: its pool, and a carrier always.
    EXPECT_EQ(opened->record.shop_mode, ks::Mode::kPartnerAPI);
    EXPECT_NE(opened->record.shop_pool, nullptr);
    EXPECT_NE(opened->record.carrier, nullptr);
    EXPECT_FALSE(opened->record.demo);
  }
}

TEST_F(IntegrationsOpenTest, AnUnknownShopModeStopsTheStartWithItsMessage) {
  IntegrationsInputs in = Inputs("nord");
  in.setup = nullptr;
  in.integrations.shop.mode = "live";
  auto opened = OpenIntegrations(ctx_, in);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(),
            R"(KALVENTO_SHOP_MODE: unknown source "live" (want "simulated" or "partner-api"; )"
            "switch the shop off with KALVENTO_SHOP_DISABLED)");
}

TEST_F(IntegrationsOpenTest, TheStockWritesSayWhyTheyAreRefused) {
  ASSERT_NO_FATAL_FAILURE(CompleteSetup(/*demo=*/false));
  auto opened = OpenIntegrations(ctx_, Inputs(""));
  ASSERT_TRUE(opened) << opened.error().Message();
  const auto released = [](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> {
    return false;
  };
  // The set-up pool's shop offers no stock writer.
  ASSERT_EQ(opened->record.stock, nullptr);
  auto unsupported = StockWritesOf(opened->record, released)->Refusal();
  ASSERT_FALSE(unsupported);
  EXPECT_TRUE(apperr::HasCode(unsupported.error(), apperr::Code("inventory.write_unsupported")));

  const conn::Integrations no_shop;
  auto disabled = StockWritesOf(no_shop, released)->Refusal();
  ASSERT_FALSE(disabled);
  EXPECT_TRUE(apperr::HasCode(disabled.error(), apperr::Code("inventory.write_disabled")));
}

TEST_F(IntegrationsOpenTest, ADemonstrationNeedsNoStoreForItsMode) {
  const DemoModeFunc demo = DemonstrationModeOf(true, nullptr);
  EXPECT_TRUE(demo(ctx_, kNord).value());
  ASSERT_NO_FATAL_FAILURE(CompleteSetup(/*demo=*/false));
  EXPECT_FALSE(DemonstrationModeOf(false, setup_)(ctx_, kNord).value());
}

TEST(AnnounceTest, TheWarningNamesTheSimulatedSystemsInWords) {
  namespace rel = ::kalvento::integrations::release;
  namespace carrier = ::kalvento::integrations::carrier;
  struct Case {
    std::string name;
    conn::Integrations record;
    ReleaseFacts release;
    DeviceFacts devices;
    // Held by the INFO line of the technical facts, always logged.
    std::string facts;
    // The WARN line whole, none when nothing is simulated: words a
    // pharmacist reads, no codes.
    std::string warning;
  };
  conn::Integrations demo;
  demo.demo = true;
  demo.shop_mode = ks::Mode::kPartnerAPI;
  demo.provider = "vododedi-interim";
  conn::Integrations live;
  live.shop_mode = ks::Mode::kPartnerAPI;
  live.provider = "vododedi-interim";
  live.carrier_kind = carrier::Kind::kDHL;
  conn::Integrations simulated = live;
  simulated.shop_mode = ks::Mode::kSimulated;
  simulated.provider = "simulator";
  simulated.carrier_kind = carrier::Kind::kSimulated;
  conn::Integrations simulated_carrier = live;
  simulated_carrier.carrier_kind = carrier::Kind::kSimulated;
  const std::vector<Case> cases = {
      {"a demonstration, whatever is configured",
       demo,
       {.mode = rel::Mode::kOff, .approves = true},
       {},
       R"x(level=INFO msg="foreign systems" shop="simulated (demonstration)" shopApiVersion=1.11 )x"
       R"x(telemedicine="simulated (demonstration)" carrier="" )x"
       R"x(release="internal (drawn signature or password; no qualified signature)" )x"
       R"x(releaseApproval=configured)x",
       R"x(level=WARN msg="SIMULATED foreign systems are serving: shop, telemedicine. Nothing they )x"
       R"x(show came from a shop or a telemedicine platform")x"},
      {"every simulator",
       simulated,
       {.mode = rel::Mode::kSimulated, .approves = true},
       {.printer_simulated = true, .card_reader_simulated = true},
       R"x(shop=simulated shopApiVersion=1.11 telemedicine=simulator carrier=simulated )x",
       R"x(level=WARN msg="SIMULATED foreign systems are serving: shop, telemedicine, carrier, )x"
       R"x(printer, card reader, release (simulated eHBA). Nothing they show came from a shop, a )x"
       R"x(telemedicine platform, a carrier, a printer, a card reader or a health-professional )x"
       R"x(card")x"},
      // A shop that serves (a stand-in or the real one) is not said to be
      // missing, and a release without a signature agent is still made.
      {"the pharmacy's own installation on its stand-ins",
       simulated_carrier,
       {.mode = rel::Mode::kOff, .approves = true},
       {.printer_simulated = true, .card_reader_simulated = true},
       R"x(shop=partner-api shopApiVersion=1.11 telemedicine=vododedi-interim carrier=simulated )x"
       R"x(release="internal (drawn signature or password; no qualified signature)")x",
       R"x(level=WARN msg="SIMULATED foreign systems are serving: carrier, printer, card reader. )x"
       R"x(Nothing they show came from a carrier, a printer or a card reader")x"},
      {"nothing simulated, nobody approves",
       live,
       {.mode = rel::Mode::kSignatureAgent, .approves = false},
       {},
       R"x(level=INFO msg="foreign systems" shop=partner-api shopApiVersion=1.11 )x"
       R"x(telemedicine=vododedi-interim carrier=dhl release=signature-agent )x"
       R"x(releaseApproval="none: nobody can approve a release (KALVENTO_RELEASE_ACCOUNTS_FILE)")x",
       ""},
      {"no signature agent and nobody who approves",
       live,
       {.mode = rel::Mode::kOff, .approves = false},
       {},
       R"x(release=off releaseApproval="none)x",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto capture = std::make_shared<logx::CaptureHandler>();
    Announce(c.record, c.release, c.devices, logx::Logger(capture));
    const std::vector<std::string> lines = capture->Lines();
    ASSERT_EQ(lines.size(), c.warning.empty() ? 1u : 2u);
    EXPECT_NE(lines[0].find(c.facts), std::string::npos) << lines[0];
    if (!c.warning.empty()) {
      EXPECT_EQ(lines[1], c.warning);
    }
  }
}

TEST(AnnounceTest, DeviceFactsFollowTheSettings) {
  struct Case {
    std::string name;
    bool demo;
    bool native;
    std::string printing;
    std::string card_station;
    DeviceFacts want;
  };
  const std::vector<Case> cases = {
      {"simulators asked for", false, false, " Simulated ", "simulated", {true, true}},
      {"an unknown printing mode runs the simulator", false, false, "cups", "", {true, false}},
      {"local printers and a real card", false, false, "local", "pcsc", {false, false}},
      {"a demonstration's empty settings", true, false, "", "", {true, true}},
      {"a native server drives none", false, true, "simulated", "simulated", {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config settings;
    settings.demo = c.demo;
    settings.integrations.printing.mode = c.printing;
    settings.integrations.release.card_station = c.card_station;
    const DeviceFacts got = DeviceFactsOf(settings, c.native);
    EXPECT_EQ(got.printer_simulated, c.want.printer_simulated);
    EXPECT_EQ(got.card_reader_simulated, c.want.card_reader_simulated);
  }
}

}  // namespace
}  // namespace kalvento::app::wiring
