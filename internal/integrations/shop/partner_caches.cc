/*
 * Runs an order change behind the client's gate and empties the order caches before the change
 * starts, so a failed invalidation keeps the change from running at all.
 */
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/sources.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shop {

errs::Result<void> Partner::MutateOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                         const domain::orders::Work& work) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  if (!work) return errs::Fail(apperr::Internal(kErrMutationMissing));
  return gate_.Do(c, [&]() -> errs::Result<void> {
    if (auto dropped = InvalidateOrderCaches(c, *lists_, *details_, owner_); !dropped) {
      return errs::Fail(apperr::Internal(dropped.error()));
    }
    // The caches stay dropped whatever the mutation returns.
    return work(c);
  });
}

}  // namespace kalvento::integrations::shop
