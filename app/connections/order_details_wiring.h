#pragma once

// The order detail readers of the integrations record: the live chain over
// the shop pool and the one without partner calls.

#include <memory>

#include "app/connections/integrations.h"
#include "internal/domain/inventory/local_catalogue.h"
#include "internal/integrations/office/shop_order_read.h"
#include "internal/integrations/orderdetails/details.h"

namespace kalvento::app::connections {

struct OrderDetailsWiring {
  // The pharmacy's local products.
  std::shared_ptr<const domain::inventory::LocalCatalogue> local{};
  // The dashboard catalogue's products; absent without a dashboard.
  integrations::orderdetails::DashboardProductsFunc dashboard_products{};
  // The dashboard's read of one order; absent without a dashboard.
  ShopOrderRead dashboard_order{};
};

// Fills the record's detail readers: the live one (product over tracking
// over the shop pool's read, only with a pool) in order_details, the one
// without partner calls (product over the held details) in details, and
// the lookup and coverage over the pool.
void WireOrderDetails(Integrations& in, const OrderDetailsWiring& wiring);

}  // namespace kalvento::app::connections
