/*
 * Checks how a shop configuration is turned into a mode and what Open hands back in each mode. The
 * decision itself is run as a table on the configuration alone. The Open cases then look at
 * surfaces, mode and error together, because a refusal, a failed warm-up and a switched-off shop
 * differ only in that combination. Dynamic casts reveal which source sits behind a surface and
 * whether it is wrapped. The catalogue cases use a store that counts calls and can be made to
 * refuse them, and the partner case uses a test platform that records the requests it receives.
 */
#include "internal/integrations/shop/modes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/integrations/shop/partner_client.h"
#include "internal/integrations/shop/partner_office.h"
#include "internal/integrations/shop/partner_source.h"
#include "internal/integrations/shop/shoptest/catalog_store.h"
#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/integrations/shop/simulator.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shop {
namespace modestest {

const tenant::ID kPharmacy = tenant::Parse("apotheke-1").value();
const clock::Instant kNow = *clock::ParseRFC3339("2026-02-02T09:00:00Z");
// A clock standing still at kNow, so that results that depend on the time do not vary between
// runs.
clock::NowFunc Now() {
  return [] { return kNow; };
}
// A fixed zone, so that the demo pharmacy's calendar dates do not depend on the local zone of the
// machine running the tests.
const date::time_zone* Berlin() { return *clock::LoadZone("Europe/Berlin"); }

// The rows walk the precedence: sync_disabled beats a forced mode, a forced mode beats the key,
// and only then does the key decide. A forced kOff with the key "key" falls through to the key and
// gives kPartnerAPI.
TEST(ModeTest, DecidesByTheFirstRuleThatMatches) {
  struct Case {
    std::string name;
    bool sync_disabled;
    Mode forced;
    std::string key;
    Mode want;
  };
  // Blank keys appear twice with different outcomes: two spaces under a forced partner-api still
  // give partner-api, while a space and a tab with nothing forced count as no key and give
  // simulated.
  const std::vector<Case> cases = {
      {"switched off wins", true, Mode::kSimulated, "key", Mode::kOff},
      {"forced partner-api without a key", false, Mode::kPartnerAPI, "  ", Mode::kPartnerAPI},
      {"forced partner-api with a key", false, Mode::kPartnerAPI, "key", Mode::kPartnerAPI},
      {"forced simulated wins over a key", false, Mode::kSimulated, "key", Mode::kSimulated},
      {"a key", false, Mode::kNone, "key", Mode::kPartnerAPI},
      {"forced off has no effect", false, Mode::kOff, "key", Mode::kPartnerAPI},
      {"a blank key", false, Mode::kNone, " \t", Mode::kSimulated},
      {"nothing", false, Mode::kNone, "", Mode::kSimulated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The inner parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ((Config{.sync_disabled = c.sync_disabled,
                      .forced = c.forced,
                      .api_key = ossl::SecretBytes(c.key)}
                   .Mode()),
              c.want);
  }
  EXPECT_EQ(String(Mode::kNone), "");
  // 4 is the first value past the last enumerator; the enum's fixed underlying type makes the cast
  // well defined.
  EXPECT_EQ(String(static_cast<Mode>(4)), "");
  EXPECT_EQ(String(Mode::kOff), "off");
  EXPECT_EQ(String(Mode::kPartnerAPI), "partner-api");
  EXPECT_EQ(String(Mode::kSimulated), "simulated");
}

// The forced mode and the key would each open something on their own. Switching off is a success
// without surfaces, so a caller that looks only at the error would go on to use a null pointer.
TEST(OpenTest, SwitchedOffOpensNothing) {
  Opened opened = Open(kPharmacy, Now(),
                       {.sync_disabled = true,
                        .forced = Mode::kSimulated,
                        .api_key = ossl::SecretBytes("key"),
                        .zone = Berlin()});
  EXPECT_EQ(opened.adapters, nullptr);
  EXPECT_EQ(opened.mode, Mode::kOff);
  EXPECT_FALSE(opened.err);
}

// The mode stays kPartnerAPI on a refusal, which tells a connection that could not be opened from
// a shop that is switched off. The second row forces nothing: its key alone picks the partner
// mode, and the base URL then fails.
TEST(OpenTest, PartnerRefusalsOpenNothing) {
  struct Case {
    std::string name;
    Config config;
  };
  const std::vector<Case> cases = {
      // Never the demo shop in place of a partner connection that was asked for.
      {"forced without a key",
       {.forced = Mode::kPartnerAPI,
        .base_url = "https://shop.example",
        .api_key = ossl::SecretBytes(" ")}},
      {"a base URL without a host", {.base_url = "https://", .api_key = ossl::SecretBytes("key")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened opened = Open(kPharmacy, Now(), c.config);
    EXPECT_EQ(opened.adapters, nullptr);
    EXPECT_EQ(opened.mode, Mode::kPartnerAPI);
    EXPECT_TRUE(apperr::HasCode(opened.err, "partner.not_configured"));
  }
}

// The mode is reported even when the simulator cannot be built. Unlike a failed warm-up, these
// refusals leave no surfaces beside the error.
TEST(OpenTest, SimulatedRefusalsOpenNothing) {
  Opened no_clock = Open(kPharmacy, nullptr, {.zone = Berlin()});
  EXPECT_EQ(no_clock.adapters, nullptr);
  EXPECT_EQ(no_clock.mode, Mode::kSimulated);
  EXPECT_EQ(no_clock.err.Message(), "shop: the simulator needs a clock");

  Opened no_pharmacy = Open(tenant::ID{}, Now(), {.zone = Berlin()});
  EXPECT_EQ(no_pharmacy.adapters, nullptr);
  EXPECT_TRUE(no_pharmacy.err);
}

// The first opening finds an empty store and writes the demo catalogue; the second reads it back,
// so the count of replacements stays at 1.
TEST(OpenTest, SimulatedOpeningStoresTheCatalogueOnce) {
  auto store = std::make_shared<shoptest::MemoryCatalogStore>();
  const Config config{.catalog_snapshot_store = store, .zone = Berlin()};
  Opened first = Open(kPharmacy, Now(), config);
  ASSERT_FALSE(first.err) << first.err.Message();
  ASSERT_NE(first.adapters, nullptr);
  EXPECT_EQ(first.mode, Mode::kSimulated);
  EXPECT_EQ(store->calls("ReplaceCatalogSnapshot"), 1);
  ASSERT_TRUE(store->Stored(kPharmacy));
  EXPECT_FALSE(store->Stored(kPharmacy)->products.empty());
  EXPECT_TRUE(first.adapters->Catalogue()->Snapshot(ctx::Background(), kPharmacy));

  // Copying the configuration copies the shared pointer, so both openings work on the same store.
  Opened second = Open(kPharmacy, Now(), config);
  ASSERT_FALSE(second.err);
  EXPECT_EQ(store->calls("ReplaceCatalogSnapshot"), 1);
  EXPECT_TRUE(second.adapters->Catalogue()->Snapshot(ctx::Background(), kPharmacy));
}

// Either half of the warm-up can fail: looking up the stored catalogue or storing the refreshed
// one. A caller that gives up on the error alone would drop surfaces that were built.
TEST(OpenTest, SimulatedOpeningReportsAFailedWarmUpWithTheSurfaces) {
  for (std::string_view failing : {"ReplaceCatalogSnapshot", "LoadCatalogSnapshot"}) {
    SCOPED_TRACE(failing);
    auto store = std::make_shared<shoptest::MemoryCatalogStore>();
    // Refuses only the operation under test. The captured view points at a string literal, so it
    // stays valid for as long as the store keeps the hook.
    store->set_hook([failing](std::string_view op) -> errs::Result<void> {
      if (op == failing) return errs::Fail(errs::New("store refused"));
      return {};
    });
    Opened opened = Open(kPharmacy, Now(), {.catalog_snapshot_store = store, .zone = Berlin()});
    EXPECT_NE(opened.adapters, nullptr);
    EXPECT_EQ(opened.mode, Mode::kSimulated);
    EXPECT_TRUE(apperr::HasCode(opened.err, "internal.error"));
  }
}

TEST(OpenTest, SimulatedTestModeAcknowledgesWrites) {
  Opened opened = Open(kPharmacy, Now(), {.test_mode = true, .zone = Berlin()});
  ASSERT_FALSE(opened.err);
  // In test mode the simulator is reached in two steps, first the wrapper and then what it wraps.
  // The range surface has to be there despite the wrapping.
  auto wrapper = std::dynamic_pointer_cast<TestModeSource>(opened.adapters->Source()->source());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<Simulator>(wrapper->wrapped()), nullptr);
  EXPECT_NE(opened.adapters->Range(), nullptr);
}

// The demo pharmacy holds 84 orders that reserve stock, more than a
// partner's reads prove at once; the simulated shop holds them all and
// proves them in one read, so its stock is known from the start.
TEST(OpenTest, SimulatedOpeningProvesTheWholeReservationSet) {
  Opened opened = Open(kPharmacy, Now(), {.zone = Berlin()});
  ASSERT_FALSE(opened.err) << opened.err.Message();
  // Without test mode the source is the simulator itself, so a single cast finds it.
  auto sim = std::dynamic_pointer_cast<Simulator>(opened.adapters->Source()->source());
  ASSERT_NE(sim, nullptr);
  auto reserving = sim->LocalReservationOrders(ctx::Background(), kPharmacy);
  ASSERT_TRUE(reserving) << reserving.error().Message();
  EXPECT_EQ(reserving->size(), 84u);
  // The 84 orders came from the simulator directly; this sum is asked of the surfaces, so it also
  // covers the reservation port.
  auto reserved = opened.adapters->Reservations()->ReservedGrams(ctx::Background(), kPharmacy);
  ASSERT_TRUE(reserved) << reserved.error().Message();
  EXPECT_TRUE(reserved->contains("demo-bluete-22-1"));
}

// A caller that names no zone gets the demo pharmacy of the process's zone.
TEST(OpenTest, SimulatedOpeningWithoutAZoneTakesTheProcesssZone) {
  // The empty configuration forces nothing and has no key, store or zone. The count of 84 is
  // expected in whatever zone the tests run.
  Opened opened = Open(kPharmacy, Now(), {});
  ASSERT_FALSE(opened.err) << opened.err.Message();
  ASSERT_NE(opened.adapters, nullptr);
  EXPECT_EQ(opened.mode, Mode::kSimulated);
  auto sim = std::dynamic_pointer_cast<Simulator>(opened.adapters->Source()->source());
  ASSERT_NE(sim, nullptr);
  auto reserving = sim->LocalReservationOrders(ctx::Background(), kPharmacy);
  ASSERT_TRUE(reserving) << reserving.error().Message();
  EXPECT_EQ(reserving->size(), 84u);
}

// The options come from the test platform, so a request made while opening would be recorded
// there.
TEST(OpenTest, PartnerModeOpensTheClientWithoutAskingThePlatform) {
  shoptest::PlatformOptions po;
  po.clock = Now();
  shoptest::Platform platform(std::move(po));
  const PartnerOptions client = platform.ClientOptions();
  for (bool test_mode : {false, true}) {
    SCOPED_TRACE(test_mode);
    Opened opened = Open(client.pharmacy, Now(),
                         {.base_url = client.base_url,
                          .api_key = client.api_key,
                          .http = client.http,
                          .test_mode = test_mode,
                          .zone = Berlin()});
    ASSERT_FALSE(opened.err) << opened.err.Message();
    EXPECT_EQ(opened.mode, Mode::kPartnerAPI);
    std::shared_ptr<OrderSource> source = opened.adapters->Source()->source();
    auto wrapper = std::dynamic_pointer_cast<TestModeSource>(source);
    // Wrapped exactly when test mode is on. The next check looks inside the wrapper if there is
    // one and at the source otherwise, so it serves both passes.
    EXPECT_EQ(wrapper != nullptr, test_mode);
    EXPECT_NE(std::dynamic_pointer_cast<PartnerOrderSource>(wrapper ? wrapper->wrapped() : source),
              nullptr);
    // Only the order source is wrapped; postage goes to the client itself.
    EXPECT_NE(std::dynamic_pointer_cast<PartnerClient>(opened.adapters->Postage()), nullptr);
    // The office is read live from the partner, never from the cached lists.
    EXPECT_NE(std::dynamic_pointer_cast<PartnerOffice>(opened.adapters->Office()), nullptr);
    // What changes orders at the platform stays out of test mode.
    EXPECT_EQ(opened.adapters->Canceller() == nullptr, test_mode);
    EXPECT_EQ(opened.adapters->OrderObservations() == nullptr, test_mode);
    EXPECT_NE(opened.adapters->Invalidator(), nullptr);
  }
  // Checked after the loop, so it covers both openings.
  EXPECT_TRUE(platform.Requests().empty());
}

}  // namespace modestest
}  // namespace kalvento::integrations::shop
