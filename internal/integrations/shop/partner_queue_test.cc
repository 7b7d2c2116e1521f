/*
 * Runs the reservation queue's continuation against the fixture's platform and checks what each
 * run asks for and what it leaves in the cache. Each test opens the integration with the orders
 * the platform knows, puts a queue in place with Salvaged and then calls ContinueReservations. The
 * logged detail reads show which rows a run asked for, while ReservationProgressOf and the held
 * lists show the stored result. Covered are a queue that finishes over several runs, rows that
 * fail, and queues that must stay incomplete.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/partner_test_support.h"

namespace kalvento::integrations::shop {
namespace queuetest {

namespace orders = domain::orders;
using partnertest::HasCode;
using partnertest::PlatformOrder;

std::vector<std::string> Numbers(const std::vector<Order>& rows) {
  std::vector<std::string> out;
  for (const Order& row : rows) out.push_back(row.number);
  return out;
}

class ReservationQueueTest : public partnertest::OrdersPlatformTest {
 protected:
  std::vector<Order> Queue() {
    // EXPECT_TRUE records a failure but does not stop the test, so the condition is repeated below
    // to keep an empty optional from being dereferenced.
    auto details = partner_.cache->details().Load(c_, owner_);
    EXPECT_TRUE(details && *details && (*details)->pending);
    return details && *details && (*details)->pending ? *(*details)->pending->orders
                                                      : std::vector<Order>{};
  }
};

TEST_F(ReservationQueueTest, AQueueOfAHundredFinishesInRunsOfFortyFortyAndTwenty) {
  std::vector<Order> shop = Orders("Q", 100, "confirmed");
  // This order reserves no stock and is not part of the queue; its list must still be there once
  // the reserving lists are rebuilt.
  shop.push_back(PlatformOrder("D-1", "delivered"));
  Open(shop);
  auto none = partner_.cache->ReservationProgressOf(c_, owner_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Without a queue the continuation succeeds and has nothing to do.
  ASSERT_TRUE(partner_.refresh->ContinueReservations(c_, owner_));
  Salvaged(shop);

  // Collects the numbers over all runs. The runs make 40, 40 and 20 reads, so 100 distinct numbers
  // mean that no order was read twice.
  std::set<std::string> read;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    // Without this the count below would include the reads of earlier runs.
    platform_->ClearRequests();
    auto r = partner_.refresh->ContinueReservations(c_, owner_);
    const std::vector<std::string> reads = DetailReads();
    EXPECT_EQ(reads.size(), run < 2 ? 40u : 20u);
    read.insert(reads.begin(), reads.end());
    if (run < 2) {
      EXPECT_TRUE(HasCode(r, "data.reservations_incomplete"));
      auto progress = partner_.cache->ReservationProgressOf(c_, owner_);
      ASSERT_TRUE(progress && *progress);
      EXPECT_EQ((*progress)->held, 40 * (run + 1));
      EXPECT_EQ((*progress)->total, 100);
    } else {
      EXPECT_TRUE(r) << r.error().Message();
    }
  }
  EXPECT_EQ(read.size(), 100u);

  auto details = partner_.cache->details().Load(c_, owner_);
  ASSERT_TRUE(details && *details);
  EXPECT_TRUE((*details)->reservations_complete);
  EXPECT_FALSE((*details)->pending);
  auto set = partner_.cache->LocalReservationOrders(c_, owner_);
  ASSERT_TRUE(set) << set.error().Message();
  EXPECT_EQ(set->size(), 100u);
  const std::vector<Order> confirmed = HeldList(orders::kStatusConfirmed);
  ASSERT_EQ(confirmed.size(), 100u);
  // The finished set replaces the listed rows with the detailed ones, so the list now carries
  // lines.
  EXPECT_FALSE(confirmed.front().lines.empty());
  EXPECT_EQ(Numbers(HeldList(orders::kStatusDelivered)), (std::vector<std::string>{"D-1"}));
  auto after = partner_.cache->ReservationProgressOf(c_, owner_);
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
}

TEST_F(ReservationQueueTest, RowsThatFailMoveBehindTheOthers) {
  std::vector<Order> shop = Orders("Q", 4, "confirmed");
  // The platform has Q-03 as canceled while the queue below still lists it as confirmed, so its
  // detail read succeeds but the row is refused.
  shop[3].status = "canceled";
  Open(shop);
  std::vector<Order> listed = Orders("Q", 4, "confirmed");
  Salvaged(listed);
  const std::string q0 = std::string(shoptest::kPrefix) + "/orders/Q-00";
  platform_->SetHook([q0](const shoptest::Logged& r) {
    return r.path == q0 ? std::optional<shoptest::Override>({.status = 503, .unhandled = true})
                        : std::nullopt;
  });
  auto r = partner_.refresh->ContinueReservations(c_, owner_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(partnertest::HoldsCode(r.error(), "partner.upstream"));
  EXPECT_TRUE(partnertest::HoldsCode(r.error(), "data.reservations_incomplete"));
  // Q-00 failed on the 503 and Q-03 on its status. Both move behind the two rows that were read
  // and keep their order between themselves.
  EXPECT_EQ(Numbers(Queue()), (std::vector<std::string>{"Q-01", "Q-02", "Q-00", "Q-03"}));

  // A row that no longer reserves stock keeps every later run incomplete.
  platform_->SetHook(nullptr);
  platform_->ClearRequests();
  EXPECT_TRUE(
      HasCode(partner_.refresh->ContinueReservations(c_, owner_), "data.reservations_incomplete"));
  // Q-01 and Q-02 were stored as read by the first run and are not asked for again.
  EXPECT_EQ(DetailReads(), (std::vector<std::string>{"Q-00", "Q-03"}));
  // Q-00 is read this time; only Q-03 fails, and it is last already, so the order does not change.
  EXPECT_EQ(Numbers(Queue()), (std::vector<std::string>{"Q-01", "Q-02", "Q-00", "Q-03"}));
  auto progress = partner_.cache->ReservationProgressOf(c_, owner_);
  ASSERT_TRUE(progress && *progress);
  EXPECT_EQ((*progress)->held, 3);
  EXPECT_EQ((*progress)->total, 4);
}

TEST_F(ReservationQueueTest, AQueueWithoutItsTotalOrWithAPendingRowNeverCompletes) {
  for (bool total_known : {false, true}) {
    SCOPED_TRACE(total_known);
    std::vector<Order> shop = Orders("Q", 2, "confirmed");
    Open(shop);
    if (total_known) SetPendingMark(shop[1], true, orders::kStatusInProcess);
    Salvaged(shop, total_known);
    EXPECT_TRUE(HasCode(partner_.refresh->ContinueReservations(c_, owner_),
                        "data.reservations_incomplete"));
    // With the total unknown both rows are read and the queue is still incomplete. With it known,
    // the marked row is passed over, which leaves one read.
    EXPECT_EQ(DetailReads().size(), total_known ? 1u : 2u);
    auto progress = partner_.cache->ReservationProgressOf(c_, owner_);
    ASSERT_TRUE(progress && *progress);
    EXPECT_EQ((*progress)->total.has_value(), total_known);
    EXPECT_FALSE(Queue().empty());
  }
}

}  // namespace queuetest
}  // namespace kalvento::integrations::shop
