#pragma once

// Where the print service reads its orders from the opened partner
// connections: the weighing orders behind blank working forms (checked by
// the order workflow's working-form rule) and behind patient labels (which
// admit every order, so a label is always reprintable), each from the shop
// pool and from the locally held order details, and the shop's orders
// behind batch runs.

#include <memory>

#include "app/connections/integrations.h"
#include "internal/domain/orders/order_workflow.h"
#include "internal/domain/orders/source.h"
#include "internal/domain/weighing/record.h"

namespace kalvento::app::wiring {

struct PrintOrders {
  std::shared_ptr<const domain::weighing::OrderSource> blank{};
  std::shared_ptr<const domain::weighing::OrderSource> local_blank{};
  std::shared_ptr<const domain::weighing::OrderSource> label{};
  std::shared_ptr<const domain::weighing::OrderSource> local_label{};
  std::shared_ptr<domain::orders::Reader> batch{};
};

// All empty without a shop pool; the batch orders whenever the record holds
// an order source.
PrintOrders PrintOrdersOf(const app::connections::Integrations& record,
                          std::shared_ptr<app::connections::OrderWorkflow> workflow);

}  // namespace kalvento::app::wiring
