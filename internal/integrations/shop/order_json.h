#ifndef KALVENTO_INTERNAL_INTEGRATIONS_SHOP_ORDER_JSON_H_
#define KALVENTO_INTERNAL_INTEGRATIONS_SHOP_ORDER_JSON_H_

// The stored form of a shop order, apart from order.h so that the record's
// readers need not see the member table.

#include "internal/integrations/shop/order.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::integrations::shop {

// The member table the caches, the history and the snapshot stores write an
// order through (found by argument-dependent lookup).
const jsonx::FieldTable& JsonFields(const Order*);

}  // namespace kalvento::integrations::shop

#endif  // KALVENTO_INTERNAL_INTEGRATIONS_SHOP_ORDER_JSON_H_
