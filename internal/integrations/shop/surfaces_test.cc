/*
 * Checks how the adapters join an order source, its optional parts, an office and a catalogue into
 * the surfaces the application uses. The plain tests build them with NewAdapters over a fake
 * source or the simulator. The fixture tests open them through shop::Open against a test platform
 * and then look at the platform's request log and the partner's caches. Much of the checking
 * concerns test mode, where reads and cache operations must still work while no status write
 * leaves the process. The caches start cold, so a test that needs held orders has to open the
 * surfaces first and seed them afterwards.
 */
#include "internal/integrations/shop/surfaces.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/orders/change_status.h"
#include "internal/integrations/shop/adapters_test_support.h"
#include "internal/integrations/shop/modes.h"
#include "internal/integrations/shop/partner_test_support.h"
#include "internal/integrations/shop/shoptest/catalog_store.h"
#include "internal/integrations/shop/simulator.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shop {
namespace surfacestest {

namespace orders = domain::orders;
namespace inventory = domain::inventory;
using adaptertest::FakeSource;
using adaptertest::Numbered;

// Wrappers and simulators in the plain tests are built for this tenant; a second one,
// "apotheke-2", appears only to show that a foreign tenant is refused.
const tenant::ID kPharmacy = tenant::Parse("apotheke-1").value();
// A fixed instant, 20000 days after the clock's zero, so that a recorded fetch time can be
// compared for equality instead of within a tolerance.
const clock::Instant kNow = clock::Instant(std::chrono::hours(24 * 20000));
clock::NowFunc Now() {
  return [] { return kNow; };
}

TEST(NewAdaptersTest, NeedsAnOrderSourceAndAClock) {
  // The first call supplies only a clock and the second only an order source, so each message can
  // come from just one missing dependency.
  auto no_orders = NewAdapters({.now = Now()});
  ASSERT_FALSE(no_orders);
  EXPECT_EQ(no_orders.error().Message(), "shop: the pharmacy surfaces need an order source");
  auto no_clock = NewAdapters({.orders = std::make_shared<FakeSource>()});
  ASSERT_FALSE(no_clock);
  EXPECT_EQ(no_clock.error().Message(), "shop: the pharmacy surfaces need a clock");

  // Pairs of the lifetime given and the cache window wanted: zero and negative lifetimes both fall
  // back to 90 seconds, while a positive one such as 30 seconds is kept.
  for (auto [given, want] : std::vector<std::pair<std::chrono::nanoseconds, std::chrono::seconds>>{
           {std::chrono::seconds(0), std::chrono::seconds(90)},
           {std::chrono::seconds(-1), std::chrono::seconds(90)},
           {std::chrono::seconds(30), std::chrono::seconds(30)}}) {
    auto made = NewAdapters(
        {.orders = std::make_shared<FakeSource>(), .now = Now(), .catalogue_lifetime = given});
    ASSERT_TRUE(made);
    EXPECT_EQ((*made)->catalogue_cache().Window(), want);
  }
}

// A source that also caches: it counts the cache operations passed to it.
class CachingSource final : public FakeSource,
                            public orders::OrderInvalidator,
                            public CachedReadRefresher {
 public:
  errs::Result<void> InvalidateOrders(const ctx::Context&, const tenant::ID&) override {
    ++invalidations;
    return {};
  }
  errs::Result<void> RefreshCachedReads(const ctx::Context&, const tenant::ID&) override {
    // Counted before the error is looked at, so a refresh that is told to fail still shows up as
    // one refresh.
    ++refreshes;
    if (refresh_error) return errs::Fail(refresh_error);
    return {};
  }
  int invalidations = 0;
  int refreshes = 0;
  // Left empty, refreshes succeed. Tests set it through the shared pointer, even after the
  // adapters are built, and later compare the returned error with it.
  errs::Error refresh_error;
};

TEST(TestModeSourceTest, AcknowledgesSettableWritesWithoutSendingThem) {
  const ctx::Context c = ctx::Background();
  auto src = std::make_shared<FakeSource>();
  src->orders["A-1"] = Numbered("A-1", "confirmed");
  TestModeSource wrapper(kPharmacy, src);

  // Two things are needed together: the outcome must claim an update and mark it simulated, and
  // the source must have recorded no write. The order therefore still reads "confirmed" through
  // the wrapper.
  auto done = wrapper.SetStatus(c, kPharmacy, "A-1", {.to = orders::kStatusComplete});
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, (StatusOutcome{.updated = true, .simulated = true}));
  EXPECT_TRUE(src->writes.empty());
  EXPECT_EQ(wrapper.Order(c, kPharmacy, "A-1")->status, "confirmed");

  // Test mode does not acknowledge just any target. A status that may not be set is refused with
  // both the specific code and the general kErrWriteRefused, so callers can test for either one.
  for (orders::Status to : {orders::kStatusConfirmed, orders::kStatusCanceled}) {
    auto refused = wrapper.SetStatus(c, kPharmacy, "A-1", {.to = to});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(apperr::HasCode(refused.error(), "order.status_not_settable"));
    EXPECT_TRUE(errs::Is(refused.error(), orders::kErrWriteRefused));
  }
  // The target status here is the one accepted above, so the refusal can only come from the
  // tenant.
  const tenant::ID other = tenant::Parse("apotheke-2").value();
  EXPECT_TRUE(
      apperr::HasCode(wrapper.SetStatus(c, other, "A-1", {.to = orders::kStatusComplete}).error(),
                      "tenant.unknown"));
}

TEST(TestModeSourceTest, TestModeKeepsTheReadsAndCacheOperationsOfTheParts) {
  const ctx::Context c = ctx::Background();
  // A source without parts offers none, in test mode or not.
  auto bare = std::make_shared<FakeSource>();
  // The wrapper is passed without parts, so the adapters have no invalidator and no local details
  // to offer, and a refresh with nothing to do succeeds.
  auto plain =
      NewAdapters({.orders = std::make_shared<TestModeSource>(kPharmacy, bare), .now = Now()});
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)->Invalidator(), nullptr);
  EXPECT_EQ((*plain)->LocalOrderDetails(), nullptr);
  EXPECT_TRUE((*plain)->Refresh(c, kPharmacy));

  // The cache operations of a caching source reach it in test mode.
  auto caching = std::make_shared<CachingSource>();
  OrderSourceParts parts = TestModeParts(PartsOf(caching));
  EXPECT_EQ(parts.invalidator, caching);
  EXPECT_EQ(parts.refresher, caching);
  auto wrapped = NewAdapters({.orders = std::make_shared<TestModeSource>(kPharmacy, caching),
                              .parts = parts,
                              .now = Now()});
  ASSERT_TRUE(wrapped);
  EXPECT_TRUE((*wrapped)->Invalidator()->InvalidateOrders(c, kPharmacy));
  // Set only now, after the invalidation has been checked. The error has to come back from Refresh
  // still recognisable by errs::Is, not merely as some failure.
  caching->refresh_error = apperr::New("partner.unreachable");
  auto refreshed = (*wrapped)->Refresh(c, kPharmacy);
  ASSERT_FALSE(refreshed);
  EXPECT_TRUE(errs::Is(refreshed.error(), caching->refresh_error));
  EXPECT_EQ(caching->invalidations, 1);
  EXPECT_EQ(caching->refreshes, 1);

  // The simulator's held orders stay readable in test mode; nothing that
  // changes orders at the platform does.
  std::shared_ptr<Simulator> sim =
      std::move(*NewSimulator(kPharmacy, {.orders = {Numbered("A-1", "new")}}, Now()));
  // The simulator keeps its order reads under test mode, but canceller, mutations, status
  // mutations and order observations must be dropped. Had one of them stayed, a caller could
  // change orders through it without passing the wrapper's SetStatus.
  OrderSourceParts sim_parts = TestModeParts(PartsOf(sim));
  ASSERT_NE(sim_parts.local_details, nullptr);
  EXPECT_EQ(sim_parts.local_details->LocalOrder(c, kPharmacy, "A-1")->number, "A-1");
  ASSERT_NE(sim_parts.snapshots, nullptr);
  EXPECT_EQ(sim_parts.snapshots->OrderSnapshots(c, kPharmacy)->size(), 1u);
  EXPECT_EQ(sim_parts.canceller, nullptr);
  EXPECT_EQ(sim_parts.mutations, nullptr);
  EXPECT_EQ(sim_parts.status_mutations, nullptr);
  EXPECT_EQ(sim_parts.order_observations, nullptr);
}

// One order, one flower and one lot with known remaining grams. The lot is filed under "p1", which
// has to match the product's id for the batches surface to find it.
State SmallState() {
  State s;
  s.orders = {Numbered("A-1", "new")};
  s.products = {
      {.id = "p1", .name = "Blüte A", .slug = "bluete-a", .kind = inventory::Kind::kFlower}};
  s.lots["p1"] = {{.charge = "L1", .remaining = inventory::Grams(1000), .remaining_known = true}};
  return s;
}

TEST(SimulatedSurfacesTest, OfferWhatTheSimulatorHas) {
  const ctx::Context c = ctx::Background();
  auto made = NewSimulator(kPharmacy, SmallState(), Now());
  std::shared_ptr<Simulator> sim = std::move(*made);
  // One simulator object fills the order, range, catalogue, lot and write slots, so the pointer
  // comparisons below show which surfaces hand it out directly.
  auto adapters = NewAdapters({.orders = sim,
                               .parts = PartsOf(sim),
                               .range = sim,
                               .catalogue = sim,
                               .lots = sim,
                               .writes = sim,
                               .now = Now()});
  ASSERT_TRUE(adapters);
  const Adapters& a = **adapters;
  EXPECT_EQ(a.Postage(), nullptr);
  EXPECT_EQ(a.Invalidator(), nullptr);
  EXPECT_EQ(a.Canceller(), nullptr);
  // No office was given, so the adapters have to supply one themselves, and it is a RoomAdapter.
  EXPECT_NE(std::dynamic_pointer_cast<RoomAdapter>(a.Office()), nullptr);
  EXPECT_EQ(a.Range(), sim);
  EXPECT_EQ(a.LocalOrderDetails(), sim);
  ASSERT_NE(a.Batches(), nullptr);
  EXPECT_TRUE(a.Writes()->Enabled());

  // Refresh here is the catalogue's alone.
  EXPECT_TRUE(apperr::HasCode(a.Catalogue()->Snapshot(c, kPharmacy).error(), "data.snapshot_cold"));
  ASSERT_TRUE(a.Refresh(c, kPharmacy));
  ASSERT_TRUE(a.Catalogue()->Snapshot(c, kPharmacy));
  auto batches = a.Batches()->Batches(c, kPharmacy, {});
  ASSERT_TRUE(batches);
  EXPECT_EQ(batches->size(), 1u);
  // The search text is lower case while the order is "A-1", so finding one order shows that the
  // lookup ignores case.
  auto lookup = a.Lookup()->LookupOrders(c, kPharmacy, "a-1");
  ASSERT_TRUE(lookup);
  EXPECT_EQ(lookup->orders.size(), 1u);
  EXPECT_TRUE(a.Reservations()->ReservedGrams(c, kPharmacy));
  EXPECT_EQ(a.Weighing()
                ->Order(c, kPharmacy, *domain::weighing::ParseOrderNumber("A-1"))
                ->number.String(),
            "A-1");

  // Without a mutation coordinator the status write runs directly.
  int ran = 0;
  // The callback stands in for the real write. Its result must come back unchanged, and the
  // counter shows that it ran exactly once.
  auto kept = a.MutateOrderStatus(
      c, kPharmacy, *orders::ParseOrderNumber("A-1"), orders::kStatusNew, orders::kStatusInProcess,
      [&](const ctx::Context&) -> errs::Result<orders::StatusResult> {
        ++ran;
        return orders::StatusResult{.updated = true, .status = orders::kStatusInProcess};
      });
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->updated);
  EXPECT_EQ(ran, 1);
}

TEST(SurfacesTest, RefreshKeepsBothFailuresOrderFirst) {
  const ctx::Context c = ctx::Background();
  auto orders_src = std::make_shared<CachingSource>();
  orders_src->refresh_error = errs::New("orders failed");
  // A simulator without products makes the catalogue refresh fail too, which gives the test a
  // second error next to the one from the orders.
  auto empty = NewSimulator(kPharmacy, State{}, Now());
  auto adapters = NewAdapters({.orders = orders_src,
                               .parts = PartsOf(orders_src),
                               .catalogue = std::shared_ptr<Simulator>(std::move(*empty)),
                               .now = Now()});
  ASSERT_TRUE(adapters);
  auto refreshed = (*adapters)->Refresh(c, kPharmacy);
  ASSERT_FALSE(refreshed);
  EXPECT_TRUE(errs::Is(refreshed.error(), orders_src->refresh_error));
  EXPECT_TRUE(apperr::HasCode(refreshed.error(), "inventory.catalog_unavailable"));
  // The joined message puts the order failure on the first line. The catalogue's code is present
  // as well, so the first failure did not stop the second refresh from being tried.
  EXPECT_TRUE(refreshed.error().Message().starts_with("orders failed\n"));
  EXPECT_EQ(orders_src->refreshes, 1);
  EXPECT_EQ((*adapters)->Catalogue() == nullptr, false);
  EXPECT_EQ((*adapters)->Batches(), nullptr);
}

// An office that can also read its whole list at once; its rows say which
// read answered.
class WholeListOffice final : public orders::OfficeReader, public orders::OfficeSnapshotReader {
 public:
  errs::Result<std::vector<orders::OfficeRow>> OfficeOrders(
      const ctx::Context&, const tenant::ID&, clock::Instant,
      const orders::OfficeFilter& filter) override {
    // Recorded so that a test can tell both whether the inbox was read at all and which filter it
    // was asked with.
    filters.push_back(filter);
    return RowsOf("inbox");
  }
  errs::Result<std::vector<orders::OfficeRow>> OfficeSnapshotRows(const ctx::Context&,
                                                                  const tenant::ID&,
                                                                  clock::Instant) override {
    return RowsOf("whole");
  }
  // The city field serves as a label: "inbox" or "whole" travels through the adapters and names
  // the method that produced the row.
  static std::vector<orders::OfficeRow> RowsOf(std::string city) {
    orders::OfficeRow row;
    row.city = std::move(city);
    return {row};
  }
  std::vector<orders::OfficeFilter> filters;
};

TEST(SurfacesTest, TheWholeOfficeIsReadThroughTheNamedReaderOnly) {
  const ctx::Context c = ctx::Background();
  auto office = std::make_shared<WholeListOffice>();
  // The same object goes into both slots. With office_snapshot named, the whole read has to answer
  // and the inbox must not be touched, hence the empty filter log.
  auto named = NewAdapters({.office = office,
                            .office_snapshot = office,
                            .orders = std::make_shared<FakeSource>(),
                            .now = Now()});
  ASSERT_TRUE(named);
  auto whole = (*named)->OfficeSnapshotRows(c, kPharmacy, kNow);
  ASSERT_TRUE(whole) << whole.error().Message();
  ASSERT_EQ(whole->size(), 1u);
  EXPECT_EQ((*whole)[0].city, "whole");
  EXPECT_TRUE(office->filters.empty());

  // The same office unnamed: its inbox is read, without a filter.
  auto unnamed =
      NewAdapters({.office = office, .orders = std::make_shared<FakeSource>(), .now = Now()});
  ASSERT_TRUE(unnamed);
  auto inbox = (*unnamed)->OfficeSnapshotRows(c, kPharmacy, kNow);
  ASSERT_TRUE(inbox) << inbox.error().Message();
  ASSERT_EQ(inbox->size(), 1u);
  EXPECT_EQ((*inbox)[0].city, "inbox");
  ASSERT_EQ(office->filters.size(), 1u);
  // An unknown status together with an empty query is what "without a filter" means here; either
  // one being set would narrow the inbox and make the list incomplete.
  EXPECT_FALSE(office->filters[0].status.IsKnown());
  EXPECT_TRUE(office->filters[0].query.empty());
}

// A platform with a small shop and the surfaces opened for it in the
// partner-api mode.
class PartnerSurfacesTest : public partnertest::OrdersPlatformTest {
 protected:
  // Opens the platform with A-100 confirmed and A-101 in process, builds the surfaces from a
  // Config as the application would, and then recovers the concrete partner parts from them. It
  // returns void because the ASSERT macros can only be used in such functions.
  void OpenSurfaces(bool test_mode) {
    Open({partnertest::PlatformOrder("A-100", "confirmed"),
          partnertest::PlatformOrder("A-101", "inprocess")});
    const PartnerOptions po = platform_->ClientOptions();
    Config config{.base_url = po.base_url,
                  .api_key = po.api_key,
                  .http = po.http,
                  .order_snapshot_store = store_,
                  .test_mode = test_mode};
    Opened opened = shop::Open(owner_, clock_.Func(), config);
    ASSERT_FALSE(opened.err) << opened.err.Message();
    ASSERT_EQ(opened.mode, Mode::kPartnerAPI);
    adapters_ = opened.adapters;
    std::shared_ptr<OrderSource> orders_src = adapters_->Source()->source();
    // In test mode the source is hidden behind the wrapper. Without unwrapping it here, the cast
    // to PartnerOrderSource below would give null and the fixture would fail.
    if (auto wrapper = std::dynamic_pointer_cast<TestModeSource>(orders_src)) {
      orders_src = wrapper->wrapped();
    }
    // The parts the partner mode built, as the surfaces hand them out.
    partner_ = PartnerParts{
        .client = std::dynamic_pointer_cast<PartnerClient>(adapters_->Postage()),
        .cache = std::dynamic_pointer_cast<OrderCache>(adapters_->Invalidator()),
        .orders = std::dynamic_pointer_cast<PartnerOrderSource>(orders_src),
        .refresh = std::dynamic_pointer_cast<PartnerRefresh>(adapters_->parts().refresher),
        .office = std::dynamic_pointer_cast<PartnerOffice>(adapters_->Office())};
    ASSERT_NE(partner_.client, nullptr);
    ASSERT_NE(partner_.cache, nullptr);
    ASSERT_NE(partner_.orders, nullptr);
    ASSERT_NE(partner_.refresh, nullptr);
    ASSERT_NE(partner_.office, nullptr);
  }

  // Stores the platform's orders as the partner's caches; the status in
  // `skip` stays cold.
  void Seed(orders::Status skip = orders::kStatusNone) {
    // These must describe the same orders as OpenSurfaces puts on the platform, otherwise a test
    // would compare caches with a platform that never agreed with them.
    std::vector<Order> held = {partnertest::PlatformOrder("A-100", "confirmed"),
                               partnertest::PlatformOrder("A-101", "inprocess")};
    OrderListings lists = ListingsOf(held);
    // Indexing creates an empty list for a status that has no orders. An empty list counts as
    // held, whereas a missing one is cold, so the erase that follows is what makes a status cold;
    // with the default kStatusNone nothing is taken away.
    for (orders::Status status : orders::AllStatuses()) lists[status.code()];
    lists.erase(skip.code());
    OrderDetailSnapshot details;
    details.orders = held;
    details.reservation_numbers = std::vector<std::string>{"A-100", "A-101"};
    details.fetched_at = clock_.Now();
    details.reservations_complete = true;
    auto stored = partner_.cache->StoreOrderCaches(
        c_, owner_, partner_.cache->lists().GenerationOf(owner_),
        partner_.cache->details().GenerationOf(owner_), lists, details);
    ASSERT_TRUE(stored) << stored.error().Message();
    // Drops what was logged while opening and seeding, so that Patches counts only the requests
    // the test itself causes.
    platform_->ClearRequests();
  }

  int Patches() const {
    int n = 0;
    for (const shoptest::Logged& r : platform_->Requests()) n += r.method == "PATCH";
    return n;
  }

  // Null until OpenSurfaces has run, so a test has to call that before anything else in the
  // fixture.
  std::shared_ptr<Adapters> adapters_;
};

TEST_F(PartnerSurfacesTest, OfferThePartnerClientAndNoStockSurfaces) {
  OpenSurfaces(false);
  const Adapters& a = *adapters_;
  EXPECT_EQ(a.Batches(), nullptr);
  EXPECT_EQ(a.Range(), nullptr);
  // The canceller and the postage surface are one and the same partner client, while the
  // invalidator is the order cache. Outside test mode they are handed out without a wrapper.
  EXPECT_EQ(a.Canceller(), partner_.client);
  EXPECT_EQ(a.Invalidator(), partner_.cache);
  EXPECT_EQ(a.Postage(), partner_.client);
  ASSERT_NE(a.Catalogue(), nullptr);
  // Product, availability and price are all filled in, and the expected code says the write is
  // unsupported rather than that the input is bad.
  inventory::AvailabilityChange change;
  change.product_id = "p1";
  change.availability = inventory::Availability::kAvailable;
  change.price_per_gram = inventory::PricePerGram(100);
  EXPECT_TRUE(apperr::HasCode(a.Writes()->SetAvailability(c_, owner_, change).error(),
                              "inventory.write_unsupported"));
}

// The partner mode names its office as the whole-list reader, so an office
// cache reading the whole office through the surfaces proves the reservation
// set, in test mode too.
TEST_F(PartnerSurfacesTest, TheWholeOfficeReadProvesTheReservations) {
  for (bool test_mode : {false, true}) {
    SCOPED_TRACE(test_mode ? "test mode" : "live");
    OpenSurfaces(test_mode);
    // Seed is not called, so the reservation set found in the cache afterwards must come from this
    // read. The loader goes back through the adapters' own OfficeSnapshotRows, as an office cache
    // would.
    OfficeRefreshResult got =
        adapters_->RefreshCompleteOfficeOrders(c_, owner_, [&](const ctx::Context& fc) {
          return adapters_->OfficeSnapshotRows(fc, owner_, clock_.Now());
        });
    ASSERT_FALSE(got.err) << got.err.Message();
    EXPECT_EQ(got.rows.size(), 2u);
    auto held = partner_.cache->details().Load(c_, owner_);
    // Two conditions in one: the load itself succeeded, and it found a held value.
    ASSERT_TRUE(held && *held);
    EXPECT_TRUE((*held)->reservations_complete);
  }
}

TEST_F(PartnerSurfacesTest, ChangeStatusMovesTheOrderAtThePlatformAndInTheCaches) {
  OpenSurfaces(false);
  Seed();
  auto source = adapters_->Source();
  // The same object is passed twice, once as the source and once as a raw pointer. The local
  // `source` keeps it alive until the call returns.
  auto changed =
      orders::ChangeStatus(c_, owner_, *source, source.get(), *orders::ParseOrderNumber("A-100"),
                           orders::kStatusInProcess, {});
  ASSERT_TRUE(changed) << changed.error().Message();
  EXPECT_TRUE(changed->updated);
  EXPECT_EQ(changed->status, orders::kStatusInProcess);
  // Exactly one PATCH: none would mean the write never left, and two would mean it was sent again.
  EXPECT_EQ(Patches(), 1);

  auto at_platform = platform_->simulator().Order(c_, owner_, "A-100");
  ASSERT_TRUE(at_platform);
  EXPECT_EQ(at_platform->status, "inprocess");
  auto listed = partner_.cache->lists().Read(c_, owner_, orders::kStatusInProcess);
  ASSERT_TRUE(listed && *listed);
  bool in_list = false;
  // The row has to appear in the list of its new status and no longer be marked pending, so a list
  // that merely notes a move in progress does not pass.
  for (const Order& row : **listed) in_list |= row.number == "A-100" && !row.status_pending;
  EXPECT_TRUE(in_list);
  auto held = adapters_->LocalOrderDetails()->LocalOrder(c_, owner_, "A-100");
  ASSERT_TRUE(held) << held.error().Message();
  EXPECT_EQ(held->status, "inprocess");
}

TEST_F(PartnerSurfacesTest, TestModeWritesNothingButStillReachesThePartner) {
  OpenSurfaces(true);
  Seed();
  const Adapters& a = *adapters_;
  EXPECT_EQ(a.Canceller(), nullptr);
  ASSERT_NE(a.Invalidator(), nullptr);
  EXPECT_EQ(a.Postage(), partner_.client);

  // The write is tried at both levels, on the wrapped source and through the domain-level adapter.
  // Both report an update, and the request log and the platform's own copy then show that neither
  // sent anything.
  auto written =
      a.Source()->source()->SetStatus(c_, owner_, "A-100", {.to = orders::kStatusComplete});
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, (StatusOutcome{.updated = true, .simulated = true}));
  auto domain_write = a.Source()->SetStatus(c_, owner_, *orders::ParseOrderNumber("A-100"),
                                            orders::kStatusComplete, {});
  ASSERT_TRUE(domain_write);
  EXPECT_TRUE(domain_write->updated);
  EXPECT_EQ(Patches(), 0);
  EXPECT_EQ(platform_->simulator().Order(c_, owner_, "A-100")->status, "confirmed");

  // The invalidation goes through the wrapper to the partner's caches.
  ASSERT_TRUE(a.Invalidator()->InvalidateOrders(c_, owner_));
  EXPECT_TRUE(
      partnertest::HasCode(partner_.cache->LocalOrder(c_, owner_, "A-100"), "data.snapshot_cold"));

  // In test mode mutations run directly, keeping the caches.
  Seed();
  bool ran = false;
  ASSERT_TRUE(a.MutateOrders(c_, owner_, [&](const ctx::Context&) -> errs::Result<void> {
    ran = true;
    return {};
  }));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(partner_.cache->LocalOrder(c_, owner_, "A-100"));
}

TEST_F(PartnerSurfacesTest, MutationsGoThroughThePartnerGate) {
  OpenSurfaces(false);
  Seed();
  // The work does nothing, so the cold cache afterwards is caused by the gate alone. In test mode
  // the same call leaves the caches in place.
  ASSERT_TRUE(adapters_->MutateOrders(
      c_, owner_, [](const ctx::Context&) -> errs::Result<void> { return {}; }));
  // The partner drops its caches before it runs the work.
  EXPECT_TRUE(
      partnertest::HasCode(partner_.cache->LocalOrder(c_, owner_, "A-100"), "data.snapshot_cold"));
}

TEST_F(PartnerSurfacesTest, FreshnessReportsOrdersOnlyWhenEveryListIsHeld) {
  for (bool test_mode : {false, true}) {
    SCOPED_TRACE(test_mode);
    OpenSurfaces(test_mode);
    FreshnessInputs cold = adapters_->Freshness(c_, owner_);
    EXPECT_FALSE(cold.err);
    // The parts are read by index below, so their number and order matter: orders first with a 120
    // second window, then inventory with 90 seconds.
    ASSERT_EQ(cold.parts.size(), 2u);
    EXPECT_EQ(cold.parts[0].name, "orders");
    EXPECT_EQ(cold.parts[0].input.cache_window, std::chrono::seconds(120));
    EXPECT_TRUE(cold.parts[0].input.fetched_at.empty());
    EXPECT_EQ(cold.parts[1].name, "inventory");
    EXPECT_EQ(cold.parts[1].input.cache_window, std::chrono::seconds(90));
    EXPECT_TRUE(cold.parts[1].input.fetched_at.empty());

    // With one status list missing the orders part reports no fetch time at all, rather than the
    // times of the lists it does hold. A partial answer would make the orders look fresh although
    // one list is cold.
    Seed(orders::kStatusDelivered);
    FreshnessInputs eleven = adapters_->Freshness(c_, owner_);
    EXPECT_FALSE(eleven.err);
    EXPECT_TRUE(eleven.parts[0].input.fetched_at.empty());

    Seed();
    FreshnessInputs warm = adapters_->Freshness(c_, owner_);
    EXPECT_FALSE(warm.err);
    EXPECT_EQ(warm.parts[0].input.fetched_at.size(), 13u);
  }
}

TEST_F(PartnerSurfacesTest, FreshnessKeepsThePartsWhenReadingFails) {
  OpenSurfaces(false);
  // Only this one store operation fails and the others go on working, so the error is known to
  // come from reading the status lists.
  store_->set_hook([](const ctx::Context&, std::string_view op) -> errs::Result<void> {
    if (op == "LoadOrderStatusSnapshot") return errs::Fail(errs::New("store down"));
    return {};
  });
  FreshnessInputs got = adapters_->Freshness(c_, owner_);
  // The error is reported beside the parts and does not replace them, so a caller can still show
  // both entries and their windows.
  EXPECT_TRUE(got.err);
  ASSERT_EQ(got.parts.size(), 2u);
  EXPECT_TRUE(got.parts[0].input.fetched_at.empty());
}

TEST(SimulatedFreshnessTest, TheSimulatorCachesNoOrders) {
  const ctx::Context c = ctx::Background();
  auto made = NewSimulator(kPharmacy, SmallState(), Now());
  std::shared_ptr<Simulator> sim = std::move(*made);
  auto adapters =
      NewAdapters({.orders = sim, .parts = PartsOf(sim), .catalogue = sim, .now = Now()});
  ASSERT_TRUE(adapters);
  // Loads the catalogue, which is why the inventory part below has exactly one fetch time, and
  // that equals kNow because the simulator's clock stands still.
  ASSERT_TRUE((*adapters)->Refresh(c, kPharmacy));
  FreshnessInputs got = (*adapters)->Freshness(c, kPharmacy);
  EXPECT_FALSE(got.err);
  ASSERT_EQ(got.parts.size(), 2u);
  // A zero window together with no fetch times is how a source without an order cache shows up.
  EXPECT_EQ(got.parts[0].input.cache_window, std::chrono::nanoseconds::zero());
  EXPECT_TRUE(got.parts[0].input.fetched_at.empty());
  EXPECT_EQ(got.parts[1].input.fetched_at, std::vector<clock::Instant>{kNow});

  // The limit of 5 is an upper bound: the simulator holds one order, and one is returned.
  auto recent = (*adapters)->Snapshot()->RecentOrders(c, kPharmacy, 5);
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->size(), 1u);
  // Without a catalogue the inventory part is left out altogether, so one part remains instead of
  // a second, empty one.
  auto without_catalogue = NewAdapters({.orders = std::make_shared<FakeSource>(), .now = Now()});
  EXPECT_EQ((*without_catalogue)->Freshness(c, kPharmacy).parts.size(), 1u);
  EXPECT_TRUE(
      apperr::HasCode((*without_catalogue)->Snapshot()->RecentOrders(c, kPharmacy, 5).error(),
                      "partner.unreachable"));
}

}  // namespace surfacestest
}  // namespace kalvento::integrations::shop
