#include "app/connections/intake_wiring.h"

#include "app/connections/intake_order_source.h"
#include "app/connections/shop_pool.h"

namespace kalvento::app::connections {

void WireOrderIntake(Integrations& in, const IntakeWiring& wiring) {
  if (!in.orders) return;
  shop::RehearsingFunc rehearsing;
  if (in.demo) {
    rehearsing = [](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> { return true; };
  } else if (in.shop_pool) {
    rehearsing = [pool = in.shop_pool](const ctx::Context& c, const tenant::ID& pharmacy) {
      return pool->Rehearsing(c, pharmacy);
    };
  }
  in.intake = std::make_shared<OrderIntakeApprovals>(IntakeApprovalsOptions{
      .store = wiring.store,
      .source = in.orders,
      .signer = wiring.signer,
      .now = wiring.now,
      .rehearsing = std::move(rehearsing),
      .before_create = {},
  });
  in.workflow = std::make_shared<OrderWorkflow>(wiring.workflow, in.intake);
  in.orders = std::make_shared<IntakeOrderSource>(in.orders, in.intake, in.workflow);
}

}  // namespace kalvento::app::connections
