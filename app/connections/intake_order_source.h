#pragma once

// The order source the orders domain writes through: every status change
// that moves an order into production (in process up to complete) first
// passes the workflow's advancement gate, or the intake gate where no
// workflow is wired; reads and the other status changes go to the live
// source unchanged.

#include <memory>
#include <vector>

#include "app/connections/namespaces.h"
#include "app/connections/order_workflow.h"
#include "internal/domain/orders/intake_approvals.h"
#include "internal/domain/orders/source.h"

namespace kalvento::app::connections {

class IntakeOrderSource final : public domain::orders::Source,
                                public domain::orders::StatusFromOrderSetter {
 public:
  IntakeOrderSource(std::shared_ptr<domain::orders::Source> source,
                    std::shared_ptr<domain::orders::OrderIntakeApprovals> intake,
                    std::shared_ptr<OrderWorkflow> workflow)
      : source_(std::move(source)), intake_(std::move(intake)), workflow_(std::move(workflow)) {}

  errs::Result<domain::orders::Order> Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                            const domain::orders::OrderNumber& number) override;
  errs::Result<std::vector<domain::orders::Order>> OrdersByStatus(
      const ctx::Context& c, const tenant::ID& pharmacy, domain::orders::Status status,
      const domain::orders::Query& query) override;
  // A production target reads the order first (order.source_mismatch when
  // another comes back) and is gated as SetStatusFromOrder.
  errs::Result<domain::orders::StatusResult> SetStatus(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::OrderNumber& number,
      domain::orders::Status target, const domain::orders::WriteOptions& options) override;
  // The skip_intake_approval option waives the approval, not the other
  // gates. The write goes to the source by number with the options as given.
  errs::Result<domain::orders::StatusResult> SetStatusFromOrder(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::Order& order,
      domain::orders::Status target, const domain::orders::WriteOptions& options) override;

 private:
  const std::shared_ptr<domain::orders::Source> source_;
  const std::shared_ptr<domain::orders::OrderIntakeApprovals> intake_;
  const std::shared_ptr<OrderWorkflow> workflow_;
};

}  // namespace kalvento::app::connections
