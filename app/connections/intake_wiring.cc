/*
 * Builds each layer from the one before: approvals over the order source, workflow over the
 * approvals, gated source over all three. The record's source is replaced last, so the approvals
 * keep the ungated one.
 */
#include "app/connections/intake_wiring.h"

#include "internal/domain/orders/intake_order_source.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/repository/orders/intake_records.h"

namespace kalvento::app::connections {

void WireOrderIntake(Integrations& in, const IntakeWiring& wiring) {
  if (!in.orders) return;
  domain::orders::RehearsingFunc rehearsing;
  if (in.demo) {
    rehearsing = [](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> { return true; };
  } else if (in.shop_pool) {
    // Asks the shared pool at each call; with neither demo nor pool, the function stays empty.
    rehearsing = [pool = in.shop_pool](const ctx::Context& c, const tenant::ID& pharmacy) {
      return pool->Rehearsing(c, pharmacy);
    };
  }
  in.intake = std::make_shared<OrderIntakeApprovals>(domain::orders::IntakeApprovalsOptions{
      .records = std::make_shared<repository::orders::StoredIntakeRecords>(
          *wiring.store, wiring.signer, wiring.read_cache),
      .source = in.orders,
      .now = wiring.now,
      .rehearsing = std::move(rehearsing),
      .before_create = {},
  });
  in.workflow = std::make_shared<OrderWorkflow>(wiring.workflow, in.intake);
  auto gated =
      std::make_shared<domain::orders::IntakeOrderSource>(in.orders, in.intake, in.workflow);
  // The gates judge the order the status change read, not a second read.
  in.orders_from_order = gated.get();
  // The raw pointer above is taken before this move empties gated, and holds only while some owner
  // keeps the object.
  in.orders = std::move(gated);
}

}  // namespace kalvento::app::connections
