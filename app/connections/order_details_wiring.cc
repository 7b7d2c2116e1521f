/*
 * Stacks order detail readers in the integrations record, adding local and dashboard products on
 * top. With a pool, one stack asks the shop for each read; the other answers from held details and
 * exists with or without a pool. It reads shop_pool, shop_ports and demo from the record, so those
 * must be filled first.
 */
#include "app/connections/order_details_wiring.h"

#include <memory>

#include "app/connections/office_wiring.h"
#include "internal/integrations/shoppool/seams.h"

namespace kalvento::app::connections {

namespace orderdetails = integrations::orderdetails;
namespace shop = integrations::shop;
namespace shoppool = integrations::shoppool;

void WireOrderDetails(Integrations& in, const OrderDetailsWiring& wiring) {
  auto products = std::make_shared<const orderdetails::OrderProductSources>(
      wiring.local, wiring.dashboard_products);
  std::shared_ptr<shop::LocalOrderDetails> local;
  // Without a pool the live readers are not assigned and local stays null.
  if (in.shop_pool) {
    auto live = std::make_shared<orderdetails::ShopOrderDetails>(in.shop_pool);
    in.order_lookup = live;
    in.order_coverage = std::make_shared<orderdetails::PoolOrderCoverage>(in.shop_pool);
    auto tracking = std::make_shared<orderdetails::TrackingOrderDetails>(
        orderdetails::TrackingOrderDetailsOptions{.source = live,
                                                  .dashboard = wiring.dashboard_order,
                                                  .demo = in.demo,
                                                  .shop_mode = PoolShopMode(in.shop_pool)});
    // The live details ask the shop each time: nothing to stamp.
    in.order_details =
        std::make_shared<orderdetails::ProductOrderDetails>(tracking, nullptr, products);
    local = shoppool::Share(in.shop_ports, &shoppool::ShopPorts::local);
  }
  auto cached = std::make_shared<orderdetails::CachedOrderDetails>(local);
  // Taken before the move below empties cached; the reader that receives the share keeps this
  // pointer valid.
  orderdetails::CachedOrderDetails* const cached_stamps = cached.get();
  auto details = std::make_shared<orderdetails::ProductOrderDetails>(std::move(cached),
                                                                     cached_stamps, products);
  // Also a plain pointer, kept alive by in.details, so both must be replaced together.
  in.details_stamps = details.get();
  in.details = std::move(details);
}

}  // namespace kalvento::app::connections
