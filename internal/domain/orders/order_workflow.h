#pragma once

// The order workflow facts: the pharmacy's workflow policy applied to one
// order and combined with its intake approval, answering what the weighing
// bench, the print parts and the status changes ask before they act: may
// the order be filled, may a working form be printed for it, may its status
// advance into production.

#include <memory>

#include "internal/domain/orders/intake_approvals.h"
#include "internal/domain/orders/order.h"
#include "internal/domain/workflow/policy.h"
#include "internal/domain/workflow/reader.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::orders {

// The workflow facts of an order: the values the pharmacy's workflow policy
// decides on.
domain::workflow::Facts WorkflowFactsOf(const Order& order);

class OrderWorkflow {
 public:
  // The reader is the pharmacy's settings; without intake approvals every
  // step that asks for the approval is internal.unavailable.
  OrderWorkflow(std::shared_ptr<domain::workflow::Reader> reader,
                std::shared_ptr<OrderIntakeApprovals> intake)
      : reader_(std::move(reader)), intake_(std::move(intake)) {}

  // Whether the order may be weighed: resource.precondition_failed with the
  // reason "filling_" + the policy's blocker (and the status for a status
  // the policy does not fill), or "filling_approval_required" over the
  // intake gate's refusal.
  errs::Result<void> Filling(const ctx::Context& c, const tenant::ID& pharmacy, const Order& order);
  // Manufactured and pickupready orders by the fulfilment rules, others by
  // the filling rules; a printable order must also pass the intake gate.
  errs::Result<bool> Printable(const ctx::Context& c, const tenant::ID& pharmacy,
                               const Order& order);
  // Printable, else resource.precondition_failed.
  errs::Result<void> WorkingForm(const ctx::Context& c, const tenant::ID& pharmacy,
                                 const Order& order);
  // A pending order never advances; one of the intake stage or in process
  // only with its fulfilment evidence; then the intake gate unless told to
  // skip it.
  errs::Result<void> Advancement(const ctx::Context& c, const tenant::ID& pharmacy,
                                 const Order& order) {
    return AdvancementGate(c, pharmacy, false, order);
  }
  errs::Result<void> AdvancementGate(const ctx::Context& c, const tenant::ID& pharmacy,
                                     bool skip_signature, const Order& order);

 private:
  errs::Result<domain::workflow::Policy> Policy(const ctx::Context& c, const tenant::ID& pharmacy);

  const std::shared_ptr<domain::workflow::Reader> reader_;
  const std::shared_ptr<OrderIntakeApprovals> intake_;
};

}  // namespace kalvento::domain::orders
