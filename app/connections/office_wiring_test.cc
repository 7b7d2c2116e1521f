/*
 * Runs the wiring against a fake upstream, dashboard and room reader and checks what the record
 * holds afterwards. The first test follows one order from a cold cache through a reload, a shop
 * change and a room view. The others cover the cases where wiring must do nothing and where the
 * set-up interim takes the dashboard's place.
 */
#include "app/connections/office_wiring.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/connections/office_test_support.h"
#include "internal/integrations/dashboardshop/interim.h"
#include "internal/repository/foreigncache/repository.h"

namespace kalvento::app::connections {

namespace foreignsnapshots = ::kalvento::integrations::foreignsnapshots;
namespace {

using namespace officetest;  // NOLINT: the shared helpers of these tests
namespace stations = domain::stations;

// Answers one order for whatever room and statuses are asked, with just its number set. That
// number matches the office row A-1, so display values can be found for it.
class Rooms final : public stations::RoomOrderReader {
 public:
  errs::Result<std::vector<stations::Order>> RoomOrders(
      const ctx::Context&, const tenant::ID&, stations::Room,
      const std::vector<orders::Status>&) override {
    stations::Order o;
    o.number = "A-1";
    return std::vector<stations::Order>{o};
  }
};

// Supplies the row for A-1 that completes the upstream's bare one.
class Dashboard final : public OfficeDisplaySnapshot {
 public:
  errs::Result<void> InvalidateOffice(const ctx::Context&, const tenant::ID&) override {
    return {};
  }
  errs::Result<std::vector<orders::OfficeRow>> OfficeSnapshotRows(const ctx::Context&,
                                                                  const tenant::ID&,
                                                                  clock::Instant) override {
    return std::vector<orders::OfficeRow>{Row("A-1")};
  }
};

class OfficeWiringTest : public OfficeCacheTest {
 protected:
  void SetUp() override {
    OfficeCacheTest::SetUp();
    // The base set-up may skip or fail without stopping this function, and the store it prepares
    // is dereferenced below.
    if (IsSkipped() || HasFatalFailure()) return;
    // One upstream object fills all three roles, as the wiring needs both a reader and an
    // invalidation before it does anything.
    in_.office = upstream_;
    in_.office_snapshot = upstream_.get();
    in_.office_invalidation = upstream_;
    in_.rooms = std::make_shared<Rooms>();
    auto snapshots = foreignsnapshots::NewForeignSnapshotStore(
        std::make_shared<repository::foreigncache::Repository>(
            repository::foreigncache::New(*st_)));
    ASSERT_TRUE(snapshots) << snapshots.error().Message();
    snapshots_ = std::move(*snapshots);
  }
  OfficeWiring Wiring() {
    // The clock reads the fixture's time at each call, so it follows later changes to now_. The
    // snapshot store is shared with the fixture, which lets a test fire the hook that wiring sets.
    return {.store = st_,
            .now = [this] { return now_; },
            .zone = clock::UTC(),
            .dashboard = std::make_shared<Dashboard>(),
            .snapshots = snapshots_,
            .delivery_source = {}};
  }

  Integrations in_;
  std::shared_ptr<foreignsnapshots::ForeignSnapshotStore> snapshots_;
};

TEST_F(OfficeWiringTest, TheCacheStandsInFrontOfTheOfficeAndHearsTheShopsChanges) {
  WirePersistentOfficeCache(in_, Wiring());
  ASSERT_NE(in_.office_cache, nullptr);
  EXPECT_EQ(in_.office.get(), in_.office_cache.get());
  // What the cache offers besides its inbox is named beside it for the
  // inbox and the refresh.
  EXPECT_EQ(in_.office_snapshot, in_.office_cache.get());
  EXPECT_EQ(in_.office_shared, in_.office_cache.get());
  EXPECT_EQ(in_.office_options, in_.office_cache.get());
  // Wiring loads nothing by itself: a read before the first reload fails with the cold-snapshot
  // code.
  EXPECT_EQ(CodeOf(in_.office->OfficeOrders(ctx_, Nord(), now_, {})), "data.snapshot_cold");

  orders::OfficeRow bare = Row("A-1");
  // The value is marked unknown so that a known one further down can only have come from the
  // dashboard's row.
  bare.value_known = false;
  upstream_->rows = {bare};
  // Goes to the cache through the record, and this one call is enough for the next read to
  // succeed.
  ASSERT_TRUE(in_.office_invalidation->InvalidateOffice(ctx_, Nord()));
  auto inbox = in_.office->OfficeOrders(ctx_, Nord(), now_, {});
  ASSERT_TRUE(inbox) << inbox.error().Message();
  ASSERT_EQ(Numbers(*inbox), std::vector<std::string>{"A-1"});
  // Completed from the dashboard's row before it was stored.
  EXPECT_TRUE(inbox->at(0).value_known);

  ASSERT_TRUE(snapshots_->order_changed());
  // Calls the hook directly, in place of the shop. A-2 is not among the upstream's rows and no
  // reload follows, so it can reach the snapshot only through the announced change.
  ASSERT_TRUE(snapshots_->order_changed()(ctx_, Nord(), ShopOrder("A-2", "confirmed")));
  EXPECT_EQ(SnapshotNumbers(), (std::vector<std::string>{"A-1", "A-2"}));

  auto rooms = in_.rooms->RoomOrders(ctx_, Nord(), stations::Room{}, {});
  ASSERT_TRUE(rooms) << rooms.error().Message();
  // The room reader set no value, so this one comes from the cache by way of the wrapper around
  // it.
  EXPECT_TRUE(rooms->at(0).value_known);
}

TEST_F(OfficeWiringTest, ADemonstrationInstallationKeepsTheShopsOffice) {
  in_.demo = true;
  WirePersistentOfficeCache(in_, Wiring());
  EXPECT_EQ(in_.office_cache, nullptr);
  EXPECT_EQ(in_.office.get(), upstream_.get());
  // The hook must stay unset too, or changes would be sent to a cache the record does not hold.
  EXPECT_FALSE(snapshots_->order_changed());
}

// The set-up interim stands in for the dashboard where the record names it;
// the same interim held only as the record's interim is never asked.
TEST_F(OfficeWiringTest, OnlyANamedSetupInterimServesAsTheDashboard) {
  // Both rounds set the record's interim; only the first also sets setup_interim, which is the
  // field the wiring looks at.
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    int loads = 0;
    auto setup = std::make_shared<integrations::dashboardshop::SetupInterim>(
        integrations::dashboardshop::SetupInterimOptions{
            .connection = {
                .native = true,
                .load = [&](const ctx::Context&, const tenant::ID&) -> errs::Result<void> {
                  // The load counts and then fails, so a use of the interim shows both in the
                  // counter and in the outcome of the reload.
                  ++loads;
                  return errs::Fail(errs::New("no dashboard connection"));
                },
                .demo = [](const ctx::Context&) -> errs::Result<bool> { return false; }}});
    // A row the dashboard would complete.
    orders::OfficeRow bare = Row("A-1");
    bare.value_known = false;
    upstream_->rows = {bare};
    Integrations in;
    in.office = upstream_;
    in.office_snapshot = upstream_.get();
    in.office_invalidation = upstream_;
    in.interim = setup;
    if (named) in.setup_interim = setup;
    OfficeWiring wiring = Wiring();
    // A dashboard in the wiring would take precedence and the interim would not be consulted in
    // either round.
    wiring.dashboard = nullptr;
    WirePersistentOfficeCache(in, wiring);
    ASSERT_NE(in.office_cache, nullptr);
    const errs::Result<void> reloaded = in.office_invalidation->InvalidateOffice(ctx_, Nord());
    // Named: loads rises above 0 and the reload fails with the interim's error. Unnamed: loads
    // stays 0 and the reload succeeds on the upstream's row alone.
    EXPECT_EQ(loads > 0, named);
    EXPECT_EQ(!reloaded, named);
  }
}

}  // namespace
}  // namespace kalvento::app::connections
