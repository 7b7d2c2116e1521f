#include "internal/integrations/filling/sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/integrations/filling/filling_test_support.h"
#include "internal/integrations/telemedicine/simulator.h"
#include "internal/integrations/telemedicine/vododedi.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/store/changefeed/observed.h"

namespace kalvento::integrations::filling::sources_test {
namespace {

namespace inventory = domain::inventory;
using filling_testing::CodeOf;
using filling_testing::DashboardRow;
using filling_testing::FillingFakes;
using filling_testing::kNord;
using filling_testing::LotOf;
using filling_testing::ManualClock;
using filling_testing::Query;

const tenant::ID kSued = tenant::MustParse("sued");

class DashboardFillingTest : public ::testing::Test, protected FillingFakes {
 protected:
  void SetUp() override {
    list_.Set({DashboardRow("a"), DashboardRow("b"), DashboardRow("x", "extract")});
    lots_->Set("a", {LotOf("A-1", 5000)});
    source_ = Live();
    source_->ObserveFillingChanges([this](const tenant::ID& pharmacy) {
      // Both locks are given up by now: reading the source again must not
      // block.
      auto held = source_->LocalFilling()->Batches(ctx::Background(), pharmacy, Query("a"));
      EXPECT_TRUE(held || CodeOf(held) == "data.snapshot_cold");
      EXPECT_TRUE(source_->Snapshot(ctx::Background(), pharmacy));
      changes_.push_back(pharmacy);
    });
  }

  errs::Result<std::vector<inventory::Batch>> Read(const inventory::BatchQuery& q = Query("a")) {
    return source_->Batches(ctx::Background(), kNord, q);
  }

  std::shared_ptr<DashboardFilling> source_;
  std::vector<tenant::ID> changes_;
};

TEST_F(DashboardFillingTest, LotsAreReadAtMostEvery30SecondsAndChangesToldOnce) {
  auto first = Read();
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_EQ(first->size(), 1u);
  const inventory::Batch& batch = first->front();
  EXPECT_EQ(batch.charge, "A-1");
  EXPECT_EQ(batch.slug, "slug-a");
  EXPECT_EQ(batch.name, "Sorte a");
  EXPECT_EQ(batch.expiry, "2027-01-31");
  EXPECT_EQ(batch.initial_grams.value(), 5000);
  EXPECT_EQ(batch.sold_grams.value(), 0);
  EXPECT_TRUE(batch.stock_known);
  EXPECT_EQ(batch.ek_price_per_gram.value(), 450);
  // The first live read always counts as a change.
  EXPECT_EQ(changes_, std::vector<tenant::ID>{kNord});

  clock_.Advance(std::chrono::seconds(29));
  ASSERT_TRUE(Read());
  EXPECT_EQ(lots_->Reads().size(), 1u);

  clock_.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(Read());
  EXPECT_EQ(lots_->Reads().size(), 2u);
  EXPECT_EQ(changes_.size(), 1u) << "identical rows are no change";

  lots_->Set("a", {LotOf("A-1", 5000), LotOf("A-2", 100)});
  clock_.Advance(std::chrono::seconds(30));
  auto grown = Read();
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->size(), 2u);
  EXPECT_EQ(changes_.size(), 2u);
}

TEST_F(DashboardFillingTest, CatalogueIsRefreshedAtMostEvery90Seconds) {
  ASSERT_TRUE(source_->Snapshot(ctx::Background(), kNord));
  ASSERT_TRUE(Read());
  clock_.Advance(std::chrono::seconds(89));
  ASSERT_TRUE(source_->Snapshot(ctx::Background(), kNord));
  EXPECT_EQ(list_.refreshes(), 1);
  ASSERT_TRUE(source_->Snapshot(ctx::Background(), kSued));
  EXPECT_EQ(list_.refreshes(), 2) << "each pharmacy has its own refresh time";
  clock_.Advance(std::chrono::seconds(1));

  // A failed refresh is returned and not recorded.
  list_.FailRefresh(apperr::New("partner.unreachable"));
  EXPECT_EQ(CodeOf(Read()), "partner.unreachable");
  EXPECT_EQ(CodeOf(source_->Snapshot(ctx::Background(), kNord)), "partner.unreachable");
  EXPECT_EQ(list_.refreshes(), 4);
  EXPECT_EQ(lots_->Reads().size(), 1u);
}

TEST_F(DashboardFillingTest, QueriesOutsideTheCatalogueAreRefusedBeforeAnyPartnerCall) {
  struct Case {
    std::string name;
    inventory::BatchQuery query;
    std::string code;
    int refreshes;
  };
  const Case cases[] = {
      {"two kinds", Query("a", {inventory::Kind::kFlower, inventory::Kind::kExtract}),
       "request.invalid_parameter", 0},
      {"no kind", Query("a", {}), "request.invalid_parameter", 0},
      {"no product", Query(""), "request.invalid_parameter", 0},
      {"other kind", Query("x"), "resource.not_found", 1},
      {"id not exact", Query("a "), "resource.not_found", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf(Read(c.query)), c.code);
    EXPECT_EQ(CodeOf(source_->LocalFilling()->Batches(ctx::Background(), kNord, c.query)),
              c.refreshes == 0 ? c.code : "data.snapshot_cold");
    EXPECT_EQ(list_.refreshes(), c.refreshes);
  }
  EXPECT_TRUE(lots_->Reads().empty());
  EXPECT_TRUE(Read(Query("x", {inventory::Kind::kExtract})));
}

TEST_F(DashboardFillingTest, LocalViewAnswersTheCacheOfAnyAgeAndNeverThePartner) {
  std::shared_ptr<inventory::FillingSource> local = source_->LocalFilling();
  EXPECT_EQ(CodeOf(local->Batches(ctx::Background(), kNord, Query("a"))), "data.snapshot_cold");
  ASSERT_TRUE(Read());
  lots_->Fail("a", apperr::New("partner.upstream"));
  clock_.Advance(std::chrono::hours(2));
  // The live read fails and keeps the old entry, which the local view
  // still answers.
  EXPECT_EQ(CodeOf(Read()), "partner.upstream");
  auto held = local->Batches(ctx::Background(), kNord, Query("a"));
  ASSERT_TRUE(held) << held.error().Message();
  EXPECT_EQ(held->front().charge, "A-1");
  EXPECT_EQ(CodeOf(local->Batches(ctx::Background(), kSued, Query("a"))), "data.snapshot_cold");

  const int refreshes = list_.refreshes();
  const std::size_t reads = lots_->Reads().size();
  auto catalogue = local->Snapshot(ctx::Background(), kNord);
  ASSERT_TRUE(catalogue) << catalogue.error().Message();
  EXPECT_EQ((*catalogue)->Len(), 3u);
  EXPECT_EQ(list_.refreshes(), refreshes);
  EXPECT_EQ(lots_->Reads().size(), reads);
  EXPECT_EQ(local->LocalFilling(), local);

  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  EXPECT_TRUE(errs::Is(local->Snapshot(ended, kNord).error(), ctx::kCanceled));
}

// A filling source that names itself in every answer.
class NamedFilling final : public inventory::FillingSource, public FillingChangeSource {
 public:
  explicit NamedFilling(std::string name) : name_(std::move(name)) {}
  errs::Result<std::shared_ptr<const inventory::Catalog>> Snapshot(const ctx::Context&,
                                                                   const tenant::ID&) override {
    return errs::Fail(errs::New(name_));
  }
  errs::Result<std::vector<inventory::Batch>> Batches(const ctx::Context&, const tenant::ID&,
                                                      const inventory::BatchQuery&) override {
    return std::vector<inventory::Batch>{{.charge = name_}};
  }
  void ObserveFillingChanges(FillingChangeFunc callback) override { observed = callback; }
  FillingChangeFunc observed;

 private:
  std::string name_;
};

TEST(SetupFillingTest, ThePharmacysShopModePicksTheSourcePerCall) {
  std::map<tenant::ID, errs::Result<shop::Config>> configs{
      {kNord, shop::Config{.forced = shop::Mode::kSimulated}},
      {kSued, shop::Config{.forced = shop::Mode::kPartnerAPI}},
      {tenant::MustParse("west"), errs::Fail(apperr::New("setup.incomplete"))},
  };
  shoppool::ShopConfigFunc shop = [&](const ctx::Context&, const tenant::ID& p) {
    return configs.at(p);
  };
  auto live = std::make_shared<NamedFilling>("live");
  SetupFilling both(shop, live, live.get(), std::make_shared<NamedFilling>("demo"));
  auto charge = [](SetupFilling& s, const tenant::ID& p) -> std::string {
    auto rows = s.Batches(ctx::Background(), p, Query("a"));
    return rows ? rows->front().charge : CodeOf(rows);
  };
  EXPECT_EQ(charge(both, kNord), "demo");
  EXPECT_EQ(charge(both, kSued), "live");
  EXPECT_EQ(charge(both, tenant::MustParse("west")), "setup.incomplete");
  EXPECT_EQ(both.Snapshot(ctx::Background(), kSued).error().Message(), "live");

  SetupFilling live_only(shop, live, live.get(), nullptr);
  EXPECT_EQ(charge(live_only, kNord), "internal.unavailable");
  EXPECT_EQ(charge(live_only, kSued), "live");
  // Neither named source keeps a cache.
  auto local = std::dynamic_pointer_cast<SetupFilling>(both.LocalFilling());
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(charge(*local, kNord), "internal.unavailable");

  // The live side's change reports are passed on where they were named; a
  // live source that could report but is not named is not asked.
  both.ObserveFillingChanges([](const tenant::ID&) {});
  EXPECT_TRUE(live->observed);
  auto unnamed = std::make_shared<NamedFilling>("live");
  SetupFilling without_changes(shop, unnamed, /*live_changes=*/nullptr, nullptr);
  without_changes.ObserveFillingChanges([](const tenant::ID&) {});
  EXPECT_FALSE(unnamed->observed);
}

}  // namespace
}  // namespace kalvento::integrations::filling::sources_test
