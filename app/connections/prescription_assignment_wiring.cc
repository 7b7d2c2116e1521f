/*
 * Builds the prescription assignment from the connection record, or answers null when a source it
 * checks is absent. The record supplies the assignments, the interim's reads and the office
 * cache's refresh, the shop pool fills in its own parts, and the finished parts are moved into the
 * assignment.
 */
#include "app/connections/prescription_assignment_wiring.h"

#include <utility>

#include "app/connections/interim.h"
#include "internal/integrations/office/cache.h"

namespace kalvento::app::connections {

namespace dashboardshop = integrations::dashboardshop;

namespace rx = domain::prescriptions;

std::shared_ptr<dashboardshop::PrescriptionAssignment> PrescriptionAssignmentOf(
    const Integrations& record) {
  if (record.demo || record.rx_assignments == nullptr || record.interim == nullptr ||
      record.office_cache == nullptr || record.shop_pool == nullptr) {
    return nullptr;
  }
  // The aliasing pointer points at rx_assignments but shares the ownership of rx_source, so the
  // source lives as long as the service holds it. The lambdas copy their shared pointers for the
  // same reason: the record may go away first.
  dashboardshop::AssignmentParts parts{
      // The assignments live in the prescription source's object.
      .service = {.source = std::shared_ptr<rx::AssignmentSource>(record.rx_source,
                                                                  record.rx_assignments),
                  .lease = record.rx_lease},
      .dry_run = [interim = record.interim] { return interim->DryRun(); },
      .dashboard_order =
          [interim = record.interim](const ctx::Context& c, const tenant::ID& pharmacy,
                                     std::string_view number) {
            return interim->Order(c, pharmacy, number);
          },
      .office_refresh =
          [cache = record.office_cache](const ctx::Context& c, const tenant::ID& pharmacy,
                                        std::string_view number, const ShopOrderRead& read,
                                        std::int64_t history_days) {
            return cache->RefreshAssignedOrder(c, pharmacy, number, read, history_days);
          },
  };
  dashboardshop::FillAssignmentFromPool(parts, record.shop_pool);
  return std::make_shared<dashboardshop::PrescriptionAssignment>(std::move(parts));
}

}  // namespace kalvento::app::connections
