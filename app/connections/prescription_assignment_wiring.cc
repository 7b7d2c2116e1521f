#include "app/connections/prescription_assignment_wiring.h"

#include <utility>

#include "app/connections/interim.h"
#include "internal/integrations/office/cache.h"

namespace kalvento::app::connections {

namespace dashboardshop = integrations::dashboardshop;

namespace rx = domain::prescriptions;

std::shared_ptr<dashboardshop::PrescriptionAssignment> PrescriptionAssignmentOf(
    const Integrations& record) {
  auto source = std::dynamic_pointer_cast<rx::AssignmentSource>(record.rx_source);
  const std::shared_ptr<dashboardshop::DashboardInterim> interim = record.interim;
  const std::shared_ptr<PersistentOfficeCache> cache = record.office_cache;
  if (record.demo || source == nullptr || interim == nullptr || cache == nullptr ||
      record.shop_pool == nullptr) {
    return nullptr;
  }
  dashboardshop::AssignmentParts parts{
      .service = {.source = std::move(source), .lease = record.rx_lease},
      .dry_run = [interim] { return interim->DryRun(); },
      .dashboard_order =
          [interim](const ctx::Context& c, const tenant::ID& pharmacy, std::string_view number) {
            return interim->Order(c, pharmacy, number);
          },
      .office_refresh =
          [cache](const ctx::Context& c, const tenant::ID& pharmacy, std::string_view number,
                  const ShopOrderRead& read, std::int64_t history_days) {
            return cache->RefreshAssignedOrder(c, pharmacy, number, read, history_days);
          },
  };
  dashboardshop::FillAssignmentFromPool(parts, record.shop_pool);
  return std::make_shared<dashboardshop::PrescriptionAssignment>(std::move(parts));
}

}  // namespace kalvento::app::connections
