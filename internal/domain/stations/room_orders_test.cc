/*
 * Drives WorkflowRoomOrders with in-memory sources and compares the order numbers that come out.
 * The fixture holds the order reader, the workflow reader and the intake; a test fills in the
 * candidates, sets a policy or an intake where it needs one, and calls Select. With those two left
 * null, the default policy applies and no approval is asked. Besides the filters, the tests cover
 * repeated numbers and the faults for an unknown status word and a room without inbox.
 */
#include "internal/domain/stations/room_orders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/domain/orders/order_error.h"
#include "internal/domain/stations/errors.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::stations {
namespace {

// Returns the same list whatever room and statuses are asked, so the results show only the
// filtering after the read; calls tells whether a read happened at all.
class Candidates final : public RoomOrderReader {
 public:
  errs::Result<std::vector<Order>> RoomOrders(
      const ctx::Context&, const tenant::ID&, Room,
      const std::vector<orders::Status>& statuses) override {
    ++calls;
    asked = statuses;
    return orders;
  }
  std::vector<Order> orders;
  std::vector<orders::Status> asked;
  int calls = 0;
};

class Policy final : public workflow::Reader {
 public:
  // Holds its own copy, so a later change to the caller's policy takes effect only through a new
  // reader.
  explicit Policy(workflow::Policy p) : p_(std::move(p)) {}
  errs::Result<workflow::Policy> Workflow(const ctx::Context&, const tenant::ID&) override {
    return p_;
  }

 private:
  workflow::Policy p_;
};

class Approvals final : public orders::IntakeApprovals {
 public:
  errs::Result<orders::IntakeApproval> Approval(const ctx::Context&, const tenant::ID&,
                                                const orders::Order& o) override {
    seen.push_back(o);
    // The number picks the outcome: F-1 needs approval and lacks it, F-2 needs none, F-3 needs it
    // and has it.
    return orders::IntakeApproval{.required = o.number.String() != "F-2",
                                  .approved = o.number.String() == "F-3",
                                  .signed_by = "",
                                  .signed_at = {},
                                  .method = ""};
  }
  std::vector<orders::Order> seen;
};

// Every order is paid with an ok prescription, which the filling test expects to find translated
// into the intake's types.
Order Make(std::string number, orders::Status status, Channel channel,
           std::string delivery_method = "", std::string delivery = "") {
  Order o;
  o.number = std::move(number);
  o.reservation = status;
  o.channel = channel;
  o.delivery_method = std::move(delivery_method);
  o.delivery = std::move(delivery);
  o.payment = PaymentStatus::kPaid;
  o.prescription = PrescriptionStatus::kOk;
  return o;
}

std::vector<std::string> Numbers(const errs::Result<std::vector<Order>>& orders) {
  std::vector<std::string> out;
  // A fault becomes a single entry with its message, so a failed call shows up in the comparison
  // and the missing list is not dereferenced.
  if (!orders) return {"fault: " + orders.error().Message()};
  for (const Order& o : *orders) out.push_back(o.number);
  return out;
}

class RoomOrdersTest : public ::testing::Test {
 protected:
  errs::Result<std::vector<Order>> Select(Room room) {
    // The sources are passed as borrowed pointers; the fixture's shared pointers keep them alive
    // during the call, and an unset one arrives as null.
    return WorkflowRoomOrders(ctx::Background(), tenant::MustParse("nord"), room,
                              RoomOrderSources{*rooms_, workflow_.get(), intake_.get()});
  }
  std::shared_ptr<Candidates> rooms_ = std::make_shared<Candidates>();
  std::shared_ptr<workflow::Reader> workflow_;
  std::shared_ptr<orders::IntakeApprovals> intake_;
};

TEST_F(RoomOrdersTest, RoomsTakeTheirOrdersByPolicyChannelAndFirstOccurrence) {
  using orders::kStatusManufactured;
  rooms_->orders = {
      Make("S-1", kStatusManufactured, Channel::kShipping),
      Make("S-2", kStatusManufactured, Channel::kUnknown),
      Make("P-1", kStatusManufactured, Channel::kPickup),
      // An unknown channel with another delivery value is of unknown kind.
      Make("U-1", kStatusManufactured, Channel::kUnknown, "", "Bote"),
      // "Machine" in any case is a pickup machine, whatever the channel.
      Make("M-1", kStatusManufactured, Channel::kShipping, "Machine"),
      // The second P-1 never counts, even where the first is dropped.
      Make("P-1", kStatusManufactured, Channel::kShipping),
  };
  struct Case {
    Room room;
    std::vector<std::string> want;
  };
  // Default policy: shipping takes shipping and unknown deliveries, pickup
  // takes pickup and machine deliveries of the pickup channel.
  for (const Case& c : std::vector<Case>{
           {Room::kShipping, {"S-1", "S-2", "U-1"}},
           {Room::kPickup, {"P-1"}},
       }) {
    SCOPED_TRACE(String(c.room));
    EXPECT_EQ(Numbers(Select(c.room)), c.want);
  }

  // A policy admitting unknown deliveries to pickup shows them there.
  workflow::Policy p = workflow::Defaults();
  p.pickup.deliveries.push_back("unknown");
  workflow_ = std::make_shared<Policy>(p);
  // M-1 stays out even now: its kind is machine rather than unknown, and its channel is shipping.
  // S-2 precedes P-1 because the candidates' order is kept.
  EXPECT_EQ(Numbers(Select(Room::kPickup)), (std::vector<std::string>{"S-2", "P-1", "U-1"}));
}

TEST_F(RoomOrdersTest, FillingAsksTheIntakeAndAPolicyWithoutStatusesReadsNothing) {
  rooms_->orders = {Make("F-1", orders::kStatusConfirmed, Channel::kShipping),
                    Make("F-2", orders::kStatusConfirmed, Channel::kShipping),
                    Make("F-3", orders::kStatusConfirmed, Channel::kShipping)};
  auto approvals = std::make_shared<Approvals>();
  intake_ = approvals;
  EXPECT_EQ(Numbers(Select(Room::kFilling)), (std::vector<std::string>{"F-2", "F-3"}));
  // The intake sees all three orders, including F-1, which it then holds back. The assertion also
  // guards the indexing below.
  ASSERT_EQ(approvals->seen.size(), 3u);
  EXPECT_EQ(approvals->seen[0].payment, orders::kPaymentPaid);
  EXPECT_EQ(approvals->seen[0].prescription, orders::kPrescriptionOk);

  workflow::Policy p = workflow::Defaults();
  p.filling.statuses.clear();
  workflow_ = std::make_shared<Policy>(p);
  // Clears the count left by the first Select, so the 0 expected below speaks for the empty policy
  // alone.
  rooms_->calls = 0;
  EXPECT_EQ(Numbers(Select(Room::kFilling)), std::vector<std::string>{});
  EXPECT_EQ(rooms_->calls, 0);

  // The first word parses, yet the second fails the whole call.
  p.filling.statuses = {"confirmed", "bestätigt"};
  workflow_ = std::make_shared<Policy>(p);
  auto bad = Select(Room::kFilling);
  ASSERT_FALSE(bad);
  ASSERT_NE(orders::FindError(bad.error()), nullptr);
  EXPECT_EQ(orders::FindError(bad.error())->code, apperr::Code("order.status_unknown"));

  // The policy with the unknown word is still set, but the room's own fault comes back because the
  // inbox check runs before the policy is read.
  auto print = Select(Room::kBatchPrint);
  ASSERT_FALSE(print);
  EXPECT_TRUE(errs::Is(print.error(), apperr::New("station.room_has_no_inbox")));
}

}  // namespace
}  // namespace kalvento::domain::stations
