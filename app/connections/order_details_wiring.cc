#include "app/connections/order_details_wiring.h"

#include <memory>

#include "app/connections/office_wiring.h"
#include "internal/integrations/shoppool/seams.h"

namespace kalvento::app::connections {

void WireOrderDetails(Integrations& in, const OrderDetailsWiring& wiring) {
  auto products = std::make_shared<const orderdetails::OrderProductSources>(
      wiring.local, wiring.dashboard_products);
  std::shared_ptr<shop::LocalOrderDetails> local;
  orderdetails::BoundLocalOrdersFunc bound;
  if (in.shop_pool) {
    auto live = std::make_shared<orderdetails::ShopOrderDetails>(in.shop_pool);
    in.order_lookup = live;
    in.order_coverage = std::make_shared<orderdetails::PoolOrderCoverage>(in.shop_pool);
    auto tracking = std::make_shared<orderdetails::TrackingOrderDetails>(
        orderdetails::TrackingOrderDetailsOptions{.source = live,
                                                  .dashboard = wiring.dashboard_order,
                                                  .demo = in.demo,
                                                  .shop_mode = PoolShopMode(in.shop_pool)});
    in.order_details = std::make_shared<orderdetails::ProductOrderDetails>(tracking, products);
    local = shoppool::Share(in.shop_ports, &shoppool::ShopPorts::local);
    // The order cache the pool binds now, whose held changes stamp the
    // details read through it.
    bound = [pool = in.shop_pool](const ctx::Context& c, const tenant::ID& pharmacy)
        -> errs::Result<std::shared_ptr<shop::LocalOrderDetails>> {
      KV_ASSIGN_OR_RETURN(shoppool::ShopBinding binding, pool->BoundAdapters(c, pharmacy));
      return binding.adapters->LocalOrderDetails();
    };
  }
  in.details = std::make_shared<orderdetails::ProductOrderDetails>(
      std::make_shared<orderdetails::CachedOrderDetails>(local, std::move(bound)), products);
}

}  // namespace kalvento::app::connections
