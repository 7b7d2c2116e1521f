#pragma once

// What the weighing bench reads of the opened partner connections: the
// orders of the shop adapters bound to the pharmacy, the locally held order
// details for a scan, and the order workflow's filling check.

#include <memory>

#include "app/balance/running_scale.h"
#include "app/balance/weighing_wiring.h"
#include "app/connections/integrations.h"
#include "app/wiring/domain_wiring.h"
#include "internal/domain/orders/order_workflow.h"
#include "internal/domain/workflow/reader.h"

namespace kalvento::integrations::release {
class Signer;
}

namespace kalvento::app::wiring {

// The shop pool as the weighing bench's port: the order source of the
// adapters bound to the pharmacy. The binding's failure is answered
// unchanged; adapters without an order source are internal.unavailable.
class PoolWeighingOrders final : public balance::ShopPool {
 public:
  explicit PoolWeighingOrders(std::shared_ptr<integrations::shoppool::ShopPool> pool)
      : pool_(std::move(pool)) {}
  errs::Result<std::shared_ptr<integrations::shop::OrderReader>> BoundOrders(
      const ctx::Context& c, const tenant::ID& tenant) override;

 private:
  const std::shared_ptr<integrations::shoppool::ShopPool> pool_;
};

struct WeighingSources {
  std::shared_ptr<balance::RunningScale> scale{};
  // The pharmacy's workflow policy.
  std::shared_ptr<domain::workflow::Reader> workflow{};
  DemoModeFunc demo_mode{};
  std::shared_ptr<const integrations::release::Signer> releases{};
  // The release's judge of qualified protocol signatures.
  std::shared_ptr<const domain::weighing::QualifiedCheck> qualified{};
};

// The record's order workflow. A demonstration keeps no intake approvals,
// so its workflow passes the approval on the workflow policy while the
// pharmacy is in demonstration and fails closed otherwise.
std::shared_ptr<app::connections::OrderWorkflow> OrderWorkflowOf(
    const app::connections::Integrations& record,
    std::shared_ptr<domain::workflow::Reader> workflow, DemoModeFunc demo_mode);

// The bench over the record's shop pool; without a pool the balance alone
// (and so no weighing service). Orders are checked by the filling rule of
// OrderWorkflowOf.
balance::BenchIntegrations WeighingBenchOf(const app::connections::Integrations& record,
                                           const WeighingSources& in);

}  // namespace kalvento::app::wiring
