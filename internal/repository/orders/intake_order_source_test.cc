/*
 * Drives IntakeOrderSource over a recording order source to show which status changes pass
 * straight through and which must first satisfy the workflow or the intake gate. A refusal is
 * checked twice, by its error code and by the write that did not happen. The recorded writes add
 * up within a test, so later expectations depend on the calls before them.
 */
#include "internal/domain/orders/intake_order_source.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/repository/orders/intake_test_support.h"

namespace kalvento::repository::orders {
namespace {

using namespace intaketest;  // NOLINT: the shared helpers of these tests
namespace orders = domain::orders;
using orders::IntakeOrderSource;
using orders::OrderWorkflow;

class IntakeOrderSourceTest : public IntakeTest {
 protected:
  void SetUp() override {
    IntakeTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so without this
    // check the lines below would run on a half-built fixture.
    if (IsSkipped() || HasFatalFailure()) return;
    source_->Hold(IntakeOrder());
    // Workflow and gated source share one intake, so an approval filed in a test is seen by both.
    flow_ = std::make_shared<OrderWorkflow>(std::make_shared<DefaultPolicy>(), intake_);
    gated_ = std::make_shared<IntakeOrderSource>(source_, intake_, flow_);
  }
  errs::Result<orders::StatusResult> Set(orders::Status target, orders::WriteOptions options = {},
                                         std::string_view number = "A-1") {
    return gated_->SetStatus(ctx_, Nord(), orders::ParseOrderNumber(number).value(), target,
                             options);
  }

  std::shared_ptr<OrderWorkflow> flow_;
  std::shared_ptr<IntakeOrderSource> gated_;
};

TEST_F(IntakeOrderSourceTest, ChangesOutsideProductionPassWithoutAnyGate) {
  // Not even a read: the order is not looked at.
  for (orders::Status target : {orders::kStatusConfirmed, orders::kStatusCanceled,
                                orders::kStatusOnHoldFeedback, orders::kStatusOnHoldOther}) {
    ASSERT_TRUE(Set(target));
  }
  EXPECT_EQ(source_->reads, 0);
  EXPECT_EQ(source_->writes, (std::vector<std::string>{"A-1:confirmed", "A-1:canceled",
                                                       "A-1:onhold_feedback", "A-1:onhold_other"}));
}

TEST_F(IntakeOrderSourceTest, ProductionWaitsForTheApprovalUnlessTheWriteSkipsIt) {
  EXPECT_EQ(CodeOf(Set(orders::kStatusInProcess)), "resource.precondition_failed");
  // The gate has to refuse before the source is written, not after.
  EXPECT_TRUE(source_->writes.empty());

  orders::WriteOptions skipping;
  skipping.skip_intake_approval = true;
  // Has no part in the gate; it shows that the options reach the source unchanged.
  skipping.mail_template_id = "abholbereit";
  auto written = Set(orders::kStatusInProcess, skipping);
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_EQ(source_->writes, std::vector<std::string>{"A-1:inprocess"});
  EXPECT_EQ(source_->last_options.mail_template_id, "abholbereit");

  // The next call uses default options, so it can pass only through the approval.
  Approve(IntakeOrder());
  ASSERT_TRUE(Set(orders::kStatusManufactured));
  EXPECT_EQ(source_->writes.back(), "A-1:manufactured");
}

TEST_F(IntakeOrderSourceTest, ProductionGatesTheOrderAsRead) {
  orders::Order pending = IntakeOrder("P-1");
  // Skipping the approval waives nothing else: an order with a pending status is still refused.
  pending.status_pending = true;
  source_->Hold(pending);
  orders::WriteOptions skipping;
  skipping.skip_intake_approval = true;
  EXPECT_EQ(CodeOf(Set(orders::kStatusComplete, skipping, "P-1")), "resource.precondition_failed");

  // Held under M-1 but naming itself M-2, so the order read is not the one asked for.
  source_->held["M-1"] = IntakeOrder("M-2");
  EXPECT_EQ(CodeOf(Set(orders::kStatusInProcess, skipping, "M-1")), "order.source_mismatch");
  EXPECT_TRUE(
      errs::Is(Set(orders::kStatusInProcess, skipping, "Z-9").error(), orders::kErrNotFound));
  EXPECT_TRUE(source_->writes.empty());
}

TEST_F(IntakeOrderSourceTest, WithoutWorkflowTheIntakeGateDecides) {
  IntakeOrderSource plain(source_, intake_, nullptr);
  // U-1 is never held by the source; SetStatusFromOrder judges the order it is handed.
  orders::Order unpaid = IntakeOrder("U-1");
  unpaid.payment = orders::kPaymentOpen;
  orders::WriteOptions skipping;
  skipping.skip_intake_approval = true;
  // A shipped order whose payment is still open waits for its evidence.
  EXPECT_EQ(
      CodeOf(plain.SetStatusFromOrder(ctx_, Nord(), unpaid, orders::kStatusInProcess, skipping)),
      "resource.precondition_failed");
  ASSERT_TRUE(
      plain.SetStatusFromOrder(ctx_, Nord(), IntakeOrder(), orders::kStatusInProcess, skipping));

  // With neither workflow nor intake the change is refused, even though the options skip the
  // approval.
  IntakeOrderSource ungated(source_, nullptr, nullptr);
  EXPECT_EQ(CodeOf(ungated.SetStatusFromOrder(ctx_, Nord(), IntakeOrder(), orders::kStatusInProcess,
                                              skipping)),
            "internal.unavailable");
  // Of the three calls, only the paid order's was written.
  EXPECT_EQ(source_->writes, std::vector<std::string>{"A-1:inprocess"});
}

}  // namespace
}  // namespace kalvento::repository::orders
