/*
 * Tests the completion of office rows against an in-memory dashboard platform and against a fake
 * that counts its calls, then the completion of room orders against the office cache. The first
 * fixture joins a fake primary reader to the dashboard; the second builds on the cache's own
 * fixture. Expected values come from the rows each test plants, so a number such as 42.5 or an
 * attribute such as "paypal" shows which source won.
 */
#include "internal/integrations/office/display.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/integrations/office/office_test_support.h"
#include "internal/integrations/shop/shoptest/dashboard_session.h"
#include "internal/integrations/shop/shoptest/platform.h"

namespace kalvento::integrations::office {
namespace {

using namespace officetest;  // NOLINT: the shared helpers of these tests
namespace stations = domain::stations;
namespace shoptest = shop::shoptest;

// Held in a function-local static, so the returned reference stays valid for the whole run. The
// path ends in the same 7 that DashboardOrder sets as pharmacy_id.
const std::string& OrdersView() {
  static const std::string path = "/api/v1/views/orders/orders/7";
  return path;
}

// The dashboard's copy of an office order: its value and payment attribute.
shop::Order DashboardOrder(std::string_view number, double value, std::string attribute) {
  shop::Order o = ShopOrder(number, "confirmed");
  o.pharmacy_id = 7;
  o.value = shop::Num::Of(value);
  o.payment_attribute = std::move(attribute);
  return o;
}

// The shop's row without the values only the dashboard shows.
orders::OfficeRow Bare(std::string_view number) {
  orders::OfficeRow row = Row(number, orders::kStatusConfirmed);
  row.value = 0;
  row.value_known = false;
  row.payment_attribute = "";
  return row;
}

// A dashboard held in memory.
class FakeDisplay final : public OfficeDisplaySnapshot, public OfficeDisplayRowsReader {
 public:
  errs::Result<void> InvalidateOffice(const ctx::Context&, const tenant::ID&) override {
    ++invalidations;
    return {};
  }
  errs::Result<std::vector<orders::OfficeRow>> OfficeSnapshotRows(const ctx::Context&,
                                                                  const tenant::ID&,
                                                                  clock::Instant) override {
    // Counted apart from display_reads, so a test can tell which of the two views was asked.
    ++snapshot_reads;
    return rows;
  }
  errs::Result<std::vector<orders::OfficeRow>> OfficeDisplaySnapshotRows(const ctx::Context&,
                                                                         const tenant::ID&,
                                                                         clock::Instant) override {
    ++display_reads;
    return display;
  }
  std::vector<orders::OfficeRow> rows{};
  std::vector<orders::OfficeRow> display{};
  int invalidations = 0;
  int snapshot_reads = 0;
  int display_reads = 0;
};

// Wires a fake primary reader to a dashboard that goes through the shop's interim transport and a
// session on the in-memory platform. The clock lambdas capture this and read now_, which is
// declared before platform_ and dashboard_ and so outlives them.
class EnrichedOfficeTest : public ::testing::Test {
 protected:
  EnrichedOfficeTest() {
    shoptest::PlatformOptions o;
    o.pharmacy = Nord();
    o.clock = [this] { return now_; };
    o.state.orders = {DashboardOrder("A-1", 99.5, "Rechnung"), DashboardOrder("A-2", 10, "paypal"),
                      DashboardOrder("A-3", 12, "klarna")};
    platform_ = std::make_unique<shoptest::Platform>(std::move(o));
    auto interim = shop::NewInterim(shop::InterimOptions{
        .owner = Nord(),
        .session =
            std::make_shared<shoptest::DashboardSession>(shoptest::DashboardOptionsFor(*platform_)),
        .now = [this] { return now_; },
        .dry_run = false,
        .rehearsing = {},
        .history = {},
        .zone = clock::UTC()});
    // EXPECT rather than ASSERT, because the fatal assertions return from the function and cannot
    // be used in a constructor.
    EXPECT_TRUE(interim) << interim.error().Message();
    dashboard_ = std::make_shared<OfficeDisplayOf<shop::Interim>>(*interim);
    primary_ = std::make_shared<FakeOffice>();
  }

  // Always puts the fixture's primary in place, but supplies the dashboard only when the test
  // brought no supplement. A test with its own supplement therefore also decides whether
  // supplement_rows is named, and the two are never mixed.
  EnrichedOffice Office(EnrichedOfficeOptions options = {}) {
    options.primary = primary_;
    options.primary_snapshot = primary_.get();
    if (!options.supplement) {
      options.supplement = dashboard_;
      options.supplement_rows = dashboard_.get();
    }
    return EnrichedOffice(std::move(options));
  }
  std::size_t DashboardReads() const { return platform_->RequestsTo(OrdersView()).size(); }

  const ctx::Context ctx_ = ctx::Background();
  clock::Instant now_ = At("2024-05-10T08:00:00Z");
  std::unique_ptr<shoptest::Platform> platform_;
  std::shared_ptr<OfficeDisplayOf<shop::Interim>> dashboard_;
  std::shared_ptr<FakeOffice> primary_;
};

// Takes four cases through one join: A-1 lacks both values, A-2 has a blank attribute, A-3 is
// complete with a value of 5 against the dashboard's 12, and B-9 has no dashboard order. The
// incomplete rows are what trigger the dashboard read; A-3 merely goes along.
TEST_F(EnrichedOfficeTest, CompletesMissingValuesFromTheDashboard) {
  orders::OfficeRow spaces = Row("A-2", orders::kStatusConfirmed);
  spaces.payment_attribute = "  ";
  orders::OfficeRow known = Row("A-3", orders::kStatusConfirmed);
  known.value = 5;
  primary_->rows = {Bare("A-1"), spaces, known, Bare("B-9")};
  auto read = Office().OfficeSnapshotWithDisplay(ctx_, Nord(), now_);
  ASSERT_TRUE(read) << read.error().Message();
  ASSERT_EQ(read->rows.size(), 4u);
  EXPECT_TRUE(read->rows[0].value_known);
  EXPECT_EQ(read->rows[0].value, 99.5);
  EXPECT_EQ(read->rows[0].payment_attribute, "Rechnung");
  // Blank counts as missing; a known value stays the row's own.
  EXPECT_EQ(read->rows[1].payment_attribute, "paypal");
  EXPECT_EQ(read->rows[1].value, 42.5);
  EXPECT_EQ(read->rows[2].value, 5);
  EXPECT_FALSE(read->rows[3].value_known);
  // The display rows are the dashboard's own list, so B-9 is absent and A-3 is there although its
  // value was not taken.
  EXPECT_EQ(Numbers(read->display_rows), (std::vector<std::string>{"A-1", "A-2", "A-3"}));
  EXPECT_GT(DashboardReads(), 0u);
}

// kStatusComplete is an order status and has no part in the completeness check, which looks at
// value and attribute. Both rows carry these, so the first read ends before the supplement is
// touched.
TEST_F(EnrichedOfficeTest, CompleteRowsOrAnotherShopModeReadNoDashboard) {
  primary_->rows = {Row("A-1", orders::kStatusConfirmed), Row("A-2", orders::kStatusComplete)};
  auto read = Office().OfficeSnapshotWithDisplay(ctx_, Nord(), now_);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_TRUE(read->display_rows.empty());

  primary_->rows = {Bare("A-1")};
  // The mode is checked before completeness, so even a bare row stays bare for a simulated shop.
  EnrichedOfficeOptions simulated;
  simulated.shop_mode = [](const ctx::Context&, const tenant::ID&) -> errs::Result<shop::Mode> {
    return shop::Mode::kSimulated;
  };
  read = Office(simulated).OfficeSnapshotWithDisplay(ctx_, Nord(), now_);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_FALSE(read->rows[0].value_known);
  // Checked after both reads, so it covers the complete rows as well as the other shop mode.
  EXPECT_EQ(DashboardReads(), 0u);

  // The inbox keeps open rows only.
  primary_->rows = {Row("A-1", orders::kStatusConfirmed), Row("A-2", orders::kStatusComplete)};
  auto inbox = Office().OfficeOrders(ctx_, Nord(), now_, {});
  ASSERT_TRUE(inbox) << inbox.error().Message();
  EXPECT_EQ(Numbers(*inbox), std::vector<std::string>{"A-1"});
}

// Each number fails for its own reason: A-1 is on two display rows, A-2 pairs by number but has a
// different shop id, and A-3 is on two primary rows.
TEST_F(EnrichedOfficeTest, AmbiguousOrForeignDisplayRowsChangeNothing) {
  auto display = std::make_shared<FakeDisplay>();
  orders::OfficeRow twice = Row("A-1");
  orders::OfficeRow elsewhere = Row("A-2");
  elsewhere.shop_id = "id-other";
  display->rows = {twice, twice, elsewhere, Row("A-3")};
  primary_->rows = {Bare("A-1"), Bare("A-2"), Bare("A-3"), Bare("A-3")};
  EnrichedOfficeOptions options;
  // Naming a supplement keeps Office from filling in the fixture's dashboard, so supplement_rows
  // stays null here.
  options.supplement = display;
  auto read = Office(options).OfficeSnapshotWithDisplay(ctx_, Nord(), now_);
  ASSERT_TRUE(read) << read.error().Message();
  for (const orders::OfficeRow& row : read->rows) {
    SCOPED_TRACE(row.number.String());
    EXPECT_FALSE(row.value_known);
    EXPECT_EQ(row.payment_attribute, "");
  }
  EXPECT_EQ(display->invalidations, 1);
  EXPECT_EQ(display->display_reads, 0);

  // With room orders wired the full display view is read even for
  // complete rows, where it is named beside the supplement: unnamed, the
  // supplement's own rows are read however it could show more.
  options.include_rooms = true;
  // A complete row: without include_rooms this read would end before the supplement.
  primary_->rows = {Row("A-1")};
  // Earlier reads have already raised the counter, so the check below compares against this mark.
  const int snapshots = display->snapshot_reads;
  ASSERT_TRUE(Office(options).OfficeSnapshotWithDisplay(ctx_, Nord(), now_));
  EXPECT_EQ(display->display_reads, 0);
  EXPECT_EQ(display->snapshot_reads, snapshots + 1);
  // Points into the object that options.supplement owns, which keeps it alive.
  options.supplement_rows = display.get();
  ASSERT_TRUE(Office(options).OfficeSnapshotWithDisplay(ctx_, Nord(), now_));
  EXPECT_EQ(display->display_reads, 1);
}

// A room reader held in memory.
class FakeRooms final : public stations::RoomOrderReader {
 public:
  // Ignores room and statuses and returns a copy, so values filled in by one call do not leak into
  // the next.
  errs::Result<std::vector<stations::Order>> RoomOrders(
      const ctx::Context&, const tenant::ID&, stations::Room,
      const std::vector<orders::Status>&) override {
    return orders;
  }
  std::vector<stations::Order> orders{};
};

// Leaves the value unknown and the attribute empty, the two gaps that RoomDisplayValues can fill.
stations::Order RoomOrder(std::string number, std::string id) {
  stations::Order o;
  o.number = std::move(number);
  o.id = std::move(id);
  return o;
}

class RoomDisplayValuesTest : public OfficeCacheTest {};

// Runs the chain end to end: the enriched reader serves as the cache's upstream, a reload stores
// its result, and the room view reads it back.
TEST_F(RoomDisplayValuesTest, TheCacheStoresTheEnrichedRowsWithTheirDisplayRows) {
  auto primary = std::make_shared<FakeOffice>();
  primary->rows = {Bare("A-1")};
  auto display = std::make_shared<FakeDisplay>();
  orders::OfficeRow shown = Row("A-1");
  shown.payment_attribute = "Rechnung";
  display->rows = {shown, Row("D-2")};
  // With neither shop_mode nor supplement_rows set, the bare A-1 leads to the supplement's
  // ordinary snapshot read.
  auto enriched = std::make_shared<EnrichedOffice>(EnrichedOfficeOptions{
      .primary = primary, .primary_snapshot = primary.get(), .supplement = display});
  options_.upstream_snapshot = enriched.get();
  options_.upstream_display = enriched.get();
  // Moved last, since enriched is null afterwards and the two raw pointers above are taken from
  // it.
  options_.upstream = std::move(enriched);
  Build();
  Reload();
  std::optional<StoredOfficeSnapshot> stored = Stored();
  // D-2 is known to the display alone, so it does not become an office row; it is kept among the
  // display rows.
  ASSERT_EQ(stored->rows.size(), 1u);
  EXPECT_EQ(stored->rows[0].payment_attribute, "Rechnung");
  EXPECT_TRUE(stored->rows[0].value_known);
  ASSERT_EQ(stored->display_rows.size(), 2u);
  EXPECT_EQ(stored->display_rows[1].order_number, "D-2");
  auto rooms = cache_->RoomDisplayRows(ctx_, Nord());
  ASSERT_TRUE(rooms) << rooms.error().Message();
  // A-1 is in both stored lists but comes back once, followed by D-2.
  EXPECT_EQ(Numbers(*rooms), (std::vector<std::string>{"A-1", "D-2"}));
}

// The same five orders are read against a cold cache, a planted snapshot and a snapshot that
// cannot be read. Their ids and attributes are chosen so that each order meets a different
// matching rule.
TEST_F(RoomDisplayValuesTest, RoomOrdersTakeTheCachedValuesOfTheirRow) {
  auto rooms = std::make_shared<FakeRooms>();
  stations::Order spaces = RoomOrder("A-4", "id-A-4");
  spaces.payment_attribute = "  ";
  rooms->orders = {RoomOrder("A-1", ""), RoomOrder("A-2", "id-other"), RoomOrder("A-3", "id-A-3"),
                   spaces, RoomOrder("A-5", "id-A-5")};
  RoomDisplayValues values(rooms, cache_);
  // Nothing is stored yet, so the call succeeds and returns the orders without cached values.
  auto cold = values.RoomOrders(ctx_, Nord(), stations::Room{}, {});
  ASSERT_TRUE(cold) << cold.error().Message();
  EXPECT_FALSE(cold->at(0).value_known);

  StoredOfficeSnapshot planted;
  planted.fetched_at = now_;
  orders::OfficeRow unnamed = Row("A-1");
  unnamed.shop_id = "id-whatever";
  orders::OfficeRow idless = Row("A-3");
  idless.shop_id = "";
  planted.rows = {StoredRowOf(unnamed), StoredRowOf(Row("A-2")), StoredRowOf(idless),
                  StoredRowOf(Row("A-4"))};
  // A-5 is planted among the display rows alone, to show that RoomDisplayRows draws on both lists.
  planted.display_rows = {StoredRowOf(Row("A-5"))};
  PutSnapshot(planted);
  auto warm = values.RoomOrders(ctx_, Nord(), stations::Room{}, {});
  ASSERT_TRUE(warm) << warm.error().Message();
  // An order without shop id takes its number's values whatever the row's
  // shop id; another id, or a row without one, keeps the order as it is.
  EXPECT_TRUE(warm->at(0).value_known);
  EXPECT_EQ(warm->at(0).payment_attribute, "paypal");
  EXPECT_FALSE(warm->at(1).value_known);
  EXPECT_FALSE(warm->at(2).value_known);
  // A room order's attribute of spaces is not missing.
  EXPECT_TRUE(warm->at(3).value_known);
  EXPECT_EQ(warm->at(3).payment_attribute, "  ");
  // Display rows missing from the rows count too.
  EXPECT_EQ(warm->at(4).value, 42.5);

  // One row with this status fails the whole read, although the other rows are unchanged. The
  // error is not the cold-cache code, so RoomOrders passes it on instead of returning the plain
  // orders.
  planted.rows[0].status = "shipped";
  PutSnapshot(planted);
  EXPECT_EQ(CodeOf(values.RoomOrders(ctx_, Nord(), stations::Room{}, {})), "internal.error");
}

}  // namespace
}  // namespace kalvento::integrations::office
