/*
 * Guards one pharmacy's order caches against going stale when orders change. A change runs as a
 * callback behind a gate, after the list and detail caches were invalidated; a plain invalidation
 * is the same path with a callback that does nothing.
 */
#include "internal/integrations/shop/order_cache.h"

#include <utility>

#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/sources.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shop {

// The snapshot store is shared with both caches, so it is moved into its own member last. A window
// of zero or less selects the default.
OrderCache::OrderCache(tenant::ID owner, clock::NowFunc now, std::chrono::nanoseconds list_window,
                       std::shared_ptr<OrderSnapshotStore> snapshots)
    : owner_(std::move(owner)),
      now_(std::move(now)),
      lists_(now_,
             list_window > std::chrono::nanoseconds{0}
                 ? list_window
                 : std::chrono::nanoseconds(kDefaultListWindow),
             snapshots),
      details_(snapshots),
      snapshots_(std::move(snapshots)) {}

OrderChangeObserver* OrderCache::Observer() const { return snapshots_.get(); }

errs::Result<void> OrderCache::MutateOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                            const domain::orders::Work& work) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  if (!work) return errs::Fail(apperr::Internal(kErrMutationMissing));
  return gate_.Do(c, [&]() -> errs::Result<void> {
    // If invalidating fails, the work does not run, so no change is made over caches that still
    // hold old orders.
    if (auto dropped = InvalidateOrderCaches(c, lists_, details_, owner_); !dropped) {
      return errs::Fail(apperr::Internal(dropped.error()));
    }
    return work(c);
  });
}

errs::Result<void> OrderCache::InvalidateOrders(const ctx::Context& c, const tenant::ID& pharmacy) {
  return MutateOrders(c, pharmacy, [](const ctx::Context&) -> errs::Result<void> { return {}; });
}

}  // namespace kalvento::integrations::shop
