/*
 * Drives the analytics history source through the fixture's scripted reads and checks what callers
 * get back, how often the platform was asked and what ended up in the snapshot store. The fixture
 * tests lean on two observations: the read counters, which show whether an answer came from the
 * stored history, and the payload kept under an identity digest. Changing the test password moves
 * the pharmacy to another identity, so a digest has to be taken before the change to look at the
 * old history later. The remaining tests need no fixture: they build the source with one part
 * removed at a time, or call the pure price and mode functions over tables of cases.
 */
#include "internal/integrations/dashboardshop/analytics_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/integrations/dashboardshop/history_test_support.h"

namespace kalvento::integrations::dashboardshop::historytest {
namespace {

TEST_F(HistorySourceTest, OneHistoryPerAccountEachStoredUnderItsOwnIdentity) {
  // The digest follows the password set at this moment, so it is taken before the change further
  // down; afterwards the helper can only give the second account's digest.
  const sourceid::Digest first = Identity();
  EXPECT_EQ(Numbers(source_->OrdersInRange(ctx_, kNord, Day(7), Day(1))),
            (std::vector<std::string>{"1001", "1002"}));
  EXPECT_EQ(range_->reads, 1);
  const std::string kept = Stored(first);
  EXPECT_NE(kept, "<cold>");
  // The same account answers from its history.
  EXPECT_EQ(Numbers(source_->OrdersInRange(ctx_, kNord, Day(7), Day(1))),
            (std::vector<std::string>{"1001", "1002"}));
  // Still 1: the window was covered by the first read, so a second platform read here would mean
  // the history was not used.
  EXPECT_EQ(range_->reads, 1);

  // Another password is another account: a history of its own, read anew;
  // the old one stays as it was.
  creds_->SetPassword("pw-2");
  const sourceid::Digest second = Identity();
  ASSERT_NE(second, first);
  // Cold before the first read under the new password: the new account inherits nothing from the
  // history already stored for the old one.
  EXPECT_EQ(Stored(second), "<cold>");
  EXPECT_EQ(Numbers(source_->OrdersInRange(ctx_, kNord, Day(7), Day(1))),
            (std::vector<std::string>{"1001", "1002"}));
  EXPECT_EQ(range_->reads, 2);
  EXPECT_NE(Stored(second), "<cold>");
  // Compares the whole payload, so the second account's read may neither replace nor extend what
  // the first account stored.
  EXPECT_EQ(Stored(first), kept);

  auto progress = source_->Progress(ctx_, kNord);
  ASSERT_TRUE(progress) << progress.error().Message();
  ASSERT_TRUE(progress->has_value());
  // Progress belongs to the account now set: two orders, although both accounts together were read
  // twice.
  EXPECT_EQ((*progress)->total, 2);
}

TEST_F(HistorySourceTest, AnAccountChangedDuringAReadYieldsNoOrders) {
  const sourceid::Digest before = Identity();
  // The hook runs inside the platform read, after the source has settled on the pw-1 identity and
  // before the rows come back. Only a second identity check after the read can notice the change.
  range_->during = [this] { creds_->SetPassword("pw-2"); };
  auto read = source_->OrdersInRange(ctx_, kNord, Day(7), Day(1));
  EXPECT_EQ(CodeOf(read), "order.source_mismatch");
  range_->during = nullptr;
  // The rows belong to neither account for certain, so nothing may be stored under the identity
  // from before the read, nor, as the next line checks, under the one after it.
  EXPECT_EQ(Stored(before), "<cold>");
  EXPECT_EQ(Stored(Identity()), "<cold>");

  // Credentials that cannot be read stop every operation before a read.
  const int reads = range_->reads;
  // From here on the identity cannot be computed, and the credential error must reach the caller
  // unchanged from each of the three operations. The read count saved above proves that none of
  // them got as far as the platform.
  creds_->Fail(apperr::New("partner.not_configured"));
  EXPECT_EQ(CodeOf(source_->OrdersInRange(ctx_, kNord, Day(7), Day(1))), "partner.not_configured");
  EXPECT_EQ(source_->ContinueRange(ctx_, kNord).err.Message(),
            apperr::New("partner.not_configured").Message());
  EXPECT_EQ(CodeOf(source_->AcknowledgeRange(ctx_, kNord)), "partner.not_configured");
  EXPECT_EQ(range_->reads, reads);
}

TEST_F(HistorySourceTest, LinesWithoutPriceAreCompletedFromTheDashboardsCopy) {
  // The blanks around the slug are deliberate: the order line has the slug b-1 and the same amount
  // of 5, so the pair is found only if the slug is trimmed first.
  interim_->orders = {
      Placed("1001", Day(3), {Flower(" b-1 ", shop::Num::Of(5), shop::Num::Of(10.5))})};
  // The history has to exist before it can be continued; this read fills it with 1001, which lacks
  // a price, and 1002, which has one.
  ASSERT_TRUE(source_->OrdersInRange(ctx_, kNord, Day(7), Day(1)));
  const shop::RangeRows batch = source_->ContinueRange(ctx_, kNord);
  ASSERT_FALSE(batch.err) << batch.err.Message();
  EXPECT_EQ(interim_->reads, 1);  // 1002 is complete already
  // Without this flag a batch lacking order 1001 would pass, because the loop would then check
  // nothing.
  bool supplemented = false;
  for (const shop::Order& o : batch.orders) {
    if (o.number != "1001") continue;
    ASSERT_EQ(o.lines.size(), 1u);
    EXPECT_EQ(o.lines[0].price_per_gram, shop::Num::Of(10.5));
    supplemented = true;
  }
  EXPECT_TRUE(supplemented);
  // Acknowledged only after the batch has been taken, the order in which a consumer of the range
  // works.
  EXPECT_TRUE(source_->AcknowledgeRange(ctx_, kNord));
}

TEST_F(HistorySourceTest, TheDemonstrationReadsTheSimulatedShopAndOtherShopsAreRefused) {
  auto demo = source_->OrdersInRange(ctx_, tenant::Demo(), Day(30), kNow);
  ASSERT_TRUE(demo) << demo.error().Message();
  // The scripted platform range stays untouched, so the answer came from the simulated shop in the
  // pool.
  EXPECT_EQ(range_->reads, 0);
  const shop::RangeRows more = source_->ContinueRange(ctx_, tenant::Demo());
  EXPECT_FALSE(more.err);
  EXPECT_TRUE(more.orders.empty());
  EXPECT_TRUE(source_->AcknowledgeRange(ctx_, tenant::Demo()));
  auto progress = source_->Progress(ctx_, tenant::Demo());
  ASSERT_TRUE(progress);
  EXPECT_FALSE(progress->has_value());

  // A simulated shop of another pharmacy has no history.
  EXPECT_EQ(CodeOf(source_->OrdersInRange(ctx_, kSued, Day(7), Day(1))), "internal.unavailable");
  EXPECT_TRUE(apperr::HasCode(source_->ContinueRange(ctx_, kSued).err, "internal.unavailable"));
  EXPECT_EQ(CodeOf(source_->AcknowledgeRange(ctx_, kSued)), "internal.unavailable");
  EXPECT_EQ(CodeOf(source_->Progress(ctx_, kSued)), "internal.unavailable");
  // The refusal comes before the platform is asked, not after a read whose rows are dropped.
  EXPECT_EQ(range_->reads, 0);
}

TEST(HistorySourceBuildTest, RefusesAMissingPartAndAMissingZone) {
  std::shared_ptr<shoppool::ShopPool> pool =
      shoppool::ShopPool::New({.now = [] { return kNow; },
                               .zone = clock::UTC(),
                               .scope = telemedicine::dashboardtest::TestScope()})
          .value();
  // A complete set without the interim, which is the one part that may be absent. The store over a
  // null pointer is enough because this test builds sources and never reads through them.
  const HistorySourceOptions whole{
      .source = std::make_shared<ScriptedRange>(),
      .pool = pool,
      .credentials = std::make_shared<telemedicine::dashboardtest::TestCredentials>("h"),
      .snapshots = std::make_shared<foreignsnapshots::ForeignSnapshotStore>(nullptr),
      .now = [] { return kNow; },
      .location = clock::UTC(),
      .scope = telemedicine::dashboardtest::TestScope()};
  ASSERT_TRUE(NewAnalyticsHistorySource(whole));
  // The want text is the end of the refusal message, and drop clears exactly the part it names.
  struct Case {
    std::string want;
    std::function<void(HistorySourceOptions&)> drop;
  };
  const std::vector<Case> cases = {
      {"a shop range source", [](HistorySourceOptions& o) { o.source = nullptr; }},
      {"the shop pool", [](HistorySourceOptions& o) { o.pool = nullptr; }},
      {"a dashboard credential source", [](HistorySourceOptions& o) { o.credentials = nullptr; }},
      {"a snapshot store", [](HistorySourceOptions& o) { o.snapshots = nullptr; }},
      {"a clock", [](HistorySourceOptions& o) { o.now = nullptr; }},
      {"the pharmacy's zone", [](HistorySourceOptions& o) { o.location = nullptr; }},
      {"a source scope", [](HistorySourceOptions& o) { o.scope = {}; }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.want);
    // A fresh copy for each case, so that one part is missing at a time and the message can only
    // be about that one.
    HistorySourceOptions options = whole;
    tc.drop(options);
    auto refused = NewAnalyticsHistorySource(options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(), "app: the analytics history source needs " + tc.want);
  }
}

// Each case is an order and a detail with the same number, and want is the price the first order
// line must have afterwards. An empty want means the price stays unset, which differs from a price
// of 0: the free case expects 0 to be taken over. With 5 g on both sides the price 10.5 is copied,
// while 5 against 5.0001 leaves the line without one, as amounts are compared exactly and not
// within a tolerance.
TEST(SupplementAnalyticsOrderPricesTest, OnlyAnUnambiguousEqualAmountTakesThePrice) {
  const shop::Num five = shop::Num::Of(5);
  const shop::Num price = shop::Num::Of(10.5);
  struct Case {
    std::string name;
    std::vector<shop::Line> order;
    std::vector<shop::Line> detail;
    shop::Num want;  // the first order line's price afterwards
  };
  // Kind, amount and empty slug agree on both sides here, so only the rule that a line without a
  // slug is never paired keeps the price out.
  shop::Line extract = Flower("", five);
  extract.kind = Kind::kExtract;
  shop::Line extract_detail = Flower("", five, price);
  extract_detail.kind = Kind::kExtract;
  // Slug and amount match as well; the undeclared kind alone rules the pair out.
  shop::Line undeclared = Flower("b-1", five);
  undeclared.kind = Kind::kUndeclared;
  shop::Line undeclared_detail = Flower("b-1", five, price);
  undeclared_detail.kind = Kind::kUndeclared;
  shop::Line other_kind = Flower("b-1", five, price);
  other_kind.kind = Kind::kExtract;
  const std::vector<Case> cases = {
      {"5 g at 10.50", {Flower("b-1", five)}, {Flower("b-1", five, price)}, price},
      {"5.0001 g", {Flower("b-1", five)}, {Flower("b-1", shop::Num::Of(5.0001), price)}, {}},
      {"slug with blanks", {Flower("b-1", five)}, {Flower("  b-1\t", five, price)}, price},
      {"two dashboard lines",
       {Flower("b-1", five)},
       {Flower("b-1", five, price), Flower("b-1", five, price)},
       {}},
      {"two order lines",
       {Flower("b-1", five), Flower("b-1", five)},
       {Flower("b-1", five, price)},
       {}},
      {"extract without slug", {extract}, {extract_detail}, {}},
      {"undeclared kind", {undeclared}, {undeclared_detail}, {}},
      {"another kind", {Flower("b-1", five)}, {other_kind}, {}},
      {"price already known",
       {Flower("b-1", five, shop::Num::Of(9))},
       {Flower("b-1", five, price)},
       shop::Num::Of(9)},
      {"no amount", {Flower("b-1", {})}, {Flower("b-1", {}, price)}, {}},
      {"zero amount",
       {Flower("b-1", shop::Num::Of(0))},
       {Flower("b-1", shop::Num::Of(0), price)},
       {}},
      {"negative price", {Flower("b-1", five)}, {Flower("b-1", five, shop::Num::Of(-1))}, {}},
      {"free", {Flower("b-1", five)}, {Flower("b-1", five, shop::Num::Of(0))}, shop::Num::Of(0)},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const shop::Order order = Placed("1001", kNow, tc.order);
    const shop::Order got = SupplementAnalyticsOrderPrices(order, Placed("1001", kNow, tc.detail));
    ASSERT_EQ(got.lines.size(), tc.order.size());
    EXPECT_EQ(got.lines[0].price_per_gram, tc.want);
    // Puts the original price back into a copy of the result, so that comparing whole lines shows
    // any other field that was changed.
    shop::Line rest = got.lines[0];
    rest.price_per_gram = tc.order[0].price_per_gram;
    EXPECT_EQ(rest, tc.order[0]);  // nothing else changes
  }
  // Another order, or none, is never a source of prices.
  const shop::Order order = Placed("1001", kNow, {Flower("b-1", five)});
  EXPECT_EQ(
      SupplementAnalyticsOrderPrices(order, Placed("1002", kNow, {Flower("b-1", five, price)})),
      order);
  // Two empty numbers are equal, so a plain comparison of numbers would accept this pair; an order
  // without a number must be left as it is.
  const shop::Order unnumbered = Placed("", kNow, {Flower("b-1", five)});
  EXPECT_EQ(
      SupplementAnalyticsOrderPrices(unnumbered, Placed("", kNow, {Flower("b-1", five, price)})),
      unnumbered);
}

// The names are matched exactly, including case, so Partner-API falls back to the demonstration
// just like a mode that is off or not set.
TEST(AnalyticsModeTest, OnlyThePartnerAPIAndTheInterimAreNotTheDemonstration) {
  using domain::analytics::Mode;
  struct Case {
    std::string name;
    Mode want;
  };
  const std::vector<Case> cases = {
      {std::string(shop::String(shop::Mode::kPartnerAPI)), Mode::kPartnerAPI},
      {"interim", Mode::kInterim},
      {std::string(shop::String(shop::Mode::kSimulated)), Mode::kDemo},
      {std::string(shop::String(shop::Mode::kOff)), Mode::kDemo},
      {std::string(shop::String(shop::Mode::kNone)), Mode::kDemo},
      {"Partner-API", Mode::kDemo},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(AnalyticsMode(tc.name), tc.want);
  }
}

}  // namespace
}  // namespace kalvento::integrations::dashboardshop::historytest
