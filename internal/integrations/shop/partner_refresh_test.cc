/*
 * Drives reconciliation, cache replacement and targeted refresh against a scripted platform, a
 * fake clock and a store that journals its calls. A test opens the platform with some orders, puts
 * rows into the caches, runs one operation and then compares four things: the held lists, the
 * detail snapshot, the orders the observer saw and the calls the store received. A row's pending
 * mark is the thread through most of them: it may go only when a detail read settles it, and it
 * has to change alike in the status lists, the reservation set and the reservation queue.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/partner_test_support.h"

namespace kalvento::integrations::shop {
namespace refreshtest {

namespace orders = domain::orders;
using partnertest::HasCode;
using partnertest::PlatformOrder;

// Takes the row by value, so a test can pass a shared order and keep its unmarked original.
Order Marked(Order order, orders::Status target) {
  SetPendingMark(order, true, target);
  return order;
}

// Keeps the order of the rows, so a comparison with its result checks list positions as well as
// membership.
std::vector<std::string> Numbers(const std::vector<Order>& rows) {
  std::vector<std::string> out;
  for (const Order& row : rows) out.push_back(row.number);
  return out;
}

bool Contains(const std::vector<std::string>& numbers, std::string_view number) {
  return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

// A complete reservation set of the stock-reserving orders among the rows,
// fetched at the time.
OrderDetailSnapshot CompleteSet(const std::vector<Order>& rows, clock::Instant at) {
  // Both lists are set to empty vectors rather than left unset: the loop dereferences them, and
  // CompleteSet({}, at) has to mean a complete set that holds nothing.
  OrderDetailSnapshot out{.orders = std::vector<Order>{},
                          .reservation_numbers = std::vector<std::string>{},
                          .fetched_at = at,
                          .reservations_complete = true};
  for (const Order& row : rows) {
    // Record and number are added together or not at all, so the two lists always name the same
    // orders in the same sequence.
    if (!IsStockReserving(orders::ClassifyStatus(row.status))) continue;
    out.orders->push_back(row);
    out.reservation_numbers->push_back(row.number);
  }
  return out;
}

class OrderRefreshTest : public partnertest::OrdersPlatformTest {
 protected:
  // Caches holding the rows in their lists and a complete set of them.
  void Hold(const std::vector<Order>& rows) {
    StoreCaches(ListingsOf(rows), CompleteSet(rows, clock_.Now()));
    // DetailReads and the other request checks should see only what the operation under test
    // sends, so requests made while setting up are forgotten.
    platform_->ClearRequests();
  }

  // Returns a copy of the held snapshot. A miss is recorded with EXPECT because the ASSERT macros
  // cannot be used in a function that returns a value; the caller then gets a default snapshot.
  OrderDetailSnapshot HeldDetails() {
    auto details = partner_.cache->details().Load(c_, owner_);
    EXPECT_TRUE(details && *details);
    return details && *details ? **details : OrderDetailSnapshot{};
  }
};

TEST_F(OrderRefreshTest, ReconciliationReReadsFourMarksAtATimeLongestUnreadFirst) {
  std::vector<Order> platform = Orders("P", 6, "confirmed");
  Open(platform);
  std::vector<Order> held;
  // The age below works out as 10 * (i + 1) minutes: P-00 was read 10 minutes ago, P-01 20 and
  // P-05 60.
  for (int i = 0; i < 6; ++i) {
    Order row = Marked(platform[static_cast<std::size_t>(i)], orders::kStatusInProcess);
    row.lines.clear();
    // P-05 was read longest ago, P-00 most recently.
    row.lines_read_at = clock_.Now() - std::chrono::minutes(10 * (6 - (5 - i)));
    held.push_back(row);
  }
  // The list now runs P-05, P-01, P-02, P-03, P-04, P-00. Taking marks by list position would read
  // P-01 second, so the expected P-05, P-04, P-03, P-02 can only come from the read times.
  std::swap(held[0], held[5]);
  Hold(held);

  clock_.Advance(std::chrono::minutes(1));
  ASSERT_TRUE(partner_.refresh->ReconcilePendingOrderChanges(c_, owner_));
  EXPECT_EQ(DetailReads(), (std::vector<std::string>{"P-05", "P-04", "P-03", "P-02"}));
  // Still pending: the rows stay marked, move to the end with a new read
  // time, and the observer hears nothing.
  const std::vector<Order> listed = HeldList(orders::kStatusConfirmed);
  // The two rows not read keep their relative places, P-01 before P-00 since the swap, and the
  // four read rows follow in the sequence of their reads.
  EXPECT_EQ(Numbers(listed),
            (std::vector<std::string>{"P-01", "P-00", "P-05", "P-04", "P-03", "P-02"}));
  EXPECT_TRUE(std::all_of(listed.begin(), listed.end(),
                          [](const Order& row) { return row.status_pending; }));
  EXPECT_EQ(listed.back().lines_read_at, clock_.Now());
  EXPECT_EQ(listed.back().pending_status, "inprocess");
  EXPECT_TRUE(store_->observed().empty());

  platform_->ClearRequests();
  clock_.Advance(std::chrono::minutes(1));
  ASSERT_TRUE(partner_.refresh->ReconcilePendingOrderChanges(c_, owner_));
  const std::vector<std::string> second = DetailReads();
  ASSERT_EQ(second.size(), 4u);
  // P-01 and P-00 now have the oldest read times and must come first. The other two places go to
  // rows that the first pass stamped at the same instant, so their sequence is left open.
  EXPECT_EQ(std::vector<std::string>(second.begin(), second.begin() + 2),
            (std::vector<std::string>{"P-01", "P-00"}));
}

// Covers both ways a mark settles. In the first case the re-read shows complete where the row says
// pickupready, so the status has moved. In the second the row already says delivered, so a
// comparison with the row alone would find no change; the mark goes because delivered is also its
// target.
TEST_F(OrderRefreshTest, ReconciliationSettlesAMarkTheReReadShowsSettled) {
  struct Case {
    const char* name;
    const char* cached;    // the marked row's status
    const char* target;    // the status its change writes
    const char* platform;  // what the re-read shows
  };
  for (const Case& tc : {
           Case{"another status", "pickupready", "complete", "complete"},
           // A mark carried onto a row that already shows the target.
           Case{"the target", "delivered", "delivered", "delivered"},
       }) {
    SCOPED_TRACE(tc.name);
    // Opened inside the loop because the single observed order asserted below must come from this
    // case alone.
    Open({PlatformOrder("A-1", tc.platform), PlatformOrder("A-2", "confirmed")});
    Order row = PlatformOrder("A-1", tc.cached);
    row.status_pending = true;
    row.pending_status = tc.target;
    std::vector<Order> held = {row, PlatformOrder("A-2", "confirmed")};
    OrderDetailSnapshot details = CompleteSet(held, clock_.Now());
    // A queue is held beside the complete set, so the settled order has to leave both copies. Only
    // stock-reserving rows go in, by the same test CompleteSet uses.
    details.pending = ReservationQueueSnapshot{
        .orders = std::vector<Order>{}, .fetched_at = clock_.Now(), .total_known = true};
    for (const Order& r : held) {
      if (IsStockReserving(orders::ClassifyStatus(r.status))) details.pending->orders->push_back(r);
    }
    StoreCaches(ListingsOf(held), details);
    // Counted after the setup has stored its caches, so the later + 1 stands for the one store of
    // the reconciliation.
    const int stores = store_->calls("ReplaceOrderSnapshots");

    ASSERT_TRUE(partner_.refresh->ReconcilePendingOrderChanges(c_, owner_));
    const orders::Status now_in = orders::ClassifyStatus(tc.platform);
    ASSERT_EQ(HeldList(now_in).size(), 1u);
    const Order settled = HeldList(now_in).back();
    EXPECT_EQ(settled.number, "A-1");
    EXPECT_FALSE(settled.status_pending);
    EXPECT_TRUE(settled.pending_status.empty());
    // In the second case the old and the new status are the same list, which rightly still holds
    // A-1; only a real move must leave the old list empty.
    if (now_in != orders::ClassifyStatus(tc.cached)) {
      EXPECT_TRUE(HeldList(orders::ClassifyStatus(tc.cached)).empty());
    }
    const OrderDetailSnapshot after = HeldDetails();
    EXPECT_EQ(*after.reservation_numbers, (std::vector<std::string>{"A-2"}));
    EXPECT_EQ(Numbers(*after.pending->orders), (std::vector<std::string>{"A-2"}));
    // The observer sees the settled order before the caches are stored.
    ASSERT_EQ(store_->observed().size(), 1u);
    EXPECT_EQ(store_->observed()[0].number, "A-1");
    const std::vector<std::string> journal = store_->journal();
    EXPECT_EQ(journal[journal.size() - 2], "ObserveOrderChange");
    EXPECT_EQ(journal.back(), "ReplaceOrderSnapshots");
    EXPECT_EQ(store_->calls("ReplaceOrderSnapshots"), stores + 1);
    // The reservation set can still be served after losing A-1: taking out a settled order does
    // not cost the set its completeness.
    EXPECT_TRUE(partner_.cache->LocalReservationOrders(c_, owner_));
  }
}

// A mark left by a program that has ended is kept by nothing: a re-read still
// showing the row's status takes it out, while this program's mark stays.
TEST_F(OrderRefreshTest, ReconciliationDropsTheMarkOfAnEndedProgramTheReReadDoesNotShow) {
  Open({PlatformOrder("A-1", "confirmed"), PlatformOrder("A-2", "confirmed")});
  Order ended = Marked(PlatformOrder("A-1", "confirmed"), orders::kStatusInProcess);
  // Overwrites the writer that the mark was given, which makes it the only difference between the
  // two marks. Row status, target and re-read status are the same for A-1 and A-2, so the writer
  // alone decides which mark is dropped.
  ended.pending_writer = "an-ended-run";
  Hold({ended, Marked(PlatformOrder("A-2", "confirmed"), orders::kStatusInProcess)});
  ASSERT_TRUE(partner_.refresh->ReconcilePendingOrderChanges(c_, owner_));
  std::vector<std::string> marked;
  for (const Order& row : HeldList(orders::kStatusConfirmed)) {
    if (row.status_pending) marked.push_back(row.number);
    // The writer has to go with the mark, or the unmarked row would still name a run.
    if (row.number == "A-1") {
      EXPECT_TRUE(row.pending_writer.empty());
    }
  }
  EXPECT_EQ(marked, (std::vector<std::string>{"A-2"}));
}

// Separates two kinds of failure: a row that cannot be re-read is passed over and the call still
// succeeds, while a store that refuses the result fails the call.
TEST_F(OrderRefreshTest, ReconciliationSkipsWhatItCannotReReadAndFailsOnlyForTheCaches) {
  Open({PlatformOrder("A-1", "inprocess"), PlatformOrder("A-2", "inprocess")});
  Order other_shop = Marked(PlatformOrder("A-2", "confirmed"), orders::kStatusInProcess);
  // Only the held row is changed, not the platform's A-2, so the re-read answers for a different
  // pharmacy than the row names and must not settle it.
  other_shop.pharmacy_id = 8;
  Hold({Marked(PlatformOrder("A-1", "confirmed"), orders::kStatusInProcess), other_shop});
  const std::string a1 = std::string(shoptest::kPrefix) + "/orders/A-1";
  platform_->SetHook([a1](const shoptest::Logged& r) {
    return r.path == a1 ? std::optional<shoptest::Override>({.status = 503, .unhandled = true})
                        : std::nullopt;
  });
  ASSERT_TRUE(partner_.refresh->ReconcilePendingOrderChanges(c_, owner_));
  // Two reads for two marks: the failure of one row does not end the pass before the other is
  // tried.
  EXPECT_EQ(DetailReads().size(), 2u);
  // The platform has both orders in inprocess, the target of both marks, yet neither row may move
  // on an answer that failed or belongs elsewhere.
  EXPECT_EQ(HeldList(orders::kStatusConfirmed).size(), 2u);
  EXPECT_EQ(store_->observed().size(), 0u);

  // With the 503 gone A-1 can settle, so there is a change to store and the error below can come
  // only from the store.
  platform_->SetHook(nullptr);
  store_->set_hook([](const ctx::Context&, std::string_view op) -> errs::Result<void> {
    if (op == "ReplaceOrderSnapshots") return errs::Fail(errs::New("disk full"));
    return {};
  });
  EXPECT_TRUE(
      HasCode(partner_.refresh->ReconcilePendingOrderChanges(c_, owner_), "internal.error"));
}

// Each marked row stands for one rule of a replacement: M-1 is missing from the fresh data, M-2 is
// seen only in a list, M-3 is confirmed by a detail read, M-4 meets a different order under its
// number, and M-5 sits in a list that was not read. Only M-3 may lose its mark. U-1 is the
// unmarked control.
TEST_F(OrderRefreshTest, ReplacementCarriesMarksTheFreshDataDoNotSettle) {
  Open({});
  const clock::Instant at = clock_.Now();
  Order foreign = Marked(PlatformOrder("M-4", "new"), orders::kStatusConfirmed);
  foreign.id = "shop-4";
  const std::vector<Order> held = {
      Marked(PlatformOrder("M-1", "confirmed"), orders::kStatusInProcess),
      Marked(PlatformOrder("M-2", "pickupready"), orders::kStatusDelivered),
      Marked(PlatformOrder("M-3", "pickupready"), orders::kStatusComplete),
      foreign,
      Marked(PlatformOrder("M-5", "onhold_other"), orders::kStatusInProcess),
      PlatformOrder("U-1", "confirmed"),
  };
  Hold(held);

  // Fresh data: M-1 is gone, M-2 is listed as delivered without a detail
  // read, M-3 as complete read in detail, M-4 is another shop order, and
  // the on-hold list was not read at all.
  Order delivered = PlatformOrder("M-2", "delivered");
  // M-2 and M-3 both show the status their change wrote. What separates them is the detail read:
  // M-3 gets a read time below and settles, while M-2 has neither lines nor a read time and keeps
  // its mark.
  delivered.lines.clear();
  Order complete = PlatformOrder("M-3", "complete");
  complete.lines_read_at = at;
  Order other = PlatformOrder("M-4", "new");
  other.id = "shop-4b";
  Order unmarked = PlatformOrder("U-1", "confirmed");
  unmarked.lines_read_at = at;
  OrderListings fresh = ListingsOf({delivered, complete, other, unmarked});
  for (orders::Status status : orders::AllStatuses()) {
    // Indexing creates an empty list where there is none and leaves existing rows alone. An empty
    // list says the status was read and had no orders; a missing one says it was not read, which
    // is the case left for M-5.
    if (status != orders::kStatusOnHoldOther) fresh[status.code()];
  }
  OrderDetailSnapshot details = CompleteSet({other, unmarked}, at);
  details.pending = ReservationQueueSnapshot{
      .orders = std::vector<Order>{unmarked}, .fetched_at = at, .total_known = true};
  ASSERT_TRUE(partner_.cache->ReplaceOrderCaches(
      c_, owner_, partner_.cache->lists().GenerationOf(owner_),
      partner_.cache->details().GenerationOf(owner_), fresh, details));

  const std::vector<Order> confirmed = HeldList(orders::kStatusConfirmed);
  // Fresh rows come first and the carried row is appended. M-1 survives its absence from the fresh
  // list because absence does not show that its change arrived.
  EXPECT_EQ(Numbers(confirmed), (std::vector<std::string>{"U-1", "M-1"}));
  EXPECT_TRUE(confirmed.back().status_pending);
  const Order carried = HeldList(orders::kStatusDelivered).at(0);
  EXPECT_TRUE(carried.status_pending);
  // The mark now sits on a row whose status equals its target. Reconciliation can settle such a
  // row later by its second rule, once a detail read shows delivered.
  EXPECT_EQ(carried.pending_status, "delivered");
  const Order settled = HeldList(orders::kStatusComplete).at(0);
  EXPECT_FALSE(settled.status_pending);
  // The observer hears of the settled order alone; carried marks are not reported as changes.
  ASSERT_EQ(store_->observed().size(), 1u);
  EXPECT_EQ(store_->observed()[0].number, "M-3");
  EXPECT_EQ(store_->journal().back(), "ReplaceOrderSnapshots");
  const std::vector<Order> fresh_new = HeldList(orders::kStatusNew);
  ASSERT_EQ(fresh_new.size(), 1u);
  // The held marked order takes the place of the fresh one with the same number. The size check
  // above rules out both being listed side by side.
  EXPECT_EQ(fresh_new[0].id, "shop-4");
  EXPECT_TRUE(fresh_new[0].status_pending);
  const std::vector<Order> on_hold = HeldList(orders::kStatusOnHoldOther);
  EXPECT_EQ(Numbers(on_hold), (std::vector<std::string>{"M-5"}));

  const OrderDetailSnapshot after = HeldDetails();
  for (const char* number : {"M-1", "M-4", "M-5", "U-1"}) {
    EXPECT_TRUE(Contains(*after.reservation_numbers, number)) << number;
  }
  // Checks both directions at once: carried records are marked in the reservation set too, and U-1
  // has not picked up a mark.
  for (const Order& record : *after.orders) {
    EXPECT_EQ(record.status_pending, record.number != "U-1") << record.number;
  }
  // The fresh queue held U-1 alone; the four orders still marked were added behind it, and the
  // settled M-3 was not.
  EXPECT_EQ(Numbers(*after.pending->orders),
            (std::vector<std::string>{"U-1", "M-4", "M-1", "M-2", "M-5"}));
}

TEST_F(OrderRefreshTest, ReplacementStoresNothingTheObserverRefusesOrAnInvalidationOvertook) {
  Open({});
  Hold({Marked(PlatformOrder("M-3", "pickupready"), orders::kStatusComplete)});
  Order complete = PlatformOrder("M-3", "complete");
  complete.lines_read_at = clock_.Now();
  // Builds the listings and the set anew for each call, so the two attempts differ only in the
  // state of the store and the cache.
  const auto replace = [&](std::uint64_t lists, std::uint64_t details) {
    OrderListings fresh = ListingsOf({complete});
    for (orders::Status status : orders::AllStatuses()) fresh[status.code()];
    OrderDetailSnapshot set = CompleteSet({}, clock_.Now());
    return partner_.cache->ReplaceOrderCaches(c_, owner_, lists, details, fresh, set);
  };
  // Taken once and used for both attempts. They are current for the first and outdated for the
  // second, because InvalidateOrders runs in between.
  const std::uint64_t lists = partner_.cache->lists().GenerationOf(owner_);
  const std::uint64_t details = partner_.cache->details().GenerationOf(owner_);
  store_->set_hook([](const ctx::Context&, std::string_view op) -> errs::Result<void> {
    if (op == "ObserveOrderChange") return errs::Fail(errs::New("office cache is down"));
    return {};
  });
  const int stores = store_->calls("ReplaceOrderSnapshots");
  auto refused = replace(lists, details);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "office cache is down");
  // The observer is asked before the store, so its refusal leaves the stored snapshots as they
  // were.
  EXPECT_EQ(store_->calls("ReplaceOrderSnapshots"), stores);

  // The observer works again here, so the second refusal can come only from the outdated
  // generations.
  store_->set_hook(nullptr);
  ASSERT_TRUE(partner_.cache->InvalidateOrders(c_, owner_));
  auto overtaken = replace(lists, details);
  ASSERT_FALSE(overtaken);
  EXPECT_TRUE(errs::Is(overtaken.error(), kErrRefreshInvalidated));
}

// An order whose status cannot be classified has to leave the number list, the records and the
// queue together. The final store then accepts what remains, A-2, as a complete set.
TEST_F(OrderRefreshTest, AnOrderOfAnUnknownStatusLeavesACompleteSetStorable) {
  Open({});
  const std::vector<Order> held = {PlatformOrder("A-1", "confirmed"),
                                   PlatformOrder("A-2", "confirmed")};
  OrderStatusPatch patch{.listings = ListingsOf(held), .details = CompleteSet(held, clock_.Now())};
  for (orders::Status status : orders::AllStatuses()) patch.listings[status.code()];
  patch.details.pending =
      ReservationQueueSnapshot{.orders = held, .fetched_at = clock_.Now(), .total_known = true};
  ReplaceChangedOrder(patch, PlatformOrder("A-1", "mystery"));
  EXPECT_EQ(*patch.details.reservation_numbers, (std::vector<std::string>{"A-2"}));
  EXPECT_EQ(Numbers(*patch.details.orders), (std::vector<std::string>{"A-2"}));
  EXPECT_EQ(Numbers(*patch.details.pending->orders), (std::vector<std::string>{"A-2"}));
  auto stored = partner_.cache->StoreOrderCaches(
      c_, owner_, partner_.cache->lists().GenerationOf(owner_),
      partner_.cache->details().GenerationOf(owner_), patch.listings, patch.details);
  // The message operand is evaluated only when the expectation fails, so error() is not called on
  // a successful result.
  EXPECT_TRUE(stored) << stored.error().Message();
}

TEST_F(OrderRefreshTest, TargetedRefreshPutsTheObservationInPlace) {
  Open({});
  Hold({PlatformOrder("A-1", "confirmed")});
  // Sets the observation apart from the time of the setup, so the read time checked below must
  // have been stamped by the refresh.
  clock_.Advance(std::chrono::minutes(3));
  Order seen = PlatformOrder("A-1", "inprocess");
  seen.prescription = "rx-9";
  // An observation without a pharmacy is accepted and filled in with the owner's, 7 below. One
  // that names a different pharmacy is refused, as the next test shows with 9.
  seen.pharmacy_id = 0;
  ASSERT_TRUE(partner_.cache->RefreshOrderFrom(
      c_, owner_, "A-1", [&](const ctx::Context&) -> errs::Result<Order> { return seen; }));
  EXPECT_TRUE(HeldList(orders::kStatusConfirmed).empty());
  const Order moved = HeldList(orders::kStatusInProcess).at(0);
  EXPECT_EQ(moved.prescription, "rx-9");
  EXPECT_EQ(moved.pharmacy_id, 7);
  EXPECT_EQ(moved.lines_read_at, clock_.Now());
  // The detail record moves along with the list row, and the order stays in the reservation set
  // under its new status.
  EXPECT_EQ(HeldDetails().orders->at(0).status, "inprocess");
  EXPECT_EQ(store_->observed().size(), 1u);

  // An order the caches did not hold joins the list of its status.
  ASSERT_TRUE(partner_.cache->RefreshOrderFrom(
      c_, owner_, "A-9",
      [](const ctx::Context&) -> errs::Result<Order> { return PlatformOrder("A-9", "complete"); }));
  EXPECT_EQ(Numbers(HeldList(orders::kStatusComplete)), (std::vector<std::string>{"A-9"}));
}

// Every case must end in its own code without a store or an observer call. The reads column tells
// when the refusal happens: a held order that is marked is refused before the reader runs (0), the
// others only once the observation is known (1).
TEST_F(OrderRefreshTest, TargetedRefreshRefusesWhatItCannotPutInPlace) {
  Open({});
  Order other_shop = PlatformOrder("A-1", "inprocess");
  other_shop.pharmacy_id = 9;
  Order marked = Marked(PlatformOrder("A-1", "inprocess"), orders::kStatusPickupReady);
  struct Case {
    const char* name;
    std::string number;
    Order observed;
    apperr::Code code;
    int reads = 1;
  };
  // The number must match exactly: "A-1 " with a trailing blank is another order, not a variant to
  // be trimmed.
  const std::vector<Case> cases = {
      {"held order is marked", "A-2", PlatformOrder("A-2", "inprocess"), "resource.conflict", 0},
      {"another number", "A-1", PlatformOrder("A-1 ", "inprocess"), "order.source_mismatch"},
      {"unknown status", "A-1", PlatformOrder("A-1", "mystery"), "order.source_mismatch"},
      {"marked observation", "A-1", marked, "order.source_mismatch"},
      {"another shop order", "A-1", other_shop, "order.source_mismatch"},
      {"status list cold", "A-1", PlatformOrder("A-1", "delivered"), "data.snapshot_cold"},
  };
  const std::vector<Order> held = {
      PlatformOrder("A-1", "confirmed"),
      Marked(PlatformOrder("A-2", "confirmed"), orders::kStatusInProcess)};
  OrderListings lists = ListingsOf(held);
  // The delivered list is left missing, not empty, which is what makes the last case cold: there
  // is no list that the observed order could join.
  for (orders::Status status : orders::AllStatuses()) {
    if (status != orders::kStatusDelivered) lists[status.code()];
  }
  ASSERT_TRUE(partner_.cache->StoreOrderCaches(
      c_, owner_, partner_.cache->lists().GenerationOf(owner_),
      partner_.cache->details().GenerationOf(owner_), lists, CompleteSet(held, clock_.Now())));
  const int stores = store_->calls("ReplaceOrderSnapshots");
  // The cases share one set of caches and need no reset, since a refusal must change nothing; the
  // checks after the loop confirm that.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    int reads = 0;
    auto r = partner_.cache->RefreshOrderFrom(c_, owner_, tc.number,
                                              [&](const ctx::Context&) -> errs::Result<Order> {
                                                ++reads;
                                                return tc.observed;
                                              });
    // This message is built when the code does not match, which includes an unexpected success, so
    // error() is called only if there is an error.
    EXPECT_TRUE(HasCode(r, tc.code)) << (r ? "ok" : r.error().Message());
    EXPECT_EQ(reads, tc.reads);
  }
  EXPECT_EQ(store_->calls("ReplaceOrderSnapshots"), stores);
  EXPECT_TRUE(store_->observed().empty());
  // A missing reader is reported as an error instead of being called.
  EXPECT_TRUE(
      HasCode(partner_.cache->RefreshOrderFrom(c_, owner_, "A-1", nullptr), "internal.error"));
  EXPECT_TRUE(HasCode(partner_.cache->RefreshOrderFrom(
                          c_, tenant::MustParse("apotheke-nord"), "A-1",
                          [](const ctx::Context&) -> errs::Result<Order> { return Order{}; }),
                      "tenant.unknown"));
}

// Nothing is held or stored beforehand, so there is no copy to put the order into. The refresh
// still succeeds and passes the order on, but must not create a snapshot from one order, which
// would look like a full picture of the shop.
TEST_F(OrderRefreshTest, TargetedRefreshWithColdDetailsOnlyTellsTheObserver) {
  Open({});
  ASSERT_TRUE(partner_.cache->RefreshOrderFrom(c_, owner_, "A-1",
                                               [](const ctx::Context&) -> errs::Result<Order> {
                                                 return PlatformOrder("A-1", "inprocess");
                                               }));
  ASSERT_EQ(store_->observed().size(), 1u);
  EXPECT_EQ(store_->observed()[0].status, "inprocess");
  // Compared with zero, not with an earlier count, because this test stores no caches during its
  // setup.
  EXPECT_EQ(store_->calls("ReplaceOrderSnapshots"), 0);
  EXPECT_FALSE(store_->Holds(owner_));
}

}  // namespace refreshtest
}  // namespace kalvento::integrations::shop
