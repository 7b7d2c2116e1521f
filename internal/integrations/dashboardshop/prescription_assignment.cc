/*
 * Carries out an assignment as a fixed chain of gates, one linking write and one re-read, over
 * callables handed in from outside. A shop pool can supply three of them, and the constructor
 * turns away a set with a callable left empty, so the methods call them without checking. Preview
 * goes straight to the service, and the version it yields is what Assign takes back.
 */
#include "internal/integrations/dashboardshop/prescription_assignment.h"

#include <utility>

#include "internal/domain/orders/order_number.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::dashboardshop {

namespace rx = domain::prescriptions;

// Each callable holds its own share of the pool, which therefore lives as long as the parts do.
// The other parts are left for the caller to fill.
void FillAssignmentFromPool(AssignmentParts& parts, std::shared_ptr<shoppool::ShopPool> pool) {
  parts.rehearsing = [pool](const ctx::Context& c, const tenant::ID& pharmacy) {
    return pool->Rehearsing(c, pharmacy);
  };
  parts.history = [pool](const ctx::Context& c, const tenant::ID& pharmacy) {
    return pool->OrderHistory(c, pharmacy);
  };
  parts.targeted = [pool](const ctx::Context& c, const tenant::ID& pharmacy)
      -> errs::Result<std::shared_ptr<shop::OrderObservationRefresh>> {
    KV_ASSIGN_OR_RETURN(shoppool::ShopBinding binding, pool->BoundAdapters(c, pharmacy));
    // A binding without adapters is a success with a null pointer, which later sends the refresh
    // through the office cache.
    if (!binding.adapters) return std::shared_ptr<shop::OrderObservationRefresh>();
    return binding.adapters->OrderObservations();
  };
}

PrescriptionAssignment::PrescriptionAssignment(AssignmentParts parts) : parts_(std::move(parts)) {
  if (!parts_.dry_run || !parts_.rehearsing || !parts_.history || !parts_.targeted ||
      !parts_.dashboard_order || !parts_.office_refresh) {
    throw errs::Panic("app: the prescription assignment needs every part");
  }
}

errs::Result<rx::AssignmentPreview> PrescriptionAssignment::Preview(
    const ctx::Context& c, const tenant::ID& pharmacy, const rx::AssignmentSelection& selection) {
  return parts_.service.Preview(c, pharmacy, selection);
}

errs::Result<rx::AssignmentState> PrescriptionAssignment::Assign(
    const ctx::Context& c, const tenant::ID& pharmacy, std::string_view version,
    const rx::AssignmentSelection& selection) {
  if (parts_.dry_run()) return errs::Fail(rx::kErrAssignmentUnavailable);
  KV_ASSIGN_OR_RETURN(bool rehearsing, parts_.rehearsing(c, pharmacy));
  if (rehearsing) return errs::Fail(rx::kErrAssignmentUnavailable);
  // Read before the write although only the refresh needs it, so an unreadable window fails while
  // no link exists yet.
  KV_ASSIGN_OR_RETURN(shop::OrderHistoryWindow history, parts_.history(c, pharmacy));
  KV_ASSIGN_OR_RETURN(domain::orders::OrderNumber number,
                      domain::orders::ParseOrderNumber(selection.order_number));
  KV_ASSIGN_OR_RETURN(rx::AssignmentState state,
                      parts_.service.Assign(c, pharmacy, selection, version));
  // By now the write has succeeded, so the state is given up for an error that keeps the refresh
  // failure as its cause.
  if (auto refreshed = RefreshAssignedOrder(c, pharmacy, number.String(), history.days());
      !refreshed) {
    // The link stands at the platform; only the shop's copy is behind.
    return errs::Fail(apperr::New("resource.precondition_failed").Wrap(refreshed.error()));
  }
  return state;
}

errs::Result<void> PrescriptionAssignment::RefreshAssignedOrder(const ctx::Context& c,
                                                                const tenant::ID& pharmacy,
                                                                std::string_view number,
                                                                std::int64_t history_days) {
  KV_ASSIGN_OR_RETURN(std::shared_ptr<shop::OrderObservationRefresh> targeted,
                      parts_.targeted(c, pharmacy));
  if (targeted != nullptr) {
    // The reader borrows the pharmacy and number by reference and is valid only during this call.
    return targeted->RefreshOrderFrom(c, pharmacy, number, [&](const ctx::Context& rc) {
      return parts_.dashboard_order(rc, pharmacy, number);
    });
  }
  return parts_.office_refresh(c, pharmacy, number, parts_.dashboard_order, history_days);
}

}  // namespace kalvento::integrations::dashboardshop
