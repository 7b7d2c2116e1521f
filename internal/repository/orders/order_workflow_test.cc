#include "internal/domain/orders/order_workflow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "internal/repository/orders/intake_test_support.h"

namespace kalvento::repository::orders {
namespace {

using namespace intaketest;  // NOLINT: the shared helpers of these tests
namespace orders = domain::orders;
using orders::IntakeOrderSource;
using orders::OrderWorkflow;
namespace workflow = domain::workflow;

class FixedPolicy final : public workflow::Reader {
 public:
  explicit FixedPolicy(workflow::Policy policy) : policy_(std::move(policy)) {}
  errs::Result<workflow::Policy> Workflow(const ctx::Context&, const tenant::ID&) override {
    return policy_;
  }

 private:
  workflow::Policy policy_;
};

// The text parameter of a fault, or why there is none.
std::string Param(const errs::Error& err, std::string_view name) {
  auto fault = apperr::From(err);
  if (!fault || !fault->params()) return "<no params>";
  const apperr::ParamValue* value = fault->params()->Find(name);
  if (value == nullptr) return "<absent>";
  return std::get<std::string>(*value);
}

class OrderWorkflowTest : public IntakeTest {
 protected:
  void SetUp() override {
    IntakeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    policy_ = workflow::Defaults();
    Rebuild();
  }
  void Rebuild() {
    Build();
    flow_ = std::make_shared<OrderWorkflow>(std::make_shared<FixedPolicy>(policy_), intake_);
  }

  workflow::Policy policy_;
  std::shared_ptr<OrderWorkflow> flow_;
};

TEST_F(OrderWorkflowTest, FillingNamesThePolicysReasonAndThenAsksForTheApproval) {
  orders::Order pending = IntakeOrder();
  pending.status_pending = true;
  orders::Order fresh = IntakeOrder();
  fresh.status = orders::kStatusNew;
  orders::Order unprescribed = IntakeOrder();
  unprescribed.prescription = orders::kPrescriptionOpen;
  orders::Order unpaid = IntakeOrder();
  unpaid.payment = orders::kPaymentOpen;
  struct Case {
    const char* name;
    orders::Order order;
    std::string reason;
    std::string status;
  };
  const Case cases[] = {
      {"pending", pending, "filling_status_pending", "<absent>"},
      {"status", fresh, "filling_status_not_allowed", "new"},
      {"prescription", unprescribed, "filling_prescription_missing", "<absent>"},
      {"payment", unpaid, "filling_payment_required", "<absent>"},
      {"approval", IntakeOrder(), "filling_approval_required", "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto filled = flow_->Filling(ctx_, Nord(), c.order);
    ASSERT_FALSE(filled);
    EXPECT_EQ(CodeOf(filled.error()), "resource.precondition_failed");
    EXPECT_EQ(Param(filled.error(), "reason"), c.reason);
    EXPECT_EQ(Param(filled.error(), "status"), c.status);
  }
  // The approval's refusal is the cause.
  auto filled = flow_->Filling(ctx_, Nord(), IntakeOrder());
  ASSERT_FALSE(filled);
  EXPECT_TRUE(
      apperr::HasCode(apperr::From(filled.error())->cause(), "resource.precondition_failed"));

  source_->Hold(IntakeOrder());
  Approve(IntakeOrder());
  EXPECT_TRUE(flow_->Filling(ctx_, Nord(), IntakeOrder()));
}

TEST_F(OrderWorkflowTest, TheDeliveryMethodDecidesThePaymentRule) {
  policy_.filling.payment_overrides = {{.delivery = "kurier", .payment = "any"}};
  Rebuild();
  orders::Order order = IntakeOrder();
  order.payment = orders::kPaymentOpen;
  order.delivery_method = "Kurier";
  // Open payment: no approval is needed yet, and the courier takes any.
  EXPECT_TRUE(flow_->Filling(ctx_, Nord(), order));
  order.delivery_method = "Post";
  EXPECT_EQ(Param(flow_->Filling(ctx_, Nord(), order).error(), "reason"),
            "filling_payment_required");
}

TEST_F(OrderWorkflowTest, PrintabilityFollowsFulfilmentForFinishedOrders) {
  orders::Order manufactured = IntakeOrder();
  manufactured.status = orders::kStatusManufactured;
  // The filling rules refuse the status; the fulfilment rules pass it.
  EXPECT_EQ(policy_.FillingBlocker(orders::WorkflowFactsOf(manufactured)), "status_not_allowed");
  EXPECT_EQ(flow_->Printable(ctx_, Nord(), manufactured).value(), true);
  EXPECT_TRUE(flow_->WorkingForm(ctx_, Nord(), manufactured));

  manufactured.prescription = orders::kPrescriptionOpen;
  EXPECT_EQ(flow_->Printable(ctx_, Nord(), manufactured).value(), false);
  EXPECT_EQ(CodeOf(flow_->WorkingForm(ctx_, Nord(), manufactured)), "resource.precondition_failed");

  // A confirmed order is printable by the filling rules, once approved.
  EXPECT_EQ(CodeOf(flow_->Printable(ctx_, Nord(), IntakeOrder())), "resource.precondition_failed");
  source_->Hold(IntakeOrder());
  Approve(IntakeOrder());
  EXPECT_EQ(flow_->Printable(ctx_, Nord(), IntakeOrder()).value(), true);
}

TEST_F(OrderWorkflowTest, APendingOrderNeverAdvancesAndOthersNeedEvidenceAndApproval) {
  for (orders::Status status : orders::AllStatuses()) {
    SCOPED_TRACE(status.String());
    orders::Order pending = IntakeOrder();
    pending.status = status;
    pending.status_pending = true;
    EXPECT_EQ(CodeOf(flow_->AdvancementGate(ctx_, Nord(), /*skip_signature=*/true, pending)),
              "resource.precondition_failed");
  }
  orders::Order unpaid = IntakeOrder();
  unpaid.payment = orders::kPaymentOpen;
  EXPECT_EQ(CodeOf(flow_->Advancement(ctx_, Nord(), unpaid)), "resource.precondition_failed");
  EXPECT_EQ(CodeOf(flow_->Advancement(ctx_, Nord(), IntakeOrder())),
            "resource.precondition_failed");
  EXPECT_TRUE(flow_->AdvancementGate(ctx_, Nord(), /*skip_signature=*/true, IntakeOrder()));
  // Delivered orders need no evidence here and no approval.
  orders::Order delivered = unpaid;
  delivered.status = orders::kStatusDelivered;
  EXPECT_TRUE(flow_->Advancement(ctx_, Nord(), delivered));
}

TEST_F(OrderWorkflowTest, WithoutApprovalsTheGatesFailClosedUnlessInDemonstration) {
  orders::Order manufactured = IntakeOrder();
  manufactured.status = orders::kStatusManufactured;
  OrderWorkflow bare(std::make_shared<FixedPolicy>(policy_), nullptr);
  EXPECT_EQ(CodeOf(bare.Filling(ctx_, Nord(), IntakeOrder())), "internal.unavailable");
  EXPECT_EQ(CodeOf(bare.Printable(ctx_, Nord(), manufactured)), "internal.unavailable");
  EXPECT_EQ(CodeOf(bare.AdvancementGate(ctx_, Nord(), true, manufactured)), "internal.unavailable");
  EXPECT_EQ(CodeOf(OrderWorkflow(nullptr, intake_).Filling(ctx_, Nord(), IntakeOrder())),
            "internal.unavailable");

  // A live composition without signer: every gate refuses ...
  signer_ = nullptr;
  bool demo = false;
  options_.rehearsing = [&](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> {
    return demo;
  };
  Rebuild();
  EXPECT_EQ(CodeOf(flow_->Filling(ctx_, Nord(), IntakeOrder())), "internal.unavailable");
  EXPECT_EQ(CodeOf(flow_->WorkingForm(ctx_, Nord(), manufactured)), "internal.unavailable");
  EXPECT_EQ(CodeOf(flow_->Advancement(ctx_, Nord(), manufactured)), "internal.unavailable");
  // ... while in demonstration the policy alone decides.
  demo = true;
  EXPECT_TRUE(flow_->Filling(ctx_, Nord(), IntakeOrder()));
  EXPECT_TRUE(flow_->WorkingForm(ctx_, Nord(), manufactured));
  EXPECT_TRUE(flow_->Advancement(ctx_, Nord(), IntakeOrder()));
  orders::Order fresh = IntakeOrder();
  fresh.status = orders::kStatusNew;
  EXPECT_EQ(Param(flow_->Filling(ctx_, Nord(), fresh).error(), "reason"),
            "filling_status_not_allowed");
}

}  // namespace
}  // namespace kalvento::repository::orders
