/*
 * Checks how shop orders become analytics orders, how recent orders are picked, and how the orders
 * of a range are completed, batched and acknowledged. One in-memory fake plays every source role,
 * so for the range adapter a test decides what may be used by the fields of RangeParts it fills.
 * Tests set the fake's public fields, call the adapter, and often change those fields again to
 * drive the next call through the same adapter. Errors made on the adapter's side are compared by
 * code, errors of the source by node, since those have to come back as they are.
 */
#include "internal/integrations/shop/adapters_analytics.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shop {
namespace analyticstest {

namespace analytics = domain::analytics;

// The fake ignores the tenant it is given, so one ID serves all the tests.
const tenant::ID kPharmacy = tenant::Parse("apotheke-1").value();
const clock::Instant kT0 = *clock::ParseRFC3339("2026-02-02T09:00:00Z");

// The creation instant and the id may be left unset, because the comparison of a row with its
// detail treats missing values differently from differing ones.
Order Row(std::string number, clock::Instant created = {}, std::string id = "") {
  Order o;
  o.number = std::move(number);
  o.created_at = created;
  o.id = std::move(id);
  o.status = "new";
  return o;
}

// Keeps sequence and repeats, so that one comparison checks selection, order and deduplication
// together.
std::vector<std::string> NumbersOf(const std::vector<analytics::Order>& orders) {
  std::vector<std::string> out;
  for (const analytics::Order& o : orders) out.push_back(o.number);
  return out;
}

// Held orders and their details; a range source offering every optional
// operation.
class HeldRange final : public RangeSource,
                        public LocalOrderDetails,
                        public OrderSnapshotSource,
                        public RangeContinuation,
                        public RangeAcknowledgement {
 public:
  // Ignores the bounds and returns every row, even one without a creation instant; the tests
  // therefore show what the adapter does with rows, not any filtering by time.
  errs::Result<std::vector<Order>> OrdersInRange(const ctx::Context&, const tenant::ID&,
                                                 clock::Instant, clock::Instant) override {
    if (range_error) return errs::Fail(range_error);
    return rows;
  }
  // A set detail_error wins over a held detail. A number without a detail is an unknown order,
  // which is a different answer from a cold store.
  errs::Result<Order> LocalOrder(const ctx::Context&, const tenant::ID&,
                                 std::string_view number) override {
    if (detail_error) return errs::Fail(detail_error);
    const auto it = details.find(std::string(number));
    if (it == details.end()) return errs::Fail(kErrOrderNotKnown);
    return it->second;
  }
  errs::Result<std::vector<Order>> LocalReservationOrders(const ctx::Context&,
                                                          const tenant::ID&) override {
    return std::vector<Order>{};
  }
  errs::Result<std::vector<Order>> OrderSnapshots(const ctx::Context&, const tenant::ID&) override {
    return rows;
  }
  // Rows and error are returned together, so a test can see that neither displaces the other.
  RangeRows ContinueRange(const ctx::Context&, const tenant::ID&) override {
    return {.orders = rows, .err = continue_error};
  }
  // The count tells an acknowledgement that was passed on from one the adapter answered by itself.
  errs::Result<void> AcknowledgeRange(const ctx::Context&, const tenant::ID&) override {
    ++acknowledged;
    return {};
  }

  // Read at each call, so a change takes effect on an adapter that already holds the fake. An
  // unset error means that the call succeeds.
  std::vector<Order> rows;
  std::map<std::string, Order> details;
  errs::Error range_error, detail_error, continue_error;
  int acknowledged = 0;
};

TEST(AnalyticsOrderOfTest, TakesTheFieldsAndKeysTheLines) {
  Order o = Row("A-1", kT0);
  o.delivery_type = "DELIVERY";
  o.carrier.carrier = "DHL";
  o.payment = "paid";
  // The three lines cover three outcomes for the key: the pzn is taken although slug and name are
  // there too (0123), a bare name is turned into nur-name, and an empty line is kept with an empty
  // key.
  o.lines = {{.name = "Blüte A",
              .slug = "bluete-a",
              .pzn = "0123",
              .amount = Num::Of(2),
              .price_per_gram = Num::Of(9.5)},
             {.name = "Nur Name"},
             {}};
  const analytics::Order got = AnalyticsOrderOf(o);
  EXPECT_EQ(got.number, "A-1");
  EXPECT_EQ(got.created_at, kT0);
  EXPECT_EQ(got.reservation_status, "new");
  EXPECT_EQ(got.payment_status, "paid");
  EXPECT_EQ(got.carrier_fields.carrier, "DHL");
  ASSERT_EQ(got.items.size(), 3u);
  EXPECT_EQ(got.items[0].key, "0123");
  EXPECT_EQ(got.items[0].slug, "bluete-a");
  EXPECT_EQ(got.items[0].amount, Num::Of(2));
  EXPECT_EQ(got.items[1].key, "nur-name");
  EXPECT_EQ(got.items[2].key, "");
  // A missing amount stays unset and does not become 0, which would read as a known quantity.
  EXPECT_FALSE(got.items[2].amount.IsSet());
}

TEST(SnapshotAdapterTest, NewestFirstEachNumberOnce) {
  const ctx::Context c = ctx::Background();
  auto held = std::make_shared<HeldRange>();
  // The second A-1 is the newest row of all, yet the first row of a number counts; otherwise A-1
  // would lead instead of A-3. The row with the empty number is left out, A-1 and A-4 share an
  // instant and keep their source order, and A-2 has no instant and comes last.
  held->rows = {Row("A-1", kT0),
                Row("A-2"),
                Row("A-3", kT0 + std::chrono::hours(1)),
                Row("A-1", kT0 + std::chrono::hours(9)),
                Row(""),
                Row("A-4", kT0)};
  SnapshotAdapter adapter(held.get());
  auto got = adapter.RecentOrders(c, kPharmacy, 10);
  ASSERT_TRUE(got);
  EXPECT_EQ(NumbersOf(*got), (std::vector<std::string>{"A-3", "A-1", "A-4", "A-2"}));
  // The limit applies after sorting: the first two rows as they arrive would be A-1 and A-2.
  EXPECT_EQ(NumbersOf(*adapter.RecentOrders(c, kPharmacy, 2)),
            (std::vector<std::string>{"A-3", "A-1"}));
  EXPECT_TRUE(adapter.RecentOrders(c, kPharmacy, 0)->empty());

  // A limit of 0 is answered with an empty list even without a source; a limit of 1 needs one and
  // fails.
  SnapshotAdapter without(nullptr);
  EXPECT_TRUE(without.RecentOrders(c, kPharmacy, 0)->empty());
  EXPECT_TRUE(
      apperr::HasCode(without.RecentOrders(c, kPharmacy, 1).error(), "partner.unreachable"));
}

TEST(RangeAdapterTest, CompletesRowsWithTheirHeldLines) {
  const ctx::Context c = ctx::Background();
  auto held = std::make_shared<HeldRange>();
  // A-1 has a detail with a line, A-2 one without lines, and the blank number has no detail at
  // all. All three rows must still be returned.
  held->rows = {Row("A-1", kT0, "id-1"), Row("A-2", kT0), Row("  ")};
  Order detail = Row("A-1", kT0, "id-1");
  detail.lines = {{.name = "Blüte A", .amount = Num::Of(1)}};
  held->details["A-1"] = detail;
  held->details["A-2"] = Row("A-2", kT0);  // no lines: the row keeps its own
  RangeAdapter adapter({.source = held, .details = held});

  auto got = adapter.OrdersInRange(c, kPharmacy, kT0, kT0 + std::chrono::hours(1));
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 3u);
  ASSERT_EQ((*got)[0].items.size(), 1u);
  EXPECT_EQ((*got)[0].items[0].name, "Blüte A");
  EXPECT_TRUE((*got)[1].items.empty());

  // A cold detail store is no failure.
  held->detail_error = apperr::New("data.snapshot_cold");
  EXPECT_TRUE(adapter.OrdersInRange(c, kPharmacy, kT0, kT0 + std::chrono::hours(1)));
  // Unlike a cold store, this error fails the whole read, although the rows themselves could be
  // read.
  held->detail_error = apperr::New("partner.unreachable");
  EXPECT_EQ(adapter.OrdersInRange(c, kPharmacy, kT0, kT0).error().node(),
            held->detail_error.node());
  // Cleared first, so that the range error is the only one that can come back.
  held->detail_error = {};
  held->range_error = apperr::New("partner.rate_limited");
  EXPECT_EQ(adapter.OrdersInRange(c, kPharmacy, kT0, kT0).error().node(), held->range_error.node());
}

TEST(RangeAdapterTest, RefusesADetailOfAnotherOrder) {
  const ctx::Context c = ctx::Background();
  struct Case {
    std::string name;
    Order detail;
  };
  // Each detail differs from the row in one field, the id or one second of creation time, so
  // either difference alone has to be enough.
  const std::vector<Case> cases = {
      {"another id", Row("A-1", kT0, "id-2")},
      {"another creation instant", Row("A-1", kT0 + std::chrono::seconds(1), "id-1")},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    HeldRange held;
    held.details["A-1"] = tc.detail;
    auto got = RangeOrderWithLines(c, kPharmacy, held, Row("A-1", kT0, "id-1"));
    ASSERT_FALSE(got);
    EXPECT_TRUE(apperr::HasCode(got.error(), "order.source_mismatch"));
  }
  HeldRange held;
  held.details["A-1"] = Row("A-1", {}, "");  // nothing to tell them apart
  // An unset instant and an empty id in the detail are no mismatch, even though the row carries
  // both.
  EXPECT_TRUE(RangeOrderWithLines(c, kPharmacy, held, Row("A-1", kT0, "id-1")));
}

TEST(RangeAdapterTest, PassesTheHistoryBatchesThrough) {
  const ctx::Context c = ctx::Background();
  auto held = std::make_shared<HeldRange>();
  held->rows = {Row("A-1", kT0)};
  // The batch must carry A-1 as well as this error: losing the first would drop orders already
  // read, losing the second would hide why the batch ended.
  held->continue_error = apperr::New("data.run_budget_spent");
  RangeAdapter adapter({.source = held, .continuation = held, .acknowledgement = held});
  const analytics::RangeBatch batch = adapter.ContinueRange(c, kPharmacy);
  EXPECT_EQ(NumbersOf(batch.orders), std::vector<std::string>{"A-1"});
  EXPECT_EQ(batch.err.node(), held->continue_error.node());
  EXPECT_TRUE(adapter.AcknowledgeRange(c, kPharmacy));
  EXPECT_EQ(held->acknowledged, 1);
}

// A source offering every capability lends the adapter only those it is
// given; the held details may come from another object than the rows.
TEST(RangeAdapterTest, UsesOnlyTheCapabilitiesItIsGiven) {
  const ctx::Context c = ctx::Background();
  auto held = std::make_shared<HeldRange>();
  held->rows = {Row("A-1", kT0)};
  Order detail = Row("A-1", kT0);
  detail.lines = {{.name = "Blüte A", .amount = Num::Of(1)}};
  held->details["A-1"] = detail;

  // Only the source is named, though the same object implements the other roles and holds a line
  // for A-1. An adapter that looked for capabilities by casting its source would return that line
  // and raise the counter.
  RangeAdapter unnamed({.source = held});
  auto rows = unnamed.OrdersInRange(c, kPharmacy, kT0, kT0 + std::chrono::hours(1));
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE((*rows)[0].items.empty());
  // Neither call fails without its part: the batch is empty and has no error, and the
  // acknowledgement succeeds without reaching the fake.
  const analytics::RangeBatch none = unnamed.ContinueRange(c, kPharmacy);
  EXPECT_TRUE(none.orders.empty());
  EXPECT_FALSE(none.err);
  EXPECT_TRUE(unnamed.AcknowledgeRange(c, kPharmacy));
  EXPECT_EQ(held->acknowledged, 0);

  auto elsewhere = std::make_shared<HeldRange>();
  // The fake named as source still holds its own copy with Blüte A under the same number, so
  // Extrakt B can only come from the object named in details.
  detail.lines = {{.name = "Extrakt B", .amount = Num::Of(2)}};
  elsewhere->details["A-1"] = detail;
  RangeAdapter apart({.source = held, .details = elsewhere});
  rows = apart.OrdersInRange(c, kPharmacy, kT0, kT0 + std::chrono::hours(1));
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->size(), 1u);
  ASSERT_EQ((*rows)[0].items.size(), 1u);
  EXPECT_EQ((*rows)[0].items[0].name, "Extrakt B");
}

}  // namespace analyticstest
}  // namespace kalvento::integrations::shop
