/*
 * Forwards reads and status writes to a wrapped order source and puts a check in front of writes
 * whose target lies in the production range. For such a target SetStatus fetches the order and
 * hands it to SetStatusFromOrder, which runs the check and then writes; a caller that already
 * holds the order can enter there and save the read.
 */
#include "internal/domain/orders/intake_order_source.h"

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::orders {

namespace {

// In process up to complete: the changes that move an order into
// production.
bool IntoProduction(orders::Status target) {
  return target.code() >= orders::kStatusInProcess.code() &&
         target.code() <= orders::kStatusComplete.code();
}

errs::Error NoSource() { return apperr::New("internal.unavailable"); }

}  // namespace

errs::Result<orders::Order> IntakeOrderSource::Order(const ctx::Context& c,
                                                     const tenant::ID& pharmacy,
                                                     const orders::OrderNumber& number) {
  if (!source_) return errs::Fail(NoSource());
  return source_->Order(c, pharmacy, number);
}

errs::Result<std::vector<orders::Order>> IntakeOrderSource::OrdersByStatus(
    const ctx::Context& c, const tenant::ID& pharmacy, orders::Status status,
    const orders::Query& query) {
  if (!source_) return errs::Fail(NoSource());
  return source_->OrdersByStatus(c, pharmacy, status, query);
}

errs::Result<orders::StatusResult> IntakeOrderSource::SetStatus(
    const ctx::Context& c, const tenant::ID& pharmacy, const orders::OrderNumber& number,
    orders::Status target, const orders::WriteOptions& options) {
  if (!source_) return errs::Fail(NoSource());
  // Other targets leave before the read, so an order that cannot be fetched does not block them.
  if (!IntoProduction(target)) return source_->SetStatus(c, pharmacy, number, target, options);
  KV_ASSIGN_OR_RETURN(const orders::Order order, source_->Order(c, pharmacy, number));
  // The gate judges the fetched order and the write uses its number, so without this test another
  // order could be checked and changed instead.
  if (order.number != number) return errs::Fail(apperr::New("order.source_mismatch"));
  return SetStatusFromOrder(c, pharmacy, order, target, options);
}

errs::Result<orders::StatusResult> IntakeOrderSource::SetStatusFromOrder(
    const ctx::Context& c, const tenant::ID& pharmacy, const orders::Order& order,
    orders::Status target, const orders::WriteOptions& options) {
  if (!source_) return errs::Fail(NoSource());
  // Tested again because callers can also enter here directly, with any target.
  if (IntoProduction(target)) {
    const bool skip = options.skip_intake_approval;
    // A failed gate returns its error before the write below is reached.
    if (workflow_) {
      KV_TRY(workflow_->AdvancementGate(c, pharmacy, skip, order));
    } else {
      KV_TRY(CheckIntake(intake_.get(), c, pharmacy, skip, order));
    }
  }
  return source_->SetStatus(c, pharmacy, order.number, target, options);
}

}  // namespace kalvento::domain::orders
