/*
 * Checks the inbox rules with small hand-built orders: acceptance by room, the handling of
 * repeated numbers and the split by batch production. Make builds each order from the fields that
 * the rules read, and Numbers reduces a result to its order numbers so that content and sequence
 * are compared together. No store or registry is involved.
 */
#include "internal/domain/stations/inbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/domain/stations/stations_test_support.h"

namespace kalvento::domain::stations {
namespace {

Order Make(std::string number, orders::Status status, PaymentStatus payment,
           PrescriptionStatus prescription, Channel channel) {
  Order o;
  o.number = std::move(number);
  // Derived from the number, so "a" gets "shop-a" and a test can tell whether the id or the number
  // was copied.
  o.id = "shop-" + o.number;
  o.reservation = status;
  o.payment = payment;
  o.prescription = prescription;
  o.channel = channel;
  return o;
}

std::vector<std::string> Numbers(const std::vector<Order>& orders) {
  std::vector<std::string> out;
  for (const Order& o : orders) out.push_back(o.number);
  return out;
}

TEST(InboxTest, RoomsTakeTheirOrders) {
  using P = PaymentStatus;
  using R = PrescriptionStatus;
  struct Case {
    const char* name;
    Room room;
    Order order;
    bool taken;
  };
  // The canceled and the complete office order have the same payment, prescription and channel, so
  // their different results come from the room's inbox statuses alone. The two cases with an
  // unknown channel show that shipping takes such an order and pickup does not.
  const Case cases[] = {
      {"office: billed is not enough", Room::kOffice,
       Make("1", orders::kStatusConfirmed, P::kBilled, R::kOk, Channel::kShipping), false},
      {"office: paid", Room::kOffice,
       Make("1", orders::kStatusConfirmed, P::kPaid, R::kOk, Channel::kShipping), true},
      {"office: canceled but paid", Room::kOffice,
       Make("1", orders::kStatusCanceled, P::kPaid, R::kOk, Channel::kShipping), true},
      {"office: never complete", Room::kOffice,
       Make("1", orders::kStatusComplete, P::kPaid, R::kOk, Channel::kShipping), false},
      {"filling: collected, open payment", Room::kFilling,
       Make("1", orders::kStatusConfirmed, P::kOpen, R::kReceived, Channel::kPickup), true},
      {"filling: shipped, open payment", Room::kFilling,
       Make("1", orders::kStatusConfirmed, P::kOpen, R::kReceived, Channel::kShipping), false},
      {"shipping: unknown channel", Room::kShipping,
       Make("1", orders::kStatusManufactured, P::kOpen, R::kNone, Channel::kUnknown), true},
      {"pickup: unknown channel", Room::kPickup,
       Make("1", orders::kStatusManufactured, P::kOpen, R::kNone, Channel::kUnknown), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto taken = SelectRoomOrders(c.room, {c.order});
    ASSERT_TRUE(taken) << taken.error().Message();
    // Each case passes a single order, so the size says whether it was taken.
    EXPECT_EQ(taken->size(), c.taken ? 1u : 0u);
  }
  // The two orders differ only in the channel: with an open payment, pickup is ready and shipping
  // is not.
  EXPECT_TRUE(Make("1", orders::kStatusConfirmed, P::kOpen, R::kOk, Channel::kPickup).IsReady());
  EXPECT_FALSE(Make("1", orders::kStatusConfirmed, P::kOpen, R::kOk, Channel::kShipping).IsReady());
}

TEST(InboxTest, FirstOfEachNumberAndRoomsWithoutInbox) {
  using P = PaymentStatus;
  using R = PrescriptionStatus;
  // The first "7" is billed, which the office refuses, and it still uses up the number, so the
  // paid "7" after it is dropped. The first "8" is taken and the second is a duplicate, which
  // leaves one "8".
  const std::vector<Order> orders = {
      Make("7", orders::kStatusConfirmed, P::kBilled, R::kOk, Channel::kShipping),  // refused
      Make("7", orders::kStatusConfirmed, P::kPaid, R::kOk, Channel::kShipping),
      Make("8", orders::kStatusConfirmed, P::kPaid, R::kOk, Channel::kShipping),
      Make("8", orders::kStatusConfirmed, P::kPaid, R::kOk, Channel::kShipping),
  };
  auto taken = SelectRoomOrders(Room::kOffice, orders);
  ASSERT_TRUE(taken);
  EXPECT_EQ(Numbers(*taken), std::vector<std::string>{"8"});

  // The room is refused before any order is looked at, so an empty list gives the error as well.
  auto none = SelectRoomOrders(Room::kQuickPrint, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(fixtures::Describe(none.error()), "station.room_has_no_inbox");
  EXPECT_EQ(none.error().Message(), "room \"quick-print\" has no order inbox");
}

TEST(InboxTest, SplitByBatchProduction) {
  std::vector<Order> orders;
  for (const char* n : {"a", "b", "c", "d", "e"}) {
    orders.push_back(Make(n, orders::kStatusConfirmed, PaymentStatus::kPaid,
                          PrescriptionStatus::kOk, Channel::kPickup));
  }
  // The last two values are packages and remaining. This match has 0 packages but 3 remaining,
  // which shows that remaining does not count towards the queue.
  const BatchProductionMatch empty{"B1", "R1", "Blüte", 0, 3};
  const BatchProductionMatch stocked{"B2", "R2", "Blüte", 2, 1};
  // Only "a" has both a full plan and a match with packages. "b" has no packages, "c" has no
  // matches, "d" is not fully produced, and "e" is left out to cover an order without a plan.
  const std::unordered_map<std::string, BatchProductionPlan> plans = {
      {"a", {true, {empty, stocked}}},
      {"b", {true, {empty}}},
      {"c", {true, {}}},
      {"d", {false, {stocked}}},
  };
  const FillingSplit split = SplitRoomByBatchProduction(orders, plans);
  EXPECT_EQ(Numbers(split.to_fill), (std::vector<std::string>{"b", "c", "d", "e"}));
  ASSERT_EQ(split.queue.size(), 1u);
  EXPECT_EQ(split.queue[0].order_number, "a");
  EXPECT_EQ(split.queue[0].id, "shop-a");
  EXPECT_EQ(split.queue[0].channel, Channel::kPickup);
  // The match without packages stays in the entry, in its original place.
  EXPECT_EQ(split.queue[0].matches, (std::vector<BatchProductionMatch>{empty, stocked}));
}

}  // namespace
}  // namespace kalvento::domain::stations
