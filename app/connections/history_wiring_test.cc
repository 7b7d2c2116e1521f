/*
 * Runs the wiring over the history fixture's store, pool, range source and credentials. One
 * complete record is followed from a range read through hand-out to acknowledgement; after that,
 * records lacking one precondition each must stay without a history. The missing zone differs from
 * these: it passes the wiring's own check and is refused by the construction.
 */
#include "app/connections/history_wiring.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/integrations/dashboardshop/history_test_support.h"
#include "internal/services/partnerconnections/setup_connection_test_support.h"

namespace kalvento::app::connections {

namespace dashboardshop = integrations::dashboardshop;
namespace partnerconnections = services::partnerconnections;
namespace shop = integrations::shop;

namespace historywiringtests {

using dashboardshop::historytest::Day;
using dashboardshop::historytest::HistorySourceTest;
using dashboardshop::historytest::kNord;
using dashboardshop::historytest::kNow;
using partnerconnections::testing::CodeOf;

TEST_F(HistorySourceTest, OpenedOnlyForThePartnerAPIOutsideADemonstration) {
  const HistoryOpening opening{
      .snapshots = store_, .now = [] { return kNow; }, .location = clock::UTC(), .scope = scope_};
  // Builds a fresh, complete record on each call, so that each case below fails on exactly the one
  // condition it changes and does not inherit a history opened earlier.
  const auto live = [this] {
    Integrations in;
    in.shop_mode = shop::Mode::kPartnerAPI;
    in.shop_pool = pool_;
    in.range_source = range_;
    in.rx_credentials = creds_;
    return in;
  };
  Integrations in = live();
  ASSERT_TRUE(OpenAnalyticsHistory(in, opening));
  ASSERT_NE(in.history, nullptr);
  ASSERT_NE(in.ranges, nullptr);
  // This read has to come first: it writes the snapshot checked next and leaves the two orders
  // that the hand-out below returns.
  auto orders = in.ranges->OrdersInRange(ctx_, kNord, Day(7), Day(1));
  ASSERT_TRUE(orders) << orders.error().Message();
  EXPECT_EQ(orders->size(), 2u);
  EXPECT_NE(Stored(Identity()), "<cold>");  // read through the history
  // The history's hand-out of what changed reaches the analytics, and its
  // acknowledgement the history.
  ASSERT_NE(in.range_batches, nullptr);
  ASSERT_NE(in.range_acknowledger, nullptr);
  const domain::analytics::RangeBatch batch = in.range_batches->ContinueRange(ctx_, kNord);
  EXPECT_FALSE(batch.err) << batch.err.Message();
  EXPECT_EQ(batch.orders.size(), 2u);
  EXPECT_TRUE(in.range_acknowledger->AcknowledgeRange(ctx_, kNord));
  // The same question that gave two orders before the acknowledgement gives none after it.
  EXPECT_TRUE(in.range_batches->ContinueRange(ctx_, kNord).orders.empty());
  EXPECT_EQ(CodeOf(AnalyticsModeOf(in)(ctx_, kNord)), "ok");
  EXPECT_EQ(AnalyticsModeOf(in)(ctx_, kNord).value(), domain::analytics::Mode::kPartnerAPI);

  struct Case {
    std::string name;
    std::function<void(Integrations&)> change;
  };
  const std::vector<Case> cases = {
      {"simulated shop", [](Integrations& i) { i.shop_mode = shop::Mode::kSimulated; }},
      {"demonstration", [](Integrations& i) { i.demo = true; }},
      {"no range source", [](Integrations& i) { i.range_source = nullptr; }},
      {"no credentials", [](Integrations& i) { i.rx_credentials = nullptr; }},
      {"no pool", [](Integrations& i) { i.shop_pool = nullptr; }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Integrations other = live();
    tc.change(other);
    // Skipping is reported as success, so only the null fields show that nothing was opened.
    ASSERT_TRUE(OpenAnalyticsHistory(other, opening));
    EXPECT_EQ(other.history, nullptr);
    EXPECT_EQ(other.ranges, nullptr);
  }
  Integrations no_store = live();
  // The snapshot store belongs to the opening and not to the record, so this case cannot be a row
  // of the table above.
  ASSERT_TRUE(OpenAnalyticsHistory(no_store, {.now = opening.now, .location = clock::UTC()}));
  EXPECT_EQ(no_store.history, nullptr);
  // Without the pharmacy's zone the history is refused, not cut in UTC.
  Integrations no_zone = live();
  // The snapshot store is present here, so the opening reaches the construction with a null
  // location and its error comes back, unlike the quiet skips above.
  EXPECT_FALSE(
      OpenAnalyticsHistory(no_zone, {.snapshots = store_, .now = opening.now, .scope = scope_}));
  // A default record reports the demonstration mode. The record is a temporary, which works
  // because the callable keeps the mode and no reference to the record.
  EXPECT_EQ(AnalyticsModeOf(Integrations{})(ctx_, kNord).value(), domain::analytics::Mode::kDemo);
}

}  // namespace historywiringtests
}  // namespace kalvento::app::connections
