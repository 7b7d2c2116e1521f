#include "app/wiring/weighing_parts.h"

#include <utility>

#include "internal/domain/orders/intake_approvals.h"
#include "internal/domain/orders/order_workflow.h"
#include "internal/integrations/shop/adapters.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/integrations/shoppool/seams.h"

namespace kalvento::app::wiring {

namespace conn = app::connections;
namespace shop = ::kalvento::integrations::shop;

errs::Result<std::shared_ptr<shop::OrderReader>> PoolWeighingOrders::BoundOrders(
    const ctx::Context& c, const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(integrations::shoppool::ShopBinding binding, pool_->BoundAdapters(c, tenant));
  std::shared_ptr<shop::OrderAdapter> orders =
      binding.adapters ? binding.adapters->Source() : nullptr;
  if (orders == nullptr || orders->source() == nullptr)
    return errs::Fail(integrations::shoppool::UnavailableSeam());
  return std::shared_ptr<shop::OrderReader>(orders->source());
}

std::shared_ptr<conn::OrderWorkflow> OrderWorkflowOf(
    const conn::Integrations& record, std::shared_ptr<domain::workflow::Reader> workflow,
    DemoModeFunc demo_mode) {
  if (record.workflow != nullptr) return record.workflow;
  return std::make_shared<conn::OrderWorkflow>(
      std::move(workflow),
      std::make_shared<conn::OrderIntakeApprovals>(
          domain::orders::IntakeApprovalsOptions{.rehearsing = std::move(demo_mode)}));
}

balance::BenchIntegrations WeighingBenchOf(const conn::Integrations& record,
                                           const WeighingSources& in) {
  // A demonstration weighs in rehearsal: it shows the whole bench but files
  // no protocol, as the rest of a demonstration files nothing real.
  balance::BenchIntegrations bench{.scale = in.scale,
                                   .releases = in.releases,
                                   .qualified = in.qualified,
                                   .rehearsing = in.demo_mode};
  if (record.shop_pool == nullptr) return bench;
  bench.pool = std::make_shared<PoolWeighingOrders>(record.shop_pool);
  bench.local_orders =
      integrations::shoppool::Share(record.shop_ports, &integrations::shoppool::ShopPorts::local);
  std::shared_ptr<conn::OrderWorkflow> workflow =
      OrderWorkflowOf(record, in.workflow, in.demo_mode);
  bench.filling_check = [workflow](const ctx::Context& c, const tenant::ID& pharmacy,
                                   const domain::orders::Order& order) {
    return workflow->Filling(c, pharmacy, order);
  };
  return bench;
}

}  // namespace kalvento::app::wiring
