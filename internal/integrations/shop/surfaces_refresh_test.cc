/*
 * Checks the refresh side of the surfaces against a fake platform: which listings a pass asks for,
 * what test mode leaves out and what sources without refresh parts answer. The fixture tests first
 * call Open to set up the platform and then Adapt to build the surfaces over it. They then compare
 * the platform's request log with the results and the coverage reports. The last two tests build
 * their surfaces without the fixture, through shop::Open or NewAdapters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/integrations/shop/adapters_test_support.h"
#include "internal/integrations/shop/modes.h"
#include "internal/integrations/shop/partner_test_support.h"
#include "internal/integrations/shop/surfaces.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::shop {
namespace surfacesrefreshtest {

namespace orders = domain::orders;
using partnertest::PlatformOrder;

// A platform and the surfaces opened for it in the partner-api mode, with
// the partner integration's parts behind them.
class PartnerRefreshTest : public partnertest::OrdersPlatformTest {
 protected:
  // The surfaces as the partner-api mode builds them, over a client whose
  // pacing moves the test clock and which lists the finished orders of the
  // given window.
  void Adapt(bool test_mode, OrderHistoryWindow history = {}) {
    PartnerOptions po = platform_->ClientOptions();
    po.snapshots = store_;
    po.history = history;
    // Waiting only advances the clock, so paced requests take no real time. The lambda is mutable
    // because Advance is called on its own captured copy.
    po.pace = [clock = clock_](const ctx::Context&,
                               std::chrono::nanoseconds d) mutable -> errs::Result<void> {
      clock.Advance(d);
      return {};
    };
    partner_ = partnertest::PartsFor(std::move(po));
    ASSERT_NE(partner_.client, nullptr);
    std::shared_ptr<OrderSource> orders_src = partner_.orders;
    OrderSourceParts parts = PortsOf(partner_);
    // Swaps the source and filters the parts together. The wrapper still holds the partner's own
    // order source, so reads reach the platform.
    if (test_mode) {
      orders_src = std::make_shared<TestModeSource>(owner_, partner_.orders);
      parts = TestModeParts(parts);
    }
    auto made = NewAdapters({.orders = std::move(orders_src),
                             .parts = std::move(parts),
                             .catalogue = partner_.client,
                             .postage = partner_.client,
                             .now = clock_.Func()});
    ASSERT_TRUE(made);
    adapters_ = std::move(*made);
    // Drops whatever was logged during setup, so that the tests count only requests they cause
    // themselves.
    platform_->ClearRequests();
  }

  // Whether each status listing asked for changes since a time, by status
  // word; an empty map when nothing was listed.
  std::map<std::string, bool> ListedSince() const {
    // Keyed by status, so several requests for one status count once and the last one decides the
    // flag. It covers everything logged since the last ClearRequests.
    std::map<std::string, bool> out;
    for (const shoptest::Logged& r : platform_->Requests()) {
      if (r.method != "GET" || r.path != std::string(shoptest::kPrefix) + "/orders") continue;
      urlx::Values q = urlx::ParseQuery(r.query).first;
      if (q.Has("reservationStatus")) out[q.Get("reservationStatus")] = q.Has("updatedSince");
    }
    return out;
  }

  // Null until Adapt has succeeded.
  std::shared_ptr<Adapters> adapters_;
};

// Runs a windowed pass and then a full one over the same surfaces. With 30 days configured, only
// the two finished statuses, complete and canceled, are limited; the open ones are listed whole in
// both passes.
TEST_F(PartnerRefreshTest, TheConfiguredWindowNarrowsRefreshAndRefreshFullListsEverything) {
  Open({PlatformOrder("A-1", "confirmed"), PlatformOrder("A-2", "complete")});
  Adapt(false, OrderHistoryDays(30));
  auto coverage = adapters_->Coverage();
  ASSERT_EQ(coverage, partner_.refresh);
  // No pass has run yet, so there is no report.
  EXPECT_FALSE(coverage->LastOrderCoverage(owner_));

  // The catalogue of this platform is empty, so only the order pass counts.
  (void)adapters_->Refresh(c_, owner_);
  std::map<std::string, bool> since = ListedSince();
  // One listing for each of the 12 statuses; 10 of them come without updatedSince.
  ASSERT_EQ(since.size(), 12u);
  for (const auto& [status, asked] : since) {
    EXPECT_EQ(asked, status == "complete" || status == "canceled") << status;
  }
  auto windowed = coverage->LastOrderCoverage(owner_);
  ASSERT_TRUE(windowed);
  for (const OrderCoverage& entry : windowed->coverage) {
    // A window of 0 stands for the whole history, so an open status reports 0 and a finished one
    // the configured 30.
    EXPECT_EQ(entry.window_days, entry.status.IsTerminal() ? 30 : 0) << entry.status;
  }

  // Without this, a status the full pass failed to list would still be counted from the first
  // pass.
  platform_->ClearRequests();
  auto ran = adapters_->RefreshFull(c_, owner_);
  ASSERT_TRUE(ran) << ran.error().Message();
  EXPECT_TRUE(*ran);
  since = ListedSince();
  ASSERT_EQ(since.size(), 12u);
  // RefreshFull asks with OrderHistoryDays(0), which overrides the configured 30, so even the
  // finished statuses carry no updatedSince.
  for (const auto& [status, asked] : since) EXPECT_FALSE(asked) << status;
  auto full = coverage->LastOrderCoverage(owner_);
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->replaced);
  for (const OrderCoverage& entry : full->coverage) EXPECT_EQ(entry.window_days, 0);
  // The one held order is A-2, the only one opened as complete.
  EXPECT_EQ(HeldList(orders::kStatusComplete).size(), 1u);
}

// Tells the two negative answers of RefreshFull apart: a pass that ran and failed is an error,
// while a value of false means that nothing ran.
TEST_F(PartnerRefreshTest, AFailedFullRefreshStillRan) {
  Open({PlatformOrder("A-1", "confirmed")});
  Adapt(false);
  // Set after Adapt, so that only the refresh meets the 503 answers.
  platform_->SetHook([](const shoptest::Logged&) -> std::optional<shoptest::Override> {
    return shoptest::Override{.status = 503, .unhandled = true};
  });
  auto ran = adapters_->RefreshFull(c_, owner_);
  ASSERT_FALSE(ran);
  EXPECT_TRUE(partnertest::HoldsCode(ran.error(), "partner.upstream")) << ran.error().Message();
}

// Follows the split made by TestModeParts: full refresh and coverage are cleared, while the
// refresher, the reservation queue and the local details stay usable.
TEST_F(PartnerRefreshTest, TestModeRunsNoFullRefreshButReachesTheReservationQueue) {
  const std::vector<Order> shop = {PlatformOrder("Q-1", "confirmed"),
                                   PlatformOrder("Q-2", "inprocess"),
                                   PlatformOrder("D-1", "delivered")};
  Open(shop);
  Adapt(true);
  auto ran = adapters_->RefreshFull(c_, owner_);
  ASSERT_TRUE(ran);
  EXPECT_FALSE(*ran);
  // Has to be checked before Refresh below, which fills the log.
  EXPECT_TRUE(platform_->Requests().empty());
  EXPECT_EQ(adapters_->Coverage(), nullptr);

  // Refresh goes through the wrapper to the platform.
  (void)adapters_->Refresh(c_, owner_);
  EXPECT_EQ(ListedSince().size(), 12u);

  Salvaged(shop);
  auto progress = adapters_->ReservationProgressOf(c_, owner_);
  // Two layers are tested: the call succeeded, and it holds a progress. The message reads the
  // error only when the call itself failed.
  ASSERT_TRUE(progress && *progress) << (progress ? "" : progress.error().Message());
  EXPECT_EQ((*progress)->held, 0);
  // Q-1 and Q-2 count towards the queue; the delivered D-1 does not, which gives 2 out of 3
  // orders.
  EXPECT_EQ((*progress)->total, 2);
  ASSERT_TRUE(adapters_->ContinueReservations(c_, owner_));
  // One continuation reads both missing orders, so held would go from 0 to the total of 2.
  EXPECT_EQ(DetailReads().size(), 2u);
  auto set = adapters_->LocalOrderDetails()->LocalReservationOrders(c_, owner_);
  ASSERT_TRUE(set) << set.error().Message();
  EXPECT_EQ(set->size(), 2u);
  auto after = adapters_->ReservationProgressOf(c_, owner_);
  ASSERT_TRUE(after);
  // The call succeeds but holds no progress, since nothing is left to continue.
  EXPECT_FALSE(*after);
}

// OrderCache::FetchTimes adds the detail time after the list times, so a complete detail snapshot
// would make 13 entries here instead of 12. An incomplete one is left out without an error.
TEST_F(PartnerRefreshTest, AnIncompleteDetailSnapshotAddsNoFreshnessTime) {
  const std::vector<Order> shop = {PlatformOrder("Q-1", "confirmed")};
  Open(shop);
  Adapt(false);
  Salvaged(shop);
  FreshnessInputs got = adapters_->Freshness(c_, owner_);
  EXPECT_FALSE(got.err) << got.err.Message();
  ASSERT_FALSE(got.parts.empty());
  // The orders part comes first in the result. Its 12 times also show that every status list is
  // held, because a partly filled cache gives an empty vector.
  EXPECT_EQ(got.parts[0].input.fetched_at.size(), 12u);
}

TEST(OpenHistoryTest, ThePartnerListsTheConfiguredHistory) {
  shoptest::PlatformOptions po;
  po.clock = [] { return partnertest::Start(); };
  shoptest::Platform platform(std::move(po));
  const PartnerOptions client = platform.ClientOptions();
  // Covers both the unlimited history and a limited one.
  for (std::int64_t days : {0, 30}) {
    Opened opened = shop::Open(client.pharmacy, [] { return partnertest::Start(); },
                               {.base_url = client.base_url,
                                .api_key = client.api_key,
                                .order_history = OrderHistoryDays(days),
                                .http = client.http,
                                .test_mode = true});
    ASSERT_FALSE(opened.err) << opened.err.Message();
    // In test mode the adapter's source must be the wrapper, not the partner's source itself.
    auto wrapper = std::dynamic_pointer_cast<TestModeSource>(opened.adapters->Source()->source());
    ASSERT_NE(wrapper, nullptr);
    // The refresh passes stay in test mode, with the configured window.
    auto refresh = std::dynamic_pointer_cast<PartnerRefresh>(opened.adapters->parts().refresher);
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->history(), OrderHistoryDays(days));
  }
  // Opening the surfaces sends nothing to the platform, for either history.
  EXPECT_TRUE(platform.Requests().empty());
}

// Runs the same checks over two kinds of surfaces without these parts, so each answer comes from
// the branch for a missing part.
TEST(SourcesWithoutRefreshTest, AnswerNothingRanAndNoProgress) {
  const ctx::Context c = ctx::Background();
  const tenant::ID pharmacy = tenant::Parse("apotheke-1").value();
  Opened simulated = shop::Open(pharmacy, [] { return partnertest::Start(); },
                                {.zone = *clock::LoadZone("Europe/Berlin")});
  ASSERT_FALSE(simulated.err) << simulated.err.Message();
  // Gives only the two required sources; no parts are passed, so every port is null.
  auto over_fake = NewAdapters({.orders = std::make_shared<TestModeSource>(
                                    pharmacy, std::make_shared<adaptertest::FakeSource>()),
                                .now = [] { return partnertest::Start(); }});
  ASSERT_TRUE(over_fake);
  const std::shared_ptr<Adapters> fake = std::move(*over_fake);
  for (const std::shared_ptr<Adapters>& a : {simulated.adapters, fake}) {
    auto ran = a->RefreshFull(c, pharmacy);
    ASSERT_TRUE(ran);
    EXPECT_FALSE(*ran);
    EXPECT_EQ(a->Coverage(), nullptr);
    // Having no queue to continue counts as success, not as an error.
    EXPECT_TRUE(a->ContinueReservations(c, pharmacy));
    auto progress = a->ReservationProgressOf(c, pharmacy);
    ASSERT_TRUE(progress);
    EXPECT_FALSE(*progress);
  }
  EXPECT_EQ(simulated.adapters->Postage(), nullptr);
  EXPECT_EQ(simulated.adapters->Invalidator(), nullptr);
  EXPECT_EQ(simulated.adapters->Canceller(), nullptr);
}

}  // namespace surfacesrefreshtest
}  // namespace kalvento::integrations::shop
