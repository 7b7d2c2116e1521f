/*
 * Tests the list and detail caches against an in-memory snapshot store, along with the stored
 * form, the validation of detail snapshots and the merging of held detail fields into a list row.
 * The fixture builds both caches on one store, and Persist writes to that store past the caches,
 * so a test decides what a cold cache will find. Call counts of the store show whether an answer
 * came from memory. The races are not left to timing: hooks and promises stop one thread at a
 * known point until the other has finished its step.
 */
#include "internal/integrations/shop/caches.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "internal/integrations/shop/partner_test_support.h"
#include "internal/integrations/shop/shoptest/snapshot_store.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shop {

// How many callers hold the running reload of a status.
struct ListCacheProbe {
  // The key comes from the cache's own FlightKey, so the probe looks at the very flight that
  // Reload uses.
  static long Holders(const ListCache& cache, const tenant::ID& pharmacy,
                      domain::orders::Status status) {
    return singleflight::internal::GroupProbe::Holders(cache.flight_,
                                                       ListCache::FlightKey(pharmacy, status));
  }
};

namespace {

namespace orders = domain::orders;
using shoptest::MemorySnapshotStore;

const tenant::ID kPharmacy = tenant::MustParse("apotheke-nord");
// Shared by all snapshots built here, because the store refuses lists whose read time differs from
// that of the details.
const clock::Instant kReadAt = *clock::ParseRFC3339("2026-02-02T09:00:00Z");

// The one line item gives the tests something to clear in a copy, so that they can see whether the
// held order changed with it.
Order Row(std::string number, orders::Status status) {
  Order o;
  o.number = std::move(number);
  o.status = std::string(status.String());
  o.lines = {{.name = "Blüte A", .amount = Num::Of(10)}};
  return o;
}

OrderStatusSnapshot List(orders::Status status, std::vector<Order> rows) {
  return {.status = status, .orders = std::move(rows), .fetched_at = kReadAt};
}

// For a snapshot that passes validation, each number has to name one of the given orders, and that
// order must not have a status such as delivered.
OrderDetailSnapshot Complete(std::vector<Order> details, std::vector<std::string> numbers) {
  return {.orders = std::move(details),
          .reservation_numbers = std::move(numbers),
          .fetched_at = kReadAt,
          .reservations_complete = true};
}

OrderDetailSnapshot EmptyComplete() { return Complete({}, {}); }

// A hook that holds one operation until the test lets it go.
class Gate {
 public:
  explicit Gate(std::string operation) : operation_(std::move(operation)) {}
  // The hook keeps a pointer to the gate, so the gate must live as long as the store may still
  // call it.
  MemorySnapshotStore::Hook Hook() {
    return [this](const ctx::Context&, std::string_view op) -> errs::Result<void> {
      // Only the first call of the operation stops here. Later ones pass, which they must, since a
      // promise can be set only once and a second set_value would throw.
      if (op == operation_ && !passed_.exchange(true)) {
        entered_.set_value();
        release_.get_future().wait();
      }
      return {};
    };
  }
  // To be called once per gate, as is Release: a promise hands out its future a single time.
  void AwaitEntered() { entered_.get_future().wait(); }
  void Release() { release_.set_value(); }

 private:
  std::string operation_;
  std::atomic<bool> passed_{false};
  std::promise<void> entered_;
  std::promise<void> release_;
};

class CachesTest : public ::testing::Test {
 protected:
  // Declared before the caches, because members are initialised in this order and both caches take
  // the store.
  std::shared_ptr<MemorySnapshotStore> store_ = std::make_shared<MemorySnapshotStore>();
  ListCache lists_{clock::Now, std::chrono::nanoseconds{0}, store_};
  DetailCache details_{store_};
  const ctx::Context c_ = ctx::Background();

  // Leaves the caches and their generations untouched. A failed ASSERT in here ends only this
  // helper; the test itself runs on.
  void Persist(std::vector<OrderStatusSnapshot> lists, OrderDetailSnapshot details) {
    ASSERT_TRUE(store_->ReplaceOrderSnapshots(c_, kPharmacy, lists, details));
  }
};

TEST_F(CachesTest, StoredFormKeepsAbsentApartFromEmpty) {
  // Two forms that must stay distinct: here the queue has an empty list of rows, in the copy below
  // it has no list at all.
  OrderDetailSnapshot incomplete{
      .orders = std::vector<Order>{},
      .reservation_numbers = std::vector<std::string>{},
      .fetched_at = kReadAt,
      .pending = ReservationQueueSnapshot{.orders = std::vector<Order>{}, .fetched_at = kReadAt}};
  OrderDetailSnapshot absent_queue_rows = incomplete;
  absent_queue_rows.pending->orders.reset();
  absent_queue_rows.pending->total_known = true;
  for (const OrderDetailSnapshot& snapshot : {incomplete, absent_queue_rows}) {
    // Encoding and decoding must give back an equal snapshot. If absent rows came back as an empty
    // list, the second one would differ.
    auto text = EncodeOrderDetailSnapshot(snapshot);
    ASSERT_TRUE(text);
    auto back = DecodeOrderDetailSnapshot(*text);
    ASSERT_TRUE(back) << *text;
    EXPECT_EQ(*back, snapshot) << *text;
  }
  auto text = EncodeOrderDetailSnapshot(absent_queue_rows);
  // The text is checked as well, since the round trip alone would also pass if both directions
  // agreed on another form.
  EXPECT_NE(text->find(R"("Pending":{"Orders":null,)"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("TotalKnown":true)"), std::string::npos) << *text;

  Persist({List(orders::kStatusNew, {}),
           List(orders::kStatusConfirmed, {Row("A-1", orders::kStatusConfirmed)})},
          incomplete);
  auto loaded = store_->LoadOrderDetailSnapshot(c_, kPharmacy);
  // The first check is for a failed load, the second for a load that found nothing.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, incomplete);
  auto fresh = store_->LoadOrderStatusSnapshot(c_, kPharmacy, orders::kStatusNew);
  ASSERT_TRUE(fresh && *fresh && (*fresh)->orders);
  EXPECT_TRUE((*fresh)->orders->empty());
}

// Each case departs from a valid set in one point, and the store must refuse the whole set.
TEST_F(CachesTest, StoreRefusesBrokenReplacementsAsAWhole) {
  struct Case {
    std::string name;
    std::vector<OrderStatusSnapshot> lists;
    OrderDetailSnapshot details;
  };
  OrderStatusSnapshot absent_rows = List(orders::kStatusNew, {});
  absent_rows.orders.reset();
  OrderStatusSnapshot other_time = List(orders::kStatusNew, {});
  // One second off the details' read time is enough for a refusal.
  other_time.fetched_at += std::chrono::seconds(1);
  OrderDetailSnapshot no_numbers = EmptyComplete();
  no_numbers.reservation_numbers.reset();
  OrderDetailSnapshot zero_time = EmptyComplete();
  zero_time.fetched_at = {};
  OrderDetailSnapshot incomplete_with_rows = Complete({Row("A-1", orders::kStatusNew)}, {});
  // The snapshot still holds order A-1, which an incomplete one must not.
  incomplete_with_rows.reservations_complete = false;
  const std::vector<Case> cases = {
      {"no lists", {}, EmptyComplete()},
      {"unknown status", {List(orders::kStatusUnrecognised, {})}, EmptyComplete()},
      {"repeated status",
       {List(orders::kStatusNew, {}), List(orders::kStatusNew, {})},
       EmptyComplete()},
      {"absent rows", {absent_rows}, EmptyComplete()},
      {"other time", {other_time}, EmptyComplete()},
      {"absent numbers", {List(orders::kStatusNew, {})}, no_numbers},
      {"zero time", {List(orders::kStatusNew, {})}, zero_time},
      {"incomplete with rows", {List(orders::kStatusNew, {})}, incomplete_with_rows},
  };
  for (const Case& tc : cases) {
    auto r = store_->ReplaceOrderSnapshots(c_, kPharmacy, tc.lists, tc.details);
    ASSERT_FALSE(r) << tc.name;
    EXPECT_TRUE(apperr::HasCode(r.error(), "internal.error")) << tc.name;
    EXPECT_TRUE(errs::Is(r.error(), kErrInvalidReplacement)) << tc.name;
    // Nothing of a refused set may remain, not even the parts that were valid by themselves. As
    // the store is shared by all cases, a leftover would also show in the later ones.
    EXPECT_FALSE(store_->Holds(kPharmacy)) << tc.name;
  }
}

TEST_F(CachesTest, ListReadLoadsOnceAndHandsOutCopies) {
  // Two statuses are stored, one with a row and one empty; the empty one still counts as a list
  // with a read time further down.
  Persist({List(orders::kStatusNew, {Row("A-1", orders::kStatusNew)}),
           List(orders::kStatusCanceled, {})},
          EmptyComplete());
  auto first = lists_.Read(c_, kPharmacy, orders::kStatusNew);
  ASSERT_TRUE(first && *first);
  ASSERT_EQ((*first)->size(), 1u);
  (**first)[0].lines.clear();
  (**first)[0].number = "changed";

  auto again = lists_.Read(c_, kPharmacy, orders::kStatusNew);
  ASSERT_TRUE(again && *again);
  // The first result was changed above, so an equal row here shows that the caller had its own
  // copy, line items included.
  EXPECT_EQ((**again)[0], Row("A-1", orders::kStatusNew));
  // One store call for two reads: the second was answered from memory.
  EXPECT_EQ(store_->calls("LoadOrderStatusSnapshot"), 1);
  EXPECT_EQ(lists_.FetchTimeOf(kPharmacy, orders::kStatusNew), kReadAt);

  // A status the stored set lacks is cold without error, as is everything
  // without a store.
  auto missing = lists_.Read(c_, kPharmacy, orders::kStatusConfirmed);
  // The read succeeds and its value is empty, so a status that was not stored is not a failure.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  ListCache memory_only(clock::Now, std::chrono::nanoseconds{0}, nullptr);
  auto none = memory_only.Read(c_, kPharmacy, orders::kStatusNew);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(memory_only.ttl(), std::chrono::seconds(120));

  auto times = lists_.FetchTimes(c_, kPharmacy);
  ASSERT_TRUE(times);
  // One time each for the new and the canceled list. The statuses the store lacks add nothing,
  // although FetchTimes asked for them too.
  EXPECT_EQ(*times, (std::vector<clock::Instant>{kReadAt, kReadAt}));
}

TEST_F(CachesTest, InvalidStoredListFailsAndStaysCold) {
  OrderStatusSnapshot zero_time = List(orders::kStatusNew, {});
  zero_time.fetched_at = {};
  // Planted as encoded text, because ReplaceOrderSnapshots would refuse a list whose read time
  // differs from the details'.
  store_->Plant(kPharmacy, {*EncodeOrderStatusSnapshot(zero_time)},
                *EncodeOrderDetailSnapshot(EmptyComplete()));
  // The second round shows that the failure left nothing in memory: it fails in the same way and
  // costs another store call, two in all.
  for (int i = 0; i < 2; ++i) {
    auto r = lists_.Read(c_, kPharmacy, orders::kStatusNew);
    ASSERT_FALSE(r);
    EXPECT_TRUE(errs::Is(r.error(), kErrSnapshotInvalid));
  }
  EXPECT_EQ(store_->calls("LoadOrderStatusSnapshot"), 2);
  auto times = lists_.FetchTimes(c_, kPharmacy);
  ASSERT_FALSE(times);
  EXPECT_TRUE(errs::Is(times.error(), kErrSnapshotInvalid));
}

// Runs the same race once for each cache. The load is stopped inside the store call, after it has
// noted its generation, and an invalidation then completes before it goes on.
TEST_F(CachesTest, InvalidationDuringALoadWins) {
  Persist({List(orders::kStatusNew, {Row("A-1", orders::kStatusNew)})},
          Complete({Row("A-1", orders::kStatusNew)}, {"A-1"}));
  Gate list_gate("LoadOrderStatusSnapshot");
  store_->set_hook(list_gate.Hook());
  auto list_read = std::async(std::launch::async,
                              [&] { return lists_.Read(c_, kPharmacy, orders::kStatusNew); });
  // From here the load has noted generation 0. The gate stops only the load operation, so the
  // deletion and the replacement below run through.
  list_gate.AwaitEntered();
  // The load has read nothing yet; the invalidation runs to its end first.
  ASSERT_TRUE(InvalidateOrderCaches(c_, lists_, details_, kPharmacy));
  EXPECT_FALSE(store_->Holds(kPharmacy));
  // Let the load read what is stored now: put the old set back so a stale
  // load would find something to hold.
  Persist({List(orders::kStatusNew, {Row("A-1", orders::kStatusNew)})},
          Complete({Row("A-1", orders::kStatusNew)}, {"A-1"}));
  list_gate.Release();
  auto lost = list_read.get();
  ASSERT_TRUE(lost);
  // The load did find rows in the store, but the generation had gone from 0 to 1, so it answers
  // none and holds nothing.
  EXPECT_FALSE(*lost);
  EXPECT_FALSE(lists_.FetchTimeOf(kPharmacy, orders::kStatusNew));

  Gate detail_gate("LoadOrderDetailSnapshot");
  store_->set_hook(detail_gate.Hook());
  auto detail_load = std::async(std::launch::async, [&] { return details_.Load(c_, kPharmacy); });
  detail_gate.AwaitEntered();
  // The second invalidation raises the generation from 1, which the detail load has noted, to 2.
  ASSERT_TRUE(InvalidateOrderCaches(c_, lists_, details_, kPharmacy));
  Persist({List(orders::kStatusNew, {Row("A-1", orders::kStatusNew)})},
          Complete({Row("A-1", orders::kStatusNew)}, {"A-1"}));
  detail_gate.Release();
  auto lost_detail = detail_load.get();
  ASSERT_TRUE(lost_detail);
  EXPECT_FALSE(*lost_detail);
  // Every invalidation raises both caches, whichever of them was loading, so both stand at 2.
  // Persist does not count.
  EXPECT_EQ(lists_.GenerationOf(kPharmacy), 2u);
  EXPECT_EQ(details_.GenerationOf(kPharmacy), 2u);

  // After the invalidation the store is asked again.
  auto later = lists_.Read(c_, kPharmacy, orders::kStatusNew);
  // Both deletions succeeded, so no block is left and a new load may hold what it finds.
  ASSERT_TRUE(later && *later);
  auto later_detail = details_.Read(c_, kPharmacy);
  ASSERT_TRUE(later_detail && *later_detail);
}

TEST_F(CachesTest, FailedDeletionKeepsThePharmacyBlocked) {
  Persist({List(orders::kStatusNew, {Row("A-1", orders::kStatusNew)})}, EmptyComplete());
  // Fills memory first, so that the empty answer after the invalidation also proves that the held
  // list was dropped.
  ASSERT_TRUE(lists_.Read(c_, kPharmacy, orders::kStatusNew));
  const errs::Error down = errs::New("store down");
  store_->set_hook([&](const ctx::Context&, std::string_view op) -> errs::Result<void> {
    // Only the deletion fails. The snapshots are still in the store and loads would succeed, so
    // nothing but the block can keep them from being answered.
    if (op == "DeleteOrderSnapshots") return errs::Fail(down);
    return {};
  });
  auto r = InvalidateOrderCaches(c_, lists_, details_, kPharmacy);
  ASSERT_FALSE(r);
  EXPECT_TRUE(errs::Is(r.error(), down));
  // Counted after the invalidation. The same number at the end shows that the blocked read did not
  // even ask the store.
  const int loads = store_->calls("LoadOrderStatusSnapshot");
  auto list = lists_.Read(c_, kPharmacy, orders::kStatusNew);
  ASSERT_TRUE(list);
  EXPECT_FALSE(*list);
  auto detail = details_.Load(c_, kPharmacy);
  ASSERT_TRUE(detail);
  EXPECT_FALSE(*detail);
  EXPECT_EQ(store_->calls("LoadOrderStatusSnapshot"), loads);
  EXPECT_EQ(store_->calls("LoadOrderDetailSnapshot"), 0);
}

TEST_F(CachesTest, ConcurrentReloadsFetchOnce) {
  std::atomic<int> fetches{0};
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ListCache::Fetch fetch = [&](const ctx::Context&) -> errs::Result<std::vector<Order>> {
    // The first fetch waits inside until it is released. A second one would return at once and
    // show up in the count.
    if (fetches.fetch_add(1) == 0) {
      entered.set_value();
      released.wait();
    }
    return std::vector<Order>{Row("A-1", orders::kStatusNew)};
  };
  auto first = std::async(std::launch::async,
                          [&] { return lists_.Reload(c_, kPharmacy, orders::kStatusNew, fetch); });
  // The first reload must be inside its fetch before the second starts, otherwise it would be open
  // which of them runs it.
  entered.get_future().wait();
  auto second = std::async(std::launch::async,
                           [&] { return lists_.Reload(c_, kPharmacy, orders::kStatusNew, fetch); });
  // Releases the fetch only once both callers hold the flight. Released earlier, the first could
  // finish before the second arrives, which would then fetch by itself and make the count 2.
  while (ListCacheProbe::Holders(lists_, kPharmacy, orders::kStatusNew) < 2) {
    std::this_thread::yield();
  }
  release.set_value();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(fetches.load(), 1);
  (*a)[0].lines.clear();
  // Clearing the lines in the first caller's rows must leave the second caller's alone.
  EXPECT_EQ((*b)[0].lines.size(), 1u);
  // A reload stores nothing.
  EXPECT_FALSE(lists_.FetchTimeOf(kPharmacy, orders::kStatusNew));
}

TEST_F(CachesTest, DetailValidation) {
  // A valid start for every case: A-1 is reserved and named in the numbers, Z-9 is delivered and
  // held merely as an extra order.
  OrderDetailSnapshot base =
      Complete({Row("A-1", orders::kStatusNew), Row("Z-9", orders::kStatusDelivered)}, {"A-1"});
  struct Case {
    std::string name;
    std::function<void(OrderDetailSnapshot&)> change;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"complete with an extra of another status", [](OrderDetailSnapshot&) {}, true},
      {"complete and empty", [](OrderDetailSnapshot& s) { s = EmptyComplete(); }, true},
      {"absent numbers",
       [](OrderDetailSnapshot& s) {
         // Starts from the empty snapshot, so that the absent numbers are the only thing wrong
         // with it.
         s = EmptyComplete();
         s.reservation_numbers.reset();
       },
       false},
      {"zero time", [](OrderDetailSnapshot& s) { s.fetched_at = {}; }, false},
      {"incomplete holding an order",
       [](OrderDetailSnapshot& s) {
         s.reservations_complete = false;
         // The numbers are emptied too, which leaves the held orders as what contradicts the
         // incomplete mark.
         s.reservation_numbers->clear();
       },
       false},
      {"number names a delivered order",
       [](OrderDetailSnapshot& s) { s.reservation_numbers->push_back("Z-9"); }, false},
      {"number names no held order",
       [](OrderDetailSnapshot& s) { s.reservation_numbers->push_back("B-2"); }, false},
      {"number twice", [](OrderDetailSnapshot& s) { s.reservation_numbers->push_back("A-1"); },
       false},
      {"number with a trailing blank",
       [](OrderDetailSnapshot& s) { (*s.reservation_numbers)[0] = "A-1 "; }, false},
      {"two orders share a number",
       [](OrderDetailSnapshot& s) { s.orders->push_back(Row("A-1", orders::kStatusNew)); }, false},
      {"queue row proven but never read",
       [](OrderDetailSnapshot& s) {
         Order row = Row("Q-1", orders::kStatusNew);
         // Only the time of the proof is set while lines_read_at stays unset, and lines cannot be
         // proven without having been read.
         row.lines_proven_at = kReadAt;
         s.pending =
             ReservationQueueSnapshot{.orders = std::vector<Order>{row}, .fetched_at = kReadAt};
       },
       false},
      {"queue without rows",
       [](OrderDetailSnapshot& s) { s.pending = ReservationQueueSnapshot{.fetched_at = kReadAt}; },
       false},
      {"queue row of a final status",
       [](OrderDetailSnapshot& s) {
         s.pending = ReservationQueueSnapshot{
             .orders = std::vector<Order>{Row("Q-1", orders::kStatusComplete)},
             .fetched_at = kReadAt};
       },
       false},
  };
  for (const Case& tc : cases) {
    // Each case changes its own copy of the base, so the cases do not depend on their order.
    OrderDetailSnapshot s = base;
    tc.change(s);
    auto r = ValidateOrderDetailSnapshot(s);
    EXPECT_EQ(static_cast<bool>(r), tc.valid) << tc.name;
    if (!r) {
      EXPECT_TRUE(errs::Is(r.error(), kErrDetailSnapshotInvalid)) << tc.name;
    }
  }
}

TEST_F(CachesTest, DetailLoadStates) {
  // Incomplete without a queue counts as nothing and is not held.
  OrderDetailSnapshot bare{.orders = std::vector<Order>{},
                           .reservation_numbers = std::vector<std::string>{},
                           .fetched_at = kReadAt};
  Persist({List(orders::kStatusNew, {})}, bare);
  auto nothing = details_.Load(c_, kPharmacy);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  EXPECT_EQ(store_->calls("LoadOrderDetailSnapshot"), 1);
  ASSERT_TRUE(details_.Load(c_, kPharmacy));
  // The second load asked the store again, which shows that the first one kept nothing.
  EXPECT_EQ(store_->calls("LoadOrderDetailSnapshot"), 2);

  // Incomplete with a queue is held; only Load reports it.
  OrderDetailSnapshot queued = bare;
  queued.pending = ReservationQueueSnapshot{
      .orders = std::vector<Order>{Row("Q-1", orders::kStatusNew)}, .fetched_at = kReadAt};
  // Replaces the stored set directly. The cache sees the change without an invalidation because it
  // holds nothing yet.
  Persist({List(orders::kStatusNew, {})}, queued);
  auto held = details_.Load(c_, kPharmacy);
  ASSERT_TRUE(held && *held);
  EXPECT_EQ(**held, queued);
  auto read = details_.Read(c_, kPharmacy);
  ASSERT_TRUE(read);
  // The snapshot is in memory, but its reservations are not complete, so Read answers none without
  // an error. FetchTime builds on Read and gives no time either.
  EXPECT_FALSE(*read);
  auto time = details_.FetchTime(c_, kPharmacy);
  ASSERT_TRUE(time);
  EXPECT_FALSE(*time);

  // Changing a handed-out snapshot changes nothing held.
  (*held)->pending->orders->at(0).lines.clear();
  (*held)->pending->orders->clear();
  auto again = details_.Load(c_, kPharmacy);
  ASSERT_TRUE(again && *again);
  // The rows and lines were cleared in the first result, yet the held queue is unchanged, so the
  // copies reach down into the queue.
  EXPECT_EQ(**again, queued);
}

TEST_F(CachesTest, InvalidDetailSnapshotIsRefusedAndNotHeld) {
  Order delivered = Row("Z-9", orders::kStatusDelivered);
  // The reservation number names a delivered order, which the validation refuses. It is planted as
  // text to get into the store without the checks of a replacement.
  store_->Plant(kPharmacy, {*EncodeOrderStatusSnapshot(List(orders::kStatusNew, {}))},
                *EncodeOrderDetailSnapshot(Complete({delivered}, {"Z-9"})));
  for (int i = 0; i < 2; ++i) {
    auto r = details_.Load(c_, kPharmacy);
    ASSERT_FALSE(r);
    EXPECT_TRUE(errs::Is(r.error(), kErrDetailSnapshotInvalid));
  }
  // Two failed loads and two store calls: the refused snapshot was not kept from the first.
  EXPECT_EQ(store_->calls("LoadOrderDetailSnapshot"), 2);
}

// The row stands for a fresh list read, the detail for an older but fuller one. Their fields
// differ on purpose, so each check shows which side was taken.
TEST(WithHeldDetailFieldsTest, TakesWhatOnlyADetailReadBrings) {
  Order row = Row("A-1", orders::kStatusNew);
  row.lines.clear();
  row.payment = "paid";
  row.doc_id = "row-doc";
  // The street is empty in the row and padded in the detail, while the city is padded in the row.
  // The merge has to fill the first from the detail, keep the second, and trim both.
  row.customer.street = "";
  row.customer.city = "  Köln ";
  row.customer.first_name = "Erika";
  // Marks the row's empty list of shipments as knowledge, so the detail's one shipment must not be
  // taken over.
  row.shipments_known = true;
  Order detail = Row("A-1", orders::kStatusConfirmed);
  detail.lines.clear();
  detail.lines_read_at = kReadAt;
  detail.doc_id = "detail-doc";
  detail.internal_notes = "bitte kühlen";
  detail.customer.street = "  Hauptstraße 1 ";
  detail.customer.city = "Bonn";
  detail.customer.first_name = "Max";
  detail.carrier.carrier = "DHL";
  detail.delivery.street = "Lieferweg 2";
  detail.shipments = {OrderShipment{}};
  detail.shipments_known = true;
  detail.billing.invoice_id = "R-1";

  const Order merged = WithHeldDetailFields(row, detail);
  EXPECT_TRUE(merged.lines.empty());  // replaced, even by none
  EXPECT_EQ(merged.status, "new");
  EXPECT_EQ(merged.payment, "paid");
  EXPECT_EQ(merged.doc_id, "row-doc");
  EXPECT_EQ(merged.internal_notes, "bitte kühlen");
  EXPECT_EQ(merged.customer.street, "Hauptstraße 1");
  EXPECT_EQ(merged.customer.city, "Köln");
  EXPECT_EQ(merged.customer.first_name, "Erika");
  EXPECT_EQ(merged.carrier.carrier, "DHL");
  EXPECT_EQ(merged.lines_read_at, kReadAt);
  EXPECT_EQ(merged.delivery.street, "Lieferweg 2");
  EXPECT_TRUE(merged.shipments.empty());  // the row's parcels are known
  EXPECT_EQ(merged.billing.invoice_id, "R-1");

  Order with_lines = detail;
  with_lines.lines = {{.name = "Blüte B"}};
  // A delivery address with a source of its own keeps the row's delivery. In the first merge the
  // row had none set and the detail's "Lieferweg 2" was used.
  row.delivery.source = domain::shipping::AddressSource::kBilling;
  // The counterpart to the first merge: the row no longer knows its shipments, so the detail's
  // single one is taken.
  row.shipments_known = false;
  const Order again = WithHeldDetailFields(row, with_lines);
  EXPECT_EQ(again.lines, with_lines.lines);
  EXPECT_EQ(again.delivery, row.delivery);
  EXPECT_EQ(again.shipments.size(), 1u);
}

}  // namespace
}  // namespace kalvento::integrations::shop
