/*
 * Tests the analytics history, which keeps a pharmacy's shop orders in the snapshot store under a
 * digest of shop connection and dashboard account. Most tests go through a fixture in which nord
 * has a partner shop and other pharmacies a simulated one, with a scripted range source and
 * dashboard behind the history. OrdersInRange fills it, ContinueRange hands on rows completed with
 * dashboard prices, and AcknowledgeRange confirms them. Read counters and the stored payload show
 * whether an answer came from the platform or the store. The rest cover opening, required parts,
 * the price supplement and the mode names.
 */
#include "app/connections/history_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/connections/integrations_test_support.h"
#include "app/connections/interim.h"
#include "internal/integrations/foreignsnapshots/foreignsnapshots_test_support.h"
#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/integrations/telemedicine/dashboard_test_support.h"

namespace kalvento::app::connections {

namespace foreignsnapshots = ::kalvento::integrations::foreignsnapshots;
namespace historysourcetests {

namespace fc = repository::foreigncache;
namespace shoptest = shop::shoptest;
using domain::inventory::Kind;
using testing::CodeOf;

const tenant::ID kNord = tenant::MustParse("nord");
const tenant::ID kSued = tenant::MustParse("sued");  // a simulated shop
constexpr clock::Instant kNow = clock::Instant{std::chrono::seconds{1786784400}};  // 2026-08-15

// Counts back in steps of 24 hours from the fixed time, so Day(3) is exactly 72 hours before kNow.
clock::Instant Day(int days_ago) { return kNow - std::chrono::hours(24 * days_ago); }

// A price left out stays unset, which differs from a price of zero: the supplement fills the first
// and leaves the second.
shop::Line Flower(std::string slug, shop::Num amount, shop::Num price = {}) {
  return shop::Line{.name = "Blüte",
                    .slug = std::move(slug),
                    .kind = Kind::kFlower,
                    .amount = amount,
                    .price_per_gram = price};
}

// The id follows from the number, 1001 giving id-1001, so two orders placed with the same
// arguments are equal in every field set here.
shop::Order Placed(std::string number, clock::Instant created, std::vector<shop::Line> lines) {
  shop::Order o;
  o.number = std::move(number);
  o.id = "id-" + o.number;
  o.status = "complete";
  o.created_at = created;
  o.lines = std::move(lines);
  return o;
}

// The platform's range reads as the test sets them; a step may run during
// a read.
class ScriptedRange final : public shop::RangeSource {
 public:
  errs::Result<std::vector<shop::Order>> OrdersInRange(const ctx::Context&, const tenant::ID&,
                                                       clock::Instant from,
                                                       clock::Instant to) override {
    // Counted before the step runs, so a read that is later thrown away still counts.
    ++reads;
    // Runs before the rows are returned, which places a change of account in the middle of the
    // read.
    if (during) during();
    // Cuts the scripted orders to the range asked for, so a test can set orders without regard to
    // the window.
    return shop::HistoryRows(orders, from, to);
  }
  std::vector<shop::Order> orders;
  std::function<void()> during{};
  // Atomic, so the count holds if a read comes from another thread.
  std::atomic<int> reads{0};
};

// The dashboard's copy of every order, as the test sets it.
class DashboardCopies final : public dashboardshop::DashboardInterim {
 public:
  // Order lookup is what the history needs from the interim, so cancelling refuses and Documents
  // has nothing to give.
  errs::Result<void> CancelOrder(const ctx::Context&, const tenant::ID&,
                                 const domain::orders::CancelTarget&,
                                 const domain::orders::CancelOptions&) override {
    return errs::Fail(apperr::New("internal.not_implemented"));
  }
  std::shared_ptr<domain::orders::DocumentSource> Documents() override { return nullptr; }
  bool DryRun() const override { return false; }
  errs::Result<shop::Order> Order(const ctx::Context&, const tenant::ID&,
                                  std::string_view number) override {
    // Counts a lookup that finds nothing as well, so the number tells how many orders were asked
    // for.
    ++reads;
    for (const shop::Order& o : orders) {
      if (o.number == number) return o;
    }
    return errs::Fail(apperr::New("resource.not_found"));
  }
  std::vector<shop::Order> orders;
  std::atomic<int> reads{0};
};

class HistorySourceTest : public foreignsnapshots::testing::SnapshotStoreTest {
 protected:
  void SetUp() override {
    SnapshotStoreTest::SetUp();
    // A skip or fatal failure in the base ends only the base's own SetUp. Without this return the
    // lines below would go on with a store that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    shoptest::PlatformOptions po;
    po.pharmacy = kNord;
    // Platform, pool and history share one fixed time, so ranges and ages do not depend on when
    // the test runs.
    po.clock = [] { return kNow; };
    platform_ = std::make_unique<shoptest::Platform>(std::move(po));
    shoppool::ShopPoolOptions pool;
    pool.now = [] { return kNow; };
    pool.zone = clock::UTC();
    pool.scope = telemedicine::dashboardtest::TestScope('p');
    pool.http = platform_->Transport();
    // Decides by pharmacy: nord gets the partner API of the test platform, any other a simulated
    // shop. It reads platform_ at the call, so the platform has to outlive the pool.
    pool.config_for = [this](const ctx::Context&,
                             const tenant::ID& pharmacy) -> errs::Result<shop::Config> {
      if (pharmacy != kNord) return shop::Config{.forced = shop::Mode::kSimulated};
      return shop::Config{.forced = shop::Mode::kPartnerAPI,
                          .base_url = platform_->BaseURL(),
                          .api_key = ossl::SecretBytes(shoptest::kKey)};
    };
    pool_ = shoppool::ShopPool::New(std::move(pool)).value();
    creds_->SetPassword("pw-1");
    // Order 1001 has a line of 5 g without a price and 1002 a line of 2 g at 9, so just the first
    // leaves something for the dashboard to complete.
    range_->orders = {Placed("1001", Day(3), {Flower("b-1", shop::Num::Of(5))}),
                      Placed("1002", Day(2), {Flower("b-1", shop::Num::Of(2), shop::Num::Of(9))})};
    // Built last, because it takes the pool made above.
    source_ = Source(interim_);
  }

  // A failed build is recorded and gives null, so a test that uses the result without a check
  // would stop there.
  std::shared_ptr<AnalyticsHistorySource> Source(
      std::shared_ptr<dashboardshop::DashboardInterim> interim) {
    auto made = NewAnalyticsHistorySource({.source = range_,
                                           .interim = std::move(interim),
                                           .pool = pool_,
                                           .credentials = creds_,
                                           .snapshots = store_,
                                           .now = [] { return kNow; },
                                           .location = clock::UTC(),
                                           .scope = scope_});
    EXPECT_TRUE(made) << made.error().Message();
    return made ? *made : nullptr;
  }
  // The identity the nord history is stored under with the current password.
  sourceid::Digest Identity() {
    // Computes the digest apart from the source, with the same parts in the same order: label,
    // shop identity, host, email, password. A change to that order in the source makes stored
    // histories unfindable, and the tests then see them as cold.
    const shoppool::ShopBinding binding = pool_->BoundAdapters(ctx_, kNord).value();
    const telemedicine::Credentials creds = creds_->TelemedicineCredentials(ctx_, kNord).value();
    return scope_.Sum("analytics-history", binding.identity.String(), creds.host, creds.email,
                      creds.password.Bytes());
  }
  std::string Stored(const sourceid::Digest& digest) {
    // Any failed load reads as cold, not just a missing entry.
    auto got = repo_->LoadSource(ctx_, kNord, fc::Key::kAnalyticsHistory, digest);
    return got ? got->payload : "<cold>";
  }
  std::vector<std::string> Numbers(const errs::Result<std::vector<shop::Order>>& orders) {
    std::vector<std::string> out;
    // An error turns into one entry in angle brackets, so a failed comparison prints its message
    // in place of an empty list.
    if (!orders) return {"<" + orders.error().Message() + ">"};
    for (const shop::Order& o : *orders) out.push_back(o.number);
    return out;
  }

  sourceid::Scope scope_ = telemedicine::dashboardtest::TestScope('h');
  std::shared_ptr<telemedicine::dashboardtest::TestCredentials> creds_ =
      std::make_shared<telemedicine::dashboardtest::TestCredentials>("dashboard.example");
  std::shared_ptr<ScriptedRange> range_ = std::make_shared<ScriptedRange>();
  std::shared_ptr<DashboardCopies> interim_ = std::make_shared<DashboardCopies>();
  // Members are destroyed in reverse order: the history and the pool go before the platform whose
  // address and transport they use.
  std::unique_ptr<shoptest::Platform> platform_;
  std::shared_ptr<shoppool::ShopPool> pool_;
  std::shared_ptr<AnalyticsHistorySource> source_;
};

TEST_F(HistorySourceTest, OneHistoryPerAccountEachStoredUnderItsOwnIdentity) {
  // Taken before any read, while pw-1 is set; afterwards the same call would name the account of
  // the day.
  const sourceid::Digest first = Identity();
  // The window from seven days to one day ago holds both orders, placed three and two days ago.
  EXPECT_EQ(Numbers(source_->OrdersInRange(ctx_, kNord, Day(7), Day(1))),
            (std::vector<std::string>{"1001", "1002"}));
  EXPECT_EQ(range_->reads, 1);
  const std::string kept = Stored(first);
  EXPECT_NE(kept, "<cold>");
  // The same account answers from its history.
  EXPECT_EQ(Numbers(source_->OrdersInRange(ctx_, kNord, Day(7), Day(1))),
            (std::vector<std::string>{"1001", "1002"}));
  EXPECT_EQ(range_->reads, 1);

  // Another password is another account: a history of its own, read anew;
  // the old one stays as it was.
  creds_->SetPassword("pw-2");
  const sourceid::Digest second = Identity();
  // Were the digests equal, the checks below would compare one entry with itself, so the test
  // stops here.
  ASSERT_NE(second, first);
  EXPECT_EQ(Stored(second), "<cold>");
  EXPECT_EQ(Numbers(source_->OrdersInRange(ctx_, kNord, Day(7), Day(1))),
            (std::vector<std::string>{"1001", "1002"}));
  EXPECT_EQ(range_->reads, 2);
  EXPECT_NE(Stored(second), "<cold>");
  // The payload is compared whole, so even a rewrite of the old account's history with other
  // content would show.
  EXPECT_EQ(Stored(first), kept);

  auto progress = source_->Progress(ctx_, kNord);
  ASSERT_TRUE(progress) << progress.error().Message();
  ASSERT_TRUE(progress->has_value());
  // Progress belongs to the current account: it counts the two orders of the second history, not
  // four over both.
  EXPECT_EQ((*progress)->total, 2);
}

TEST_F(HistorySourceTest, AnAccountChangedDuringAReadYieldsNoOrders) {
  // Kept from before the change, as the entry of the old account cannot be named once the password
  // is new.
  const sourceid::Digest before = Identity();
  // The password changes after the source has taken the account and before the rows come back.
  // Rows read under one account must not be filed under another.
  range_->during = [this] { creds_->SetPassword("pw-2"); };
  auto read = source_->OrdersInRange(ctx_, kNord, Day(7), Day(1));
  EXPECT_EQ(CodeOf(read), "order.source_mismatch");
  // Cleared so that later reads run without the step.
  range_->during = nullptr;
  EXPECT_EQ(Stored(before), "<cold>");
  // Nothing is kept under the new account either: the rows are dropped and not moved over.
  EXPECT_EQ(Stored(Identity()), "<cold>");

  // Credentials that cannot be read stop every operation before a read.
  const int reads = range_->reads;
  creds_->Fail(apperr::New("partner.not_configured"));
  EXPECT_EQ(CodeOf(source_->OrdersInRange(ctx_, kNord, Day(7), Day(1))), "partner.not_configured");
  // RangeRows carries its error in a field beside the rows, so it is checked by message and not
  // through the result helper.
  EXPECT_EQ(source_->ContinueRange(ctx_, kNord).err.Message(),
            apperr::New("partner.not_configured").Message());
  EXPECT_EQ(CodeOf(source_->AcknowledgeRange(ctx_, kNord)), "partner.not_configured");
  EXPECT_EQ(range_->reads, reads);
}

TEST_F(HistorySourceTest, LinesWithoutPriceAreCompletedFromTheDashboardsCopy) {
  // The dashboard has the slug with blanks around it, and it still has to match b-1. Kind and the
  // amount of 5 g agree as well, so the line can take the price 10.5.
  interim_->orders = {
      Placed("1001", Day(3), {Flower(" b-1 ", shop::Num::Of(5), shop::Num::Of(10.5))})};
  // Fills the history first; ContinueRange then works on what this read has stored.
  ASSERT_TRUE(source_->OrdersInRange(ctx_, kNord, Day(7), Day(1)));
  const shop::RangeRows batch = source_->ContinueRange(ctx_, kNord);
  ASSERT_FALSE(batch.err) << batch.err.Message();
  EXPECT_EQ(interim_->reads, 1);  // 1002 is complete already
  // The loop alone would pass if order 1001 were missing from the batch, so the flag makes sure
  // that it was seen.
  bool supplemented = false;
  for (const shop::Order& o : batch.orders) {
    if (o.number != "1001") continue;
    ASSERT_EQ(o.lines.size(), 1u);
    EXPECT_EQ(o.lines[0].price_per_gram, shop::Num::Of(10.5));
    supplemented = true;
  }
  EXPECT_TRUE(supplemented);
  EXPECT_TRUE(source_->AcknowledgeRange(ctx_, kNord));
}

TEST_F(HistorySourceTest, TheDemonstrationReadsTheSimulatedShopAndOtherShopsAreRefused) {
  // The demonstration pharmacy is answered by the pool's simulated shop. The scripted range, which
  // stands for the platform, stays unread.
  auto demo = source_->OrdersInRange(ctx_, tenant::Demo(), Day(30), kNow);
  ASSERT_TRUE(demo) << demo.error().Message();
  EXPECT_EQ(range_->reads, 0);
  // With no stored history there is nothing to continue or confirm: both calls succeed with no
  // effect, and progress is absent, not zero.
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
  // The refusals come before any platform read.
  EXPECT_EQ(range_->reads, 0);
}

TEST_F(HistorySourceTest, OpenedOnlyForThePartnerAPIOutsideADemonstration) {
  const HistoryOpening opening{
      .snapshots = store_, .now = [] { return kNow; }, .location = clock::UTC(), .scope = scope_};
  // Makes a new record at each call, so the change of one case does not reach the next.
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
  auto orders = in.ranges->OrdersInRange(ctx_, kNord, Day(7), Day(1));
  // The record's ranges are asked here, not the scripted source, to show that what the rest of the
  // program reads passes through the history.
  ASSERT_TRUE(orders) << orders.error().Message();
  EXPECT_EQ(orders->size(), 2u);
  EXPECT_NE(Stored(Identity()), "<cold>");  // read through the history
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
    // Not being entitled to a history is no error: opening succeeds and leaves both fields empty,
    // so startup goes on without it.
    ASSERT_TRUE(OpenAnalyticsHistory(other, opening));
    EXPECT_EQ(other.history, nullptr);
    EXPECT_EQ(other.ranges, nullptr);
  }
  Integrations no_store = live();
  // A missing snapshot store is treated like the cases above, while the missing zone below is an
  // error.
  ASSERT_TRUE(OpenAnalyticsHistory(no_store, {.now = opening.now, .location = clock::UTC()}));
  EXPECT_EQ(no_store.history, nullptr);
  // Without the pharmacy's zone the history is refused, not cut in UTC.
  Integrations no_zone = live();
  EXPECT_FALSE(
      OpenAnalyticsHistory(no_zone, {.snapshots = store_, .now = opening.now, .scope = scope_}));
  // A record with nothing set falls to the demonstration mode.
  EXPECT_EQ(AnalyticsModeOf(Integrations{})(ctx_, kNord).value(), domain::analytics::Mode::kDemo);
}

TEST(HistorySourceBuildTest, RefusesAMissingPartAndAMissingZone) {
  auto pool = shoppool::ShopPool::New({.now = [] { return kNow; },
                                       .zone = clock::UTC(),
                                       .scope = telemedicine::dashboardtest::TestScope()})
                  .value();
  // No interim is given and the build still has to succeed, so the dashboard's copy is optional.
  // The snapshot store has null behind it, which is enough because nothing is read or stored here.
  const HistorySourceOptions whole{
      .source = std::make_shared<ScriptedRange>(),
      .pool = pool,
      .credentials = std::make_shared<telemedicine::dashboardtest::TestCredentials>("h"),
      .snapshots = std::make_shared<foreignsnapshots::ForeignSnapshotStore>(nullptr),
      .now = [] { return kNow; },
      .location = clock::UTC(),
      .scope = telemedicine::dashboardtest::TestScope()};
  // The full set has to be accepted first; otherwise a refusal below could come from something
  // other than the dropped part.
  ASSERT_TRUE(NewAnalyticsHistorySource(whole));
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
    // Starts from the full set again, so exactly one part is missing. Dropping the clock, for
    // example, has to end the message in "needs a clock".
    HistorySourceOptions options = whole;
    tc.drop(options);
    auto refused = NewAnalyticsHistorySource(options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(), "app: the analytics history source needs " + tc.want);
  }
}

// Goes through the rule for borrowing a price: slug, kind and amount have to agree, and the match
// has to be the single one on both sides. In doubt the line stays without a price, since a wrong
// price would enter the analytics unnoticed.
TEST(SupplementAnalyticsOrderPricesTest, OnlyAnUnambiguousEqualAmountTakesThePrice) {
  const shop::Num five = shop::Num::Of(5);
  const shop::Num price = shop::Num::Of(10.5);
  struct Case {
    std::string name;
    std::vector<shop::Line> order;
    std::vector<shop::Line> detail;
    shop::Num want;  // the first order line's price afterwards
  };
  shop::Line extract = Flower("", five);
  extract.kind = Kind::kExtract;
  shop::Line extract_detail = Flower("", five, price);
  extract_detail.kind = Kind::kExtract;
  shop::Line undeclared = Flower("b-1", five);
  undeclared.kind = Kind::kUndeclared;
  shop::Line undeclared_detail = Flower("b-1", five, price);
  undeclared_detail.kind = Kind::kUndeclared;
  // Same slug and amount as the flower line it is tried against, so the kind alone stands in the
  // way.
  shop::Line other_kind = Flower("b-1", five, price);
  other_kind.kind = Kind::kExtract;
  // Amounts are compared exactly: 5.0001 g does not match 5 g. An empty last field means that the
  // price stays unset, whereas the free line takes its price of 0. A negative price is not taken.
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
    // Both orders carry the number 1001, so the outcome of a case rests on its lines.
    const shop::Order got = SupplementAnalyticsOrderPrices(order, Placed("1001", kNow, tc.detail));
    ASSERT_EQ(got.lines.size(), tc.order.size());
    EXPECT_EQ(got.lines[0].price_per_gram, tc.want);
    // Puts the old price back into a copy of the line and compares the whole, which covers the
    // other fields without naming them.
    shop::Line rest = got.lines[0];
    rest.price_per_gram = tc.order[0].price_per_gram;
    EXPECT_EQ(rest, tc.order[0]);  // nothing else changes
  }
  // Another order, or none, is never a source of prices.
  const shop::Order order = Placed("1001", kNow, {Flower("b-1", five)});
  // The line would match in slug, kind and amount; the differing order number alone keeps the
  // price out.
  EXPECT_EQ(
      SupplementAnalyticsOrderPrices(order, Placed("1002", kNow, {Flower("b-1", five, price)})),
      order);
  const shop::Order unnumbered = Placed("", kNow, {Flower("b-1", five)});
  EXPECT_EQ(
      SupplementAnalyticsOrderPrices(unnumbered, Placed("", kNow, {Flower("b-1", five, price)})),
      unnumbered);
}

// The mode is chosen by name, and a name that matches neither of the two live ones falls to the
// demonstration. The match is exact, so Partner-API with capitals is not the partner API.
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

}  // namespace historysourcetests
}  // namespace kalvento::app::connections
