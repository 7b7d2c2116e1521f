/*
 * Tests the opening of the shop from default settings, from a key file and from a stored set-up,
 * using the simulated shop or a local partner platform. The live tests share a fixture that starts
 * the platform with one product, and they read its request log to prove that a step sent nothing.
 * A fixed clock and a fixed scope key keep the runs repeatable. Codes and messages are compared
 * literally, so a changed error text breaks them.
 */
#include "app/connections/open_shop.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/apptest/test_support.h"
#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/integrations/shoppool/seams.h"
#include "internal/integrations/telemedicine/pacing/pacing_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/foreigncache/repository.h"
#include "internal/services/partnerconnections/setup_connection_test_support.h"

namespace kalvento::app::connections {

namespace partnerconnections = services::partnerconnections;
namespace shop = integrations::shop;
namespace shoppool = integrations::shoppool;
namespace telemedicine = integrations::telemedicine;

namespace foreignsnapshots = ::kalvento::integrations::foreignsnapshots;
// Named, not anonymous: the tests of this folder share unity units, and
// these helpers must not hide theirs.
namespace open_shop_test {

namespace orders = domain::orders;
namespace shoptest = shop::shoptest;
using partnerconnections::testing::CodeOf;

// The seconds come to 09:00 UTC on that day: midnight is 1786752000, and the remaining 32400
// seconds are nine hours.
constexpr clock::Instant kNow = clock::Instant{std::chrono::seconds{1786784400}};  // 2026-08-15
clock::NowFunc Now() {
  return [] { return kNow; };
}

sourceid::Scope Scope(char fill = 's') {
  // The key is one character repeated to the exact size FromKey is given here, so equal fills give
  // equal scopes. The result is dereferenced unchecked, which relies on that size being accepted.
  return *sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, fill));
}

// Options of a start-up pool on the simulated shop.
shoppool::ShopPoolOptions Simulated(tenant::ID owner = {}) {
  return {.owner = std::move(owner), .now = Now(), .zone = clock::UTC(), .scope = Scope()};
}

TEST(OpenShopTest, SimulatedSeamsServeStockAndRanges) {
  Integrations in;
  // No set-up, key file, base URL or mode is given, and the opening still succeeds: these defaults
  // lead to the simulated shop.
  ASSERT_TRUE(OpenShop(in, {.now = Now(), .zone = clock::UTC(), .scope = Scope()}));
  EXPECT_EQ(in.shop_mode, shop::Mode::kSimulated);
  ASSERT_NE(in.batches, nullptr);
  ASSERT_NE(in.stock, nullptr);
  ASSERT_NE(in.ranges, nullptr);
  // Office invalidation is wired for the partner API alone, so the simulated shop leaves it null.
  EXPECT_EQ(in.office_invalidation, nullptr);
  const tenant::ID demo = tenant::Demo();
  auto catalogue = in.catalogue->Snapshot(ctx::Background(), demo);
  ASSERT_TRUE(catalogue) << catalogue.error().Message();
  auto batches = in.batches->Batches(ctx::Background(), demo, {});
  ASSERT_TRUE(batches) << batches.error().Message();
  EXPECT_FALSE(batches->empty());
}

// A live pharmacy on the simulated partner platform, over TLS on
// 127.0.0.1.
class LiveShopTest : public partnerconnections::testing::SetupStoreTest {
 protected:
  void SetUp() override {
    SetupStoreTest::SetUp();
    // A skip or fatal assertion in the base only leaves the base's own SetUp, so it has to be
    // checked here before more is built.
    if (IsSkipped() || HasFatalFailure()) return;
    shoptest::PlatformOptions po;
    po.pharmacy = kNord;
    po.clock = Now();
    domain::inventory::CatalogProduct flower;
    flower.id = "flower-1";
    flower.name = "Blüte 22/1";
    flower.kind = domain::inventory::Kind::kFlower;
    po.state.products.push_back(flower);
    // The platform takes the options by move, so products must be added before this line.
    platform_ = std::make_unique<shoptest::Platform>(std::move(po));
  }

  std::size_t RequestsWith(std::string_view part) const {
    std::size_t n = 0;
    for (const shoptest::Logged& r : platform_->Requests()) {
      if (r.path.find(part) != std::string::npos) ++n;
    }
    return n;
  }

  std::unique_ptr<shoptest::Platform> platform_;
  apptest::TempDir dir_;
};

TEST_F(LiveShopTest, StartupPoolOwnsItsPharmacyAndRehearsesWithoutWriting) {
  const std::string key_file = dir_.Join("key");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before OpenShop reads it.
  std::ofstream(key_file) << std::string(shoptest::kKey) << "\n";
  config::ShopConfig settings;
  settings.base_url = platform_->BaseURL();
  settings.api_key_file = key_file;
  Integrations in;
  auto opened = OpenShop(in, {.pharmacy = kNord,
                              .now = Now(),
                              .shop = settings,
                              .zone = clock::UTC(),
                              .scope = Scope(),
                              .http = platform_->Transport()});
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(in.shop_mode, shop::Mode::kPartnerAPI);
  // The start-up pool runs in partner mode here, so the members reserved for the simulated shop
  // stay null while office invalidation is set.
  EXPECT_EQ(in.batches, nullptr);
  EXPECT_NE(in.office_invalidation, nullptr);

  ASSERT_NE(in.shop_ports, nullptr);
  shoppool::ShopPorts& ports = *in.shop_ports;
  // The partner API has a catalogue but no lots.
  auto batches = ports.inventory.Batches(ctx::Background(), kNord, {});
  // The record hides the seam by a null member, but the port itself can still be called and must
  // answer with an error instead of an empty list.
  ASSERT_FALSE(batches);
  EXPECT_EQ(batches.error().Message(),
            "apperr: internal.unavailable: app: the shop transport has no requested seam");
  // The pool belongs to the pharmacy named in the options, so another tenant is refused even for
  // an order read.
  EXPECT_EQ(CodeOf(ports.orders.Order(ctx::Background(), tenant::MustParse("sued"),
                                      *orders::ParseOrderNumber("1001"))),
            "internal.unavailable");

  // From here the pool treats the pharmacy as in test mode: a status write reports success but
  // must not reach the platform.
  in.shop_pool->SetTestMode(
      [](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> { return true; });
  // Clears the log, so that the empty check below covers the status write and not requests made
  // earlier.
  platform_->ClearRequests();
  auto written = ports.orders.SetStatus(ctx::Background(), kNord, *orders::ParseOrderNumber("1001"),
                                        orders::kStatusPickupReady, {});
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_TRUE(written->updated);
  EXPECT_TRUE(platform_->Requests().empty());

  // A failing demonstration switch stops the write before anything else.
  in.shop_pool->SetTestMode([](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> {
    return errs::Fail(apperr::New("internal.unavailable"));
  });
  // When the switch itself fails, the write fails too; it falls back neither to a rehearsal nor to
  // a real request. The log is still empty since the clearing above.
  EXPECT_EQ(
      CodeOf(ports.orders.SetStatus(ctx::Background(), kNord, *orders::ParseOrderNumber("1001"),
                                    orders::kStatusPickupReady, {})),
      "internal.unavailable");
  EXPECT_TRUE(platform_->Requests().empty());
}

TEST_F(LiveShopTest, OpenedClientsWaitForTheirHostsTurnInThePartnerTraffic) {
  // Time on this clock is controlled by the test, which does not advance it, so a waiting client
  // cannot get its turn by time passing.
  auto partner_clock = std::make_shared<telemedicine::pacing::pacingtest::ManualClock>();
  auto traffic = partner::NewVododediTraffic(partner_clock);
  shoppool::ShopPoolOptions options = Simulated(kNord);
  // This test builds the pool directly instead of through OpenShop, and fills in traffic,
  // transport, address and key itself to make it a live one.
  options.traffic = traffic;
  options.http = platform_->Transport();
  options.config.base_url = platform_->BaseURL();
  options.config.api_key = ossl::SecretBytes(shoptest::kKey);
  auto opened = shoppool::NewShopPool(options);
  ASSERT_TRUE(opened) << opened.error().Message();
  auto adapters = opened->pool->Adapters(kNord);
  ASSERT_TRUE(adapters) << adapters.error().Message();

  // Another request to the platform's host has just started.
  ASSERT_TRUE(traffic->egress->Gate(telemedicine::pacing::HostKey(platform_->BaseURL()))
                  .Reserve(ctx::Background()));
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  errs::Result<void> refreshed = errs::Fail(errs::New("not run"));
  // The thread gets its own copy of the context and writes the result by reference, so the result
  // may be read only after the join.
  std::jthread refresh([&, c = c] { refreshed = (*adapters)->Refresh(c, kNord); });
  // Waits until the refresh is really asleep at the gate. Cancelling sooner could end it before it
  // reached the pacing, and the test would prove nothing about the wait.
  ASSERT_TRUE(partner_clock->AwaitSleeps(1));
  cancel();
  refresh.join();
  EXPECT_FALSE(refreshed);
  // The cancelled refresh gave up its turn without sending anything: the gate stands before the
  // transport.
  EXPECT_TRUE(platform_->Requests().empty());
}

TEST_F(LiveShopTest, StartupKeyFileAndModeFailuresStopTheOpening) {
  config::ShopConfig missing;
  // The directory exists but this file is not created, so the read fails and the message starts
  // with the setting's name that OpenShop passes along.
  missing.api_key_file = dir_.Join("missing");
  Integrations in;
  auto unread = OpenShop(in, {.now = Now(), .shop = missing, .scope = Scope()});
  ASSERT_FALSE(unread);
  EXPECT_TRUE(unread.error().Message().starts_with("KALVENTO_SHOP_API_KEY_FILE: cannot be read: "));

  config::ShopConfig live;
  // Forces the live mode with neither a key file nor a pharmacy. The empty key path passes, and
  // the missing pharmacy is what stops the opening.
  live.mode = "partner-api";
  auto no_pharmacy = OpenShop(in, {.now = Now(), .shop = live, .scope = Scope()});
  ASSERT_FALSE(no_pharmacy);
  EXPECT_EQ(no_pharmacy.error().Message(), shoppool::kLiveShopNeedsPharmacy);
  // The record was used for both failed openings, and neither got as far as filling in a pool.
  EXPECT_EQ(in.shop_pool, nullptr);
}

TEST_F(LiveShopTest, SetupPoolFollowsTheSettingsOfItsOnePharmacy) {
  CompleteSetup(/*demo=*/false);
  // Stores the pharmacy's settings as JSON with the given key pasted in unescaped, so keys must
  // not contain quotes or backslashes.
  auto save = [&](std::string_view key) {
    SaveSettings(kNord, R"({"vododedi":{"source":"partner-api","apiBase":")" +
                            platform_->BaseURL() + R"(","partnerApiKey":")" + std::string(key) +
                            R"("}})");
  };
  // Saved before the opening to show that a bad key does not stop it: the key is first tried when
  // a refresh talks to the platform.
  save("wrong-key");
  auto setup = std::make_shared<const partnerconnections::SetupConnection>(Parts());
  auto snapshots = foreignsnapshots::NewForeignSnapshotStore(
      std::make_shared<const repository::foreigncache::Repository>(*st_));
  ASSERT_TRUE(snapshots);
  Integrations in;
  auto opened = OpenShop(in, {.now = Now(),
                              .setup = setup,
                              .snapshots = std::move(*snapshots),
                              .zone = clock::UTC(),
                              .scope = Scope(),
                              .http = platform_->Transport()});
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(in.shop_mode, shop::Mode::kPartnerAPI);
  ASSERT_NE(in.shop_pool, nullptr);
  // A set-up pool opens without an owner; the first successful binding below makes the pharmacy
  // its owner.
  EXPECT_TRUE(in.shop_pool->Owner().IsZero());
  EXPECT_EQ(in.shop_pool->OrderHistory(ctx_, kNord)->days(), 30);
  // A different pharmacy is turned away even while no owner is bound yet.
  EXPECT_EQ(CodeOf(in.shop_pool->OrderHistory(ctx_, tenant::MustParse("sued"))),
            "internal.unavailable");

  auto first = in.shop_pool->BoundAdapters(ctx_, kNord);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(in.shop_pool->Owner(), kNord);
  EXPECT_EQ(CodeOf(first->adapters->Refresh(ctx_, kNord)), "partner.key_rejected");
  // Binding again with unchanged settings gives the same adapters, so whatever they hold is not
  // lost between calls.
  EXPECT_EQ(in.shop_pool->BoundAdapters(ctx_, kNord)->adapters, first->adapters);

  // A corrected key reaches the very next binding.
  save(shoptest::kKey);
  auto second = in.shop_pool->BoundAdapters(ctx_, kNord);
  ASSERT_TRUE(second) << second.error().Message();
  // The changed key gives new adapters and a new identity, while the ones bound first stay alive
  // through the earlier result.
  EXPECT_NE(second->adapters, first->adapters);
  EXPECT_NE(second->identity, first->identity);
  EXPECT_EQ(second->mode, shop::Mode::kPartnerAPI);
  auto refreshed = second->adapters->Refresh(ctx_, kNord);
  EXPECT_TRUE(refreshed) << refreshed.error().Message();
  // The refreshed lists are persisted under the new connection's digest.
  auto listed = in.orders->OrdersByStatus(ctx_, kNord, orders::kStatusNew, {});
  EXPECT_TRUE(listed) << listed.error().Message();

  // A blank key is refused, never simulated.
  save("");
  // The pool already had working adapters, yet the blank key is refused: the settings are checked
  // again and the old connection is not reused.
  EXPECT_EQ(CodeOf(in.shop_pool->BoundAdapters(ctx_, kNord)), "partner.not_configured");
  EXPECT_EQ(CodeOf(in.shop_pool->BoundAdapters(ctx_, tenant::MustParse("sued"))),
            "internal.unavailable");
}

}  // namespace open_shop_test
}  // namespace kalvento::app::connections
