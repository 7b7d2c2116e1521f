#pragma once

// The order source the orders domain writes through: every status change
// that moves an order into production (in process up to complete) first
// passes the workflow's advancement gate, or the intake gate where no
// workflow is wired; reads and the other status changes go to the live
// source unchanged.

#include <memory>
#include <vector>

#include "internal/domain/orders/intake_approvals.h"
#include "internal/domain/orders/order_workflow.h"
#include "internal/domain/orders/source.h"

namespace kalvento::domain::orders {

class IntakeOrderSource final : public orders::Source, public orders::StatusFromOrderSetter {
 public:
  IntakeOrderSource(std::shared_ptr<orders::Source> source,
                    std::shared_ptr<orders::OrderIntakeApprovals> intake,
                    std::shared_ptr<OrderWorkflow> workflow)
      : source_(std::move(source)), intake_(std::move(intake)), workflow_(std::move(workflow)) {}

  errs::Result<orders::Order> Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                    const orders::OrderNumber& number) override;
  errs::Result<std::vector<orders::Order>> OrdersByStatus(const ctx::Context& c,
                                                          const tenant::ID& pharmacy,
                                                          orders::Status status,
                                                          const orders::Query& query) override;
  // A production target reads the order first (order.source_mismatch when
  // another comes back) and is gated as SetStatusFromOrder.
  errs::Result<orders::StatusResult> SetStatus(const ctx::Context& c, const tenant::ID& pharmacy,
                                               const orders::OrderNumber& number,
                                               orders::Status target,
                                               const orders::WriteOptions& options) override;
  // The skip_intake_approval option waives the approval, not the other
  // gates. The write goes to the source by number with the options as given.
  errs::Result<orders::StatusResult> SetStatusFromOrder(
      const ctx::Context& c, const tenant::ID& pharmacy, const orders::Order& order,
      orders::Status target, const orders::WriteOptions& options) override;

 private:
  const std::shared_ptr<orders::Source> source_;
  const std::shared_ptr<orders::OrderIntakeApprovals> intake_;
  const std::shared_ptr<OrderWorkflow> workflow_;
};

}  // namespace kalvento::domain::orders
