#include "app/wiring/print_sources.h"

#include <utility>

#include "app/balance/weighing_wiring.h"
#include "app/wiring/weighing_parts.h"
#include "internal/integrations/shop/lookup.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/integrations/shoppool/seams.h"

namespace kalvento::app::wiring {

namespace conn = app::connections;
namespace shop = ::kalvento::integrations::shop;

PrintOrders PrintOrdersOf(const conn::Integrations& record,
                          std::shared_ptr<conn::OrderWorkflow> workflow) {
  PrintOrders out;
  out.batch = record.orders;
  if (record.shop_pool == nullptr) return out;
  const shop::OrderCheck any_order = [](const ctx::Context&, const tenant::ID&,
                                        const domain::orders::Order&) -> errs::Result<void> {
    return {};
  };
  shop::OrderCheck working_form;
  if (workflow != nullptr) {
    working_form = [workflow](const ctx::Context& c, const tenant::ID& pharmacy,
                              const domain::orders::Order& order) {
      return workflow->WorkingForm(c, pharmacy, order);
    };
  }
  auto pool = std::make_shared<PoolWeighingOrders>(record.shop_pool);
  const std::shared_ptr<integrations::shop::LocalOrderDetails> local =
      integrations::shoppool::Share(record.shop_ports, &integrations::shoppool::ShopPorts::local);
  out.blank = std::make_shared<const balance::WeighingOrders>(pool, working_form);
  out.local_blank = std::make_shared<const shop::LocalWeighingAdapter>(local, working_form);
  out.label = std::make_shared<const balance::WeighingOrders>(pool, any_order);
  out.local_label = std::make_shared<const shop::LocalWeighingAdapter>(local, any_order);
  return out;
}

}  // namespace kalvento::app::wiring
