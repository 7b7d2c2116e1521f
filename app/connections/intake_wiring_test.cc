/*
 * Wires the intake over a fake order source and checks when a status change gets through to
 * production. The tests with an order put it in the fake, wire, and then ask the gates directly or
 * through the source that the wiring left in the record. Refusals are told apart by code:
 * internal.unavailable without signer or demonstration, resource.precondition_failed with a signer
 * but no approval yet.
 */
#include "app/connections/intake_wiring.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/connections/intake_test_support.h"
#include "internal/domain/orders/change_status.h"
#include "internal/integrations/shoppool/pool.h"

namespace kalvento::app::connections {

namespace release = integrations::release;
namespace shoppool = integrations::shoppool;

namespace {

using namespace intaketest;  // NOLINT: the shared helpers of these tests

class IntakeWiringTest : public IntakeTest {
 protected:
  void Wire(std::shared_ptr<const release::Signer> signer) {
    // After the wiring in_.orders is the gated source, while source_ stays the fake beneath it,
    // where the tests hold orders and look up reads and writes.
    in_.orders = source_;
    WireOrderIntake(in_, {.store = st_,
                          .signer = std::move(signer),
                          .workflow = std::make_shared<DefaultPolicy>(),
                          .now = [this] { return now_; }});
    ASSERT_NE(in_.intake, nullptr);
    ASSERT_NE(in_.workflow, nullptr);
  }
  // Passes only the number, so for a production target the gated source has to read the order
  // itself.
  errs::Result<orders::StatusResult> Set(orders::Status target) {
    return in_.orders->SetStatus(ctx_, Nord(), IntakeOrder().number, target, {});
  }

  Integrations in_;
};

TEST_F(IntakeWiringTest, ALiveCompositionWithoutSignerRefusesProduction) {
  source_->Hold(IntakeOrder());
  Wire(nullptr);
  EXPECT_EQ(CodeOf(in_.workflow->Filling(ctx_, Nord(), IntakeOrder())), "internal.unavailable");
  EXPECT_EQ(CodeOf(in_.intake->Approval(ctx_, Nord(), IntakeOrder())), "internal.unavailable");
  EXPECT_EQ(CodeOf(Set(orders::kStatusInProcess)), "internal.unavailable");
  ASSERT_TRUE(Set(orders::kStatusOnHoldFeedback));
  // A single entry shows both halves: the refused change to in process wrote nothing, and the
  // hold, which is no production status, went through without a signer.
  EXPECT_EQ(source_->writes, std::vector<std::string>{"A-1:onhold_feedback"});
}

TEST_F(IntakeWiringTest, WithTheSignerTheApprovalOpensProduction) {
  source_->Hold(IntakeOrder());
  Wire(TestSigner());
  EXPECT_EQ(CodeOf(Set(orders::kStatusInProcess)), "resource.precondition_failed");
  ASSERT_TRUE(in_.intake->Approve(ctx_, Nord(), IntakeOrder().number, Signing("Eins")));
  ASSERT_TRUE(Set(orders::kStatusInProcess));
  EXPECT_TRUE(in_.workflow->Filling(ctx_, Nord(), IntakeOrder()));
}

// The gated source is named as the write from the order read: a status
// change into production reads its order once, and the gates judge that
// order. Unnamed, the gated source reads it again by number.
TEST_F(IntakeWiringTest, TheGatedSourceWritesFromTheOrderTheChangeRead) {
  source_->Hold(IntakeOrder());
  Wire(TestSigner());
  ASSERT_TRUE(in_.intake->Approve(ctx_, Nord(), IntakeOrder().number, Signing("Eins")));
  ASSERT_NE(in_.orders_from_order, nullptr);
  struct Case {
    const char* name;
    orders::StatusFromOrderSetter* from_order;
    int reads;
  };
  // Named, the order that ChangeStatus read is handed to the gates: one read. Unnamed, the gated
  // source is given the number and reads once more: two.
  const Case cases[] = {{"named", in_.orders_from_order, 1}, {"unnamed", nullptr, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds the order afresh and zeroes the count, so the second case starts like the first; the
    // approval given before the loop serves both.
    source_->Hold(IntakeOrder());
    source_->reads = 0;
    ASSERT_TRUE(orders::ChangeStatus(ctx_, Nord(), *in_.orders, c.from_order, IntakeOrder().number,
                                     orders::kStatusInProcess, {}));
    EXPECT_EQ(source_->reads, c.reads);
  }
}

TEST_F(IntakeWiringTest, DemonstrationIsAskedOfThePoolOnEveryGate) {
  source_->Hold(IntakeOrder());
  std::shared_ptr<shoppool::ShopPool> pool = officetest::SimulatedPool([this] { return now_; });
  ASSERT_NE(pool, nullptr);
  in_.shop_pool = pool;
  bool demo = true;
  // Captures demo by reference, so the assignment further down changes the pool's answer without
  // wiring again.
  in_.shop_pool->SetTestMode(
      [&](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> { return demo; });
  // Without a signer, demonstration mode alone can open the gates here.
  Wire(nullptr);
  EXPECT_TRUE(in_.workflow->Filling(ctx_, Nord(), IntakeOrder()));
  ASSERT_TRUE(Set(orders::kStatusInProcess));
  demo = false;
  EXPECT_EQ(CodeOf(Set(orders::kStatusInProcess)), "internal.unavailable");

  // A record with the demo flag and no pool takes the constant answer; it is wired over the fake,
  // not over the source already gated in in_.
  Integrations demo_installation;
  demo_installation.demo = true;
  demo_installation.orders = source_;
  WireOrderIntake(demo_installation, {.store = st_,
                                      .signer = nullptr,
                                      .workflow = std::make_shared<DefaultPolicy>(),
                                      .now = [this] { return now_; }});
  EXPECT_TRUE(demo_installation.workflow->Filling(ctx_, Nord(), IntakeOrder()));
}

TEST_F(IntakeWiringTest, WithoutOrderSourceNothingIsBuilt) {
  Integrations none;
  // The empty workflow and clock do no harm, as the wiring returns before it uses them.
  WireOrderIntake(none, {.store = st_, .signer = TestSigner(), .workflow = {}, .now = {}});
  EXPECT_EQ(none.intake, nullptr);
  EXPECT_EQ(none.orders, nullptr);
}

}  // namespace
}  // namespace kalvento::app::connections
