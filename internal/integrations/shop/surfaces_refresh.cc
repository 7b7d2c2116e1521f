// The surfaces' operations on the order source's refresh machinery: the full
// archive refresh, the reservation queue and the coverage of the last pass,
// and their forms on the test-mode wrapper.

#include <optional>

#include "internal/integrations/shop/refresh.h"
#include "internal/integrations/shop/surfaces.h"

namespace kalvento::integrations::shop {

errs::Result<void> TestModeSource::ContinueReservations(const ctx::Context& c,
                                                        const tenant::ID& pharmacy) {
  if (auto* next = dynamic_cast<ReservationContinuation*>(src_.get())) {
    return next->ContinueReservations(c, pharmacy);
  }
  return {};
}

errs::Result<std::optional<ReservationProgress>> TestModeSource::ReservationProgressOf(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  if (auto* next = dynamic_cast<ReservationProgressReader*>(src_.get())) {
    return next->ReservationProgressOf(c, pharmacy);
  }
  return std::optional<ReservationProgress>{};
}

errs::Result<bool> Adapters::RefreshFull(const ctx::Context& c, const tenant::ID& pharmacy) const {
  auto refresher = OrdersAs<FullArchiveRefresher>();
  if (!refresher) return false;
  // The report is the coverage view's business; the pass keeps it itself.
  const OrderRefreshOutcome out = refresher->RefreshOrdersWithin(c, pharmacy, OrderHistoryDays(0));
  if (out.err) return errs::Fail(out.err);
  return true;
}

std::shared_ptr<OrderCoverageReader> Adapters::Coverage() const {
  return OrdersAs<OrderCoverageReader>();
}

errs::Result<void> Adapters::ContinueReservations(const ctx::Context& c,
                                                  const tenant::ID& pharmacy) const {
  if (auto next = OrdersAs<ReservationContinuation>()) {
    return next->ContinueReservations(c, pharmacy);
  }
  return {};
}

errs::Result<std::optional<ReservationProgress>> Adapters::ReservationProgressOf(
    const ctx::Context& c, const tenant::ID& pharmacy) const {
  if (auto next = OrdersAs<ReservationProgressReader>()) {
    return next->ReservationProgressOf(c, pharmacy);
  }
  return std::optional<ReservationProgress>{};
}

}  // namespace kalvento::integrations::shop
