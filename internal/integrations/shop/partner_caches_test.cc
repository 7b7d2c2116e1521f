/*
 * Checks what an order change does to the cached orders and to the gate, on success, refusal and
 * failure. The fixture seeds a snapshot store with one confirmed order and builds a partner over
 * it, so each test can tell from the store and the two caches how far a call got. Background work
 * is started on the same gate to show that a change cancels it.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/partner_test_support.h"
#include "internal/integrations/shop/shoptest/snapshot_store.h"

namespace kalvento::integrations::shop {
namespace {

namespace orders = domain::orders;
using partnertest::HasCode;

// Every test starts with order A-100 in the store, while the in-memory caches fill only once
// something reads through them.
class MutateOrdersTest : public partnertest::PlatformTest {
 protected:
  MutateOrdersTest() {
    PartnerOptions o = platform_.ClientOptions();
    o.snapshots = store_;
    partner_ = partnertest::ClientFor(std::move(o));
    const clock::Instant at = clock_.Now();
    Order row = partnertest::PlatformOrder("A-100", "confirmed");
    // The listing and the details are stored with the same fetch time and the same row.
    EXPECT_TRUE(store_->ReplaceOrderSnapshots(
        c_, owner_,
        {{.status = orders::kStatusConfirmed, .orders = std::vector<Order>{row}, .fetched_at = at}},
        {.orders = std::vector<Order>{row},
         .reservation_numbers = std::vector<std::string>{"A-100"},
         .fetched_at = at,
         .reservations_complete = true}));
  }

  // Loads both caches from the store.
  void Warm() {
    // A read can succeed and still hold nothing, so both the result and its optional are checked.
    auto list = partner_->lists().Read(c_, owner_, orders::kStatusConfirmed);
    ASSERT_TRUE(list && *list);
    auto details = partner_->details().Read(c_, owner_);
    ASSERT_TRUE(details && *details);
  }

  const ctx::Context c_ = ctx::Background();
  std::shared_ptr<shoptest::MemorySnapshotStore> store_ =
      std::make_shared<shoptest::MemorySnapshotStore>();
  std::shared_ptr<Partner> partner_;
};

TEST_F(MutateOrdersTest, FailingMutationStillLeavesTheCachesEmpty) {
  Warm();
  const errs::Error failed = errs::New("the dashboard refused");
  // Set from within the mutation, because only there can the order be seen: the caches must be
  // empty before the work starts, not merely after it.
  bool caches_cold_inside = false;
  auto r = partner_->MutateOrders(c_, owner_, [&](const ctx::Context&) -> errs::Result<void> {
    caches_cold_inside = !partner_->lists().FetchTimeOf(owner_, orders::kStatusConfirmed);
    return errs::Fail(failed);
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(errs::Is(r.error(), failed));
  EXPECT_TRUE(caches_cold_inside);
  EXPECT_FALSE(store_->Holds(owner_));
  // One change moves each generation to 1; the reads in Warm leave it alone.
  EXPECT_EQ(partner_->lists().GenerationOf(owner_), 1u);
  EXPECT_EQ(partner_->details().GenerationOf(owner_), 1u);
  auto list = partner_->lists().Read(c_, owner_, orders::kStatusConfirmed);
  ASSERT_TRUE(list);
  // The read itself succeeds and finds nothing, since the stored snapshots went with the caches.
  EXPECT_FALSE(*list);
  // The failed change must give up its place at the gate.
  EXPECT_EQ(partner_->gate().interactive(), 0);
}

TEST_F(MutateOrdersTest, RefusalsRunNoMutation) {
  bool ran = false;
  const orders::Work work = [&](const ctx::Context&) -> errs::Result<void> {
    ran = true;
    return {};
  };
  // Another pharmacy is refused before the gate is entered.
  EXPECT_TRUE(HasCode(partner_->MutateOrders(c_, tenant::MustParse("apotheke-nord"), work),
                      "tenant.unknown"));
  auto missing = partner_->MutateOrders(c_, owner_, nullptr);
  EXPECT_TRUE(HasCode(missing, "internal.error"));
  EXPECT_TRUE(!missing && errs::Is(missing.error(), kErrMutationMissing));
  // Both refusals came before the invalidation, so the seeded snapshots are still there.
  EXPECT_TRUE(store_->Holds(owner_));

  const errs::Error down = errs::New("store down");
  store_->set_hook([&](const ctx::Context&, std::string_view op) -> errs::Result<void> {
    // Only the delete fails, which stops the change between entering the gate and running the
    // work.
    if (op == "DeleteOrderSnapshots") return errs::Fail(down);
    return {};
  });
  auto blocked = partner_->MutateOrders(c_, owner_, work);
  EXPECT_TRUE(HasCode(blocked, "internal.error"));
  EXPECT_TRUE(!blocked && errs::Is(blocked.error(), down));
  EXPECT_FALSE(ran);
  // The stale stored set stays out of memory until the next store.
  auto list = partner_->lists().Read(c_, owner_, orders::kStatusConfirmed);
  ASSERT_TRUE(list);
  EXPECT_FALSE(*list);
}

TEST_F(MutateOrdersTest, MutationPreemptsABackgroundRun) {
  std::promise<void> running;
  std::thread background([&] {
    auto r = partner_->gate().RunBackground(c_, [&](const ctx::Context& bc) {
      running.set_value();
      // Blocks until the context is cancelled, so the job can end only through preemption.
      bc.Wait();
      return errs::Result<void>(errs::Fail(bc.Err()));
    });
    EXPECT_TRUE(!r && errs::Is(r.error(), ctx::kCanceled));
  });
  // Without this wait the change could pass the gate before the background job is inside, and
  // nothing would be preempted.
  running.get_future().wait();
  bool ran = false;
  auto r = partner_->MutateOrders(c_, owner_, [&](const ctx::Context&) -> errs::Result<void> {
    ran = true;
    return {};
  });
  background.join();
  EXPECT_TRUE(r);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kalvento::integrations::shop
