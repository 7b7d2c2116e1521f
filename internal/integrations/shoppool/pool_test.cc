#include "internal/integrations/shoppool/pool.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "internal/domain/orders/search_jobs.h"
#include "internal/integrations/shop/search.h"
#include "internal/integrations/shoppool/seams.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/apperr_test_support.h"

namespace kalvento::integrations::shoppool {
namespace {

namespace orders = domain::orders;

constexpr clock::Instant kNow = clock::Instant{std::chrono::seconds{1786784400}};  // 2026-08-15
clock::NowFunc Now() {
  return [] { return kNow; };
}

sourceid::Scope Scope(char fill = 's') {
  return *sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, fill));
}

using apperr::testing::CodeOf;

// Options of a start-up pool on the simulated shop.
ShopPoolOptions Simulated(tenant::ID owner = {}) {
  return {.owner = std::move(owner), .now = Now(), .zone = clock::UTC(), .scope = Scope()};
}

TEST(ShopConfigFingerprintTest, CoversTheConnectionButNotItsClientOrSwitches) {
  const shop::Config base{.base_url = "https://shop.example/api/v1",
                          .api_key = ossl::SecretBytes("key"),
                          .order_history = shop::OrderHistoryWindow(30),
                          .catalog_path = "/partner/catalog"};
  const sourceid::Digest digest = ShopConfigFingerprint(Scope(), base);

  struct Case {
    std::string name;
    std::function<void(shop::Config&)> change;
  };
  const Case changed[] = {
      {"switch", [](shop::Config& c) { c.sync_disabled = true; }},
      {"forced", [](shop::Config& c) { c.forced = shop::Mode::kPartnerAPI; }},
      {"base URL", [](shop::Config& c) { c.base_url += " "; }},
      {"key", [](shop::Config& c) { c.api_key = ossl::SecretBytes("other"); }},
      {"catalogue path", [](shop::Config& c) { c.catalog_path = "/c"; }},
      {"history", [](shop::Config& c) { c.order_history = shop::OrderHistoryWindow(31); }},
  };
  for (const Case& c : changed) {
    SCOPED_TRACE(c.name);
    shop::Config config = base;
    c.change(config);
    EXPECT_NE(ShopConfigFingerprint(Scope(), config), digest);
  }
  shop::Config same = base;
  same.test_mode = true;
  same.rehearsing = [](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> {
    return true;
  };
  same.zone = clock::UTC();
  EXPECT_EQ(ShopConfigFingerprint(Scope(), same), digest);
  // Keyed: another installation's key gives another digest.
  EXPECT_NE(ShopConfigFingerprint(Scope('t'), base), digest);
}

TEST(ShopPoolTest, SimulatedStartupPoolServesEveryPharmacyWithItsOwnAdapters) {
  auto opened = NewShopPool(Simulated());
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(opened->mode, shop::Mode::kSimulated);
  ShopPool& pool = *opened->pool;
  auto nord = pool.BoundAdapters(ctx::Background(), tenant::MustParse("nord"));
  auto sued = pool.BoundAdapters(ctx::Background(), tenant::MustParse("sued"));
  ASSERT_TRUE(nord) << nord.error().Message();
  ASSERT_TRUE(sued) << sued.error().Message();
  EXPECT_NE(nord->adapters, sued->adapters);
  EXPECT_EQ(nord->mode, shop::Mode::kSimulated);
  EXPECT_EQ(pool.Adapters(tenant::MustParse("nord")).value(), nord->adapters);
  EXPECT_TRUE(pool.Owner().IsZero());
  EXPECT_EQ(CodeOf(pool.BoundAdapters(ctx::Background(), tenant::ID())), "tenant.unknown");
}

TEST(ShopPoolTest, LiveShopWithoutKeyNeverFallsBackToTheSimulator) {
  ShopPoolOptions without_pharmacy = Simulated();
  without_pharmacy.config.forced = shop::Mode::kPartnerAPI;
  auto refused = NewShopPool(without_pharmacy);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), kLiveShopNeedsPharmacy);

  ShopPoolOptions with_pharmacy = Simulated(tenant::MustParse("nord"));
  with_pharmacy.config.forced = shop::Mode::kPartnerAPI;
  EXPECT_EQ(CodeOf(NewShopPool(with_pharmacy)), "partner.not_configured");

  ShopPoolOptions off = Simulated();
  off.config.sync_disabled = true;
  auto none = NewShopPool(off);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->mode, shop::Mode::kOff);
  EXPECT_EQ(none->pool, nullptr);
}

TEST(ShopPoolTest, StagingScopeBindsWithoutClaimingTheSinglePool) {
  ShopPoolOptions options = Simulated();
  options.single = true;
  options.config_for = [](const ctx::Context&, const tenant::ID&) -> errs::Result<shop::Config> {
    return shop::Config{.forced = shop::Mode::kSimulated};
  };
  auto pool = ShopPool::New(options);
  ASSERT_TRUE(pool) << pool.error().Message();
  const tenant::ID staging = *tenant::ParseScope("vododedi-staging");
  ASSERT_TRUE((*pool)->BoundAdapters(ctx::Background(), staging));
  EXPECT_TRUE((*pool)->Owner().IsZero());
  ASSERT_TRUE((*pool)->BoundAdapters(ctx::Background(), tenant::MustParse("nord")));
  EXPECT_EQ((*pool)->Owner(), tenant::MustParse("nord"));

  ShopOffice office(**pool);
  auto other = office.InvalidateOffice(ctx::Background(), tenant::MustParse("sued"));
  ASSERT_FALSE(other);
  EXPECT_EQ(CodeOf(other.error()), "internal.unavailable");
  EXPECT_EQ(other.error().Message(),
            "apperr: internal.unavailable: app: this installation has no shop for pharmacy sued");
  EXPECT_TRUE(office.InvalidateOffice(ctx::Background(), tenant::MustParse("nord")));
}

TEST(ShopSearchTest, SearchesTheBoundPharmacyAndFailsAnotherAtOnce) {
  auto opened = NewShopPool(Simulated(tenant::Demo()));
  ASSERT_TRUE(opened) << opened.error().Message();
  int minted = 0;
  std::shared_ptr<orders::SearchJobs> jobs = orders::NewSearchJobs(
      Now(), [&] { return "job-" + std::to_string(++minted); }, nullptr);
  auto tasks = std::make_shared<shop::SearchTasks>();
  ShopSearch search(opened->pool, jobs, tasks);
  const orders::SearchFilter filter{.min_age_days = 1, .query = ""};

  const tenant::ID other = tenant::MustParse("sued");
  auto refused = jobs->Start(other, filter);
  ASSERT_TRUE(refused);
  search.StartSearch(other, *refused, filter);
  EXPECT_EQ(jobs->Snapshot(other, *refused)->state, orders::kSearchError);

  auto own = jobs->Start(tenant::Demo(), filter);
  ASSERT_TRUE(own);
  search.StartSearch(tenant::Demo(), *own, filter);
  tasks->Wait();
  EXPECT_EQ(jobs->Snapshot(tenant::Demo(), *own)->state, orders::kSearchDone);
  tasks->Close();
}

}  // namespace
}  // namespace kalvento::integrations::shoppool
