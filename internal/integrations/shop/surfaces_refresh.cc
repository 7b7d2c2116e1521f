// The surfaces' operations on the order source's refresh machinery: the full
// archive refresh, the reservation queue and the coverage of the last pass.

#include <optional>

#include "internal/integrations/shop/refresh.h"
#include "internal/integrations/shop/surfaces.h"

namespace kalvento::integrations::shop {

errs::Result<bool> Adapters::RefreshFull(const ctx::Context& c, const tenant::ID& pharmacy) const {
  const auto& refresher = sources_.parts.full_refresh;
  if (!refresher) return false;
  // The report is the coverage view's business; the pass keeps it itself.
  const OrderRefreshOutcome out = refresher->RefreshOrdersWithin(c, pharmacy, OrderHistoryDays(0));
  if (out.err) return errs::Fail(out.err);
  return true;
}

std::shared_ptr<OrderCoverageReader> Adapters::Coverage() const { return sources_.parts.coverage; }

errs::Result<void> Adapters::ContinueReservations(const ctx::Context& c,
                                                  const tenant::ID& pharmacy) const {
  if (const auto& next = sources_.parts.continuation) {
    return next->ContinueReservations(c, pharmacy);
  }
  return {};
}

errs::Result<std::optional<ReservationProgress>> Adapters::ReservationProgressOf(
    const ctx::Context& c, const tenant::ID& pharmacy) const {
  if (const auto& next = sources_.parts.progress) {
    return next->ReservationProgressOf(c, pharmacy);
  }
  return std::optional<ReservationProgress>{};
}

}  // namespace kalvento::integrations::shop
