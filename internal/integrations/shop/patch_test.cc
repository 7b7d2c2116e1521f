/*
 * Checks how an OrderStatusPatch is edited in memory: marking an order as pending and replacing a
 * changed order across the status lists, the detail set and the reservation queue. Held builds the
 * patch these edits start from, Row makes its rows, and Numbers reduces a list to its order
 * numbers so that content and sequence are compared in one step. Further tests cover the
 * comparison of two orders and how a pending target is stored.
 */
#include "internal/integrations/shop/patch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvento::integrations::shop {
namespace patchtest {

namespace orders = domain::orders;

Order Row(std::string number, std::string status) {
  Order o;
  o.number = std::move(number);
  o.status = std::move(status);
  return o;
}

std::vector<std::string> Numbers(const std::vector<Order>& rows) {
  std::vector<std::string> out;
  for (const Order& row : rows) out.push_back(row.number);
  return out;
}

// "A-1" confirmed, with "B-2" beside it, in the lists, a complete detail set
// and the reservation queue.
OrderStatusPatch Held() {
  OrderStatusPatch p;
  p.listings[orders::kStatusConfirmed.code()] = {Row("A-1", "confirmed"), Row("B-2", "confirmed")};
  p.listings[orders::kStatusComplete.code()] = {Row("C-3", "complete")};
  p.details.orders = std::vector<Order>{Row("A-1", "confirmed"), Row("B-2", "confirmed")};
  p.details.reservation_numbers = std::vector<std::string>{"A-1", "B-2"};
  // ReplaceChangedOrder updates the detail orders and reservation numbers of a complete set;
  // IncompleteSetKeepsItsDetails clears this flag to see both left alone.
  p.details.reservations_complete = true;
  p.details.pending = ReservationQueueSnapshot{
      .orders = std::vector<Order>{Row("A-1", "confirmed"), Row("B-2", "confirmed")}};
  return p;
}

TEST(SameOrderTest, DiffersOnlyWhereBothSidesKnow) {
  const auto order = [](std::string number, std::string id, std::int64_t pharmacy) {
    Order o = Row(std::move(number), "new");
    o.id = std::move(id);
    o.pharmacy_id = pharmacy;
    return o;
  };
  struct Case {
    Order a, b;
    bool same;
  };
  // An empty id or a pharmacy of 0 counts as unknown: in the second case the left side lacks the
  // id and the right side the pharmacy, and the two still match. A difference counts once both
  // sides carry a value.
  const Case cases[] = {
      {order("A", "x", 7), order("A", "x", 7), true},
      {order("A", "", 7), order("A", "x", 0), true},
      {order("A", "x", 7), order("B", "x", 7), false},
      {order("A", "x", 7), order("A", "y", 7), false},
      {order("A", "x", 7), order("A", "x", 8), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameOrder(c.a, c.b), c.same) << c.a.number << c.a.id << c.b.number << c.b.id;
  }
}

TEST(MarkOrderPendingTest, MarksEveryCopyWithItsTargetAndClearsBoth) {
  OrderStatusPatch p = Held();
  MarkOrderPending(p, "A-1", true, orders::kStatusInProcess);
  for (const Order* copy : {&p.listings[orders::kStatusConfirmed.code()][0],
                            &(*p.details.orders)[0], &(*p.details.pending->orders)[0]}) {
    EXPECT_TRUE(copy->status_pending);
    EXPECT_EQ(copy->pending_status, "inprocess");
  }
  // The mark goes by number, so the neighbour in the same list stays unmarked.
  EXPECT_FALSE(p.listings[orders::kStatusConfirmed.code()][1].status_pending);
  MarkOrderPending(p, "A-1", false);
  EXPECT_EQ(p.listings[orders::kStatusConfirmed.code()][0], Row("A-1", "confirmed"));
  EXPECT_EQ((*p.details.pending->orders)[0], Row("A-1", "confirmed"));
}

TEST(ReplaceChangedOrderTest, CompleteOrderLeavesListReservationSetAndQueue) {
  OrderStatusPatch p = Held();
  Order done = Row("A-1", "complete");
  done.id = "shop-1";
  ReplaceChangedOrder(p, done);
  EXPECT_EQ(Numbers(p.listings[orders::kStatusConfirmed.code()]), std::vector<std::string>{"B-2"});
  EXPECT_EQ(Numbers(p.listings[orders::kStatusComplete.code()]),
            (std::vector<std::string>{"C-3", "A-1"}));
  EXPECT_EQ(p.listings[orders::kStatusComplete.code()].back(), done);
  // The detail set keeps A-1 in its place with the new status, while the reservation numbers below
  // drop it because a complete order reserves nothing.
  EXPECT_EQ((*p.details.orders)[0], done);
  EXPECT_EQ(*p.details.reservation_numbers, std::vector<std::string>{"B-2"});
  EXPECT_EQ(Numbers(*p.details.pending->orders), std::vector<std::string>{"B-2"});
}

TEST(ReplaceChangedOrderTest, ReservingOrderJoinsSetAndQueue) {
  OrderStatusPatch p = Held();
  ReplaceChangedOrder(p, Row("D-4", "inprocess"));
  // Held has no list for this status, so the replacement has to create it.
  EXPECT_EQ(Numbers(p.listings[orders::kStatusInProcess.code()]), std::vector<std::string>{"D-4"});
  EXPECT_EQ(p.details.reservation_numbers->back(), "D-4");
  EXPECT_EQ(p.details.orders->back().number, "D-4");
  EXPECT_EQ(p.details.pending->orders->back().number, "D-4");
}

TEST(ReplaceChangedOrderTest, UnknownStatusLeavesEveryStoredList) {
  OrderStatusPatch p = Held();
  ReplaceChangedOrder(p, Row("A-1", "archived"));
  for (orders::Status status : orders::AllStatuses()) {
    // Looks up with find, since indexing the map would add empty lists for the statuses the patch
    // does not hold.
    auto it = p.listings.find(status.code());
    if (it == p.listings.end()) continue;
    for (const Order& row : it->second) EXPECT_NE(row.number, "A-1") << status.String();
  }
}

TEST(ReplaceChangedOrderTest, IncompleteSetKeepsItsDetails) {
  OrderStatusPatch p = Held();
  p.details.reservations_complete = false;
  p.details.orders = std::vector<Order>{};
  p.details.reservation_numbers = std::vector<std::string>{};
  // This status reserves stock, so a complete set would take the order in, as it does D-4 above;
  // here both empty lists stay empty.
  ReplaceChangedOrder(p, Row("A-1", "inprocess"));
  EXPECT_TRUE(p.details.orders->empty());
  EXPECT_TRUE(p.details.reservation_numbers->empty());
}

TEST(PendingStatusTest, StoredOnlyWhileMarked) {
  Order o = Row("A-1", "confirmed");
  auto plain = EncodeOrder(o);
  ASSERT_TRUE(plain);
  // An order without a mark is written without the field at all, not with an empty value.
  EXPECT_EQ(plain->find("PendingStatus"), std::string::npos);
  SetPendingMark(o, true, orders::kStatusComplete);
  auto marked = EncodeOrder(o);
  ASSERT_TRUE(marked);
  auto back = DecodeOrder(*marked);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, o);
  EXPECT_EQ(back->pending_status, "complete");
}

}  // namespace patchtest
}  // namespace kalvento::integrations::shop
