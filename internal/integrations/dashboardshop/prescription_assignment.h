#pragma once

// The assignment of a telemedicine prescription to a shop order: refused
// before anything is written while the dashboard's order writes only
// rehearse or the pharmacy is in demonstration, then the link made under
// the prescription lease, then the assigned order read afresh. A failed
// refresh leaves the link standing and says so.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "internal/domain/prescriptions/assignment.h"
#include "internal/domain/prescriptions/staff.h"
#include "internal/integrations/office/shop_order_read.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/refresh.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::dashboardshop {

using office::ShopOrderRead;

struct AssignmentParts {
  // The assignment service over the prescription source and its lease.
  domain::prescriptions::AssignmentService service{};
  // Whether the dashboard's order writes only rehearse.
  std::function<bool()> dry_run{};
  // The pharmacy's demonstration mode.
  std::function<errs::Result<bool>(const ctx::Context&, const tenant::ID&)> rehearsing{};
  // The pharmacy's order-history window.
  std::function<errs::Result<shop::OrderHistoryWindow>(const ctx::Context&, const tenant::ID&)>
      history{};
  // Binds the pharmacy: its order source when that takes targeted
  // refreshes, none when it does not.
  std::function<errs::Result<std::shared_ptr<shop::OrderObservationRefresh>>(const ctx::Context&,
                                                                             const tenant::ID&)>
      targeted{};
  // The dashboard order surface's read of one order.
  ShopOrderRead dashboard_order{};
  // The persistent office cache's refresh of the assigned order (pharmacy,
  // number, its reader, history days).
  std::function<errs::Result<void>(const ctx::Context&, const tenant::ID&, std::string_view,
                                   const ShopOrderRead&, std::int64_t)>
      office_refresh{};
};

// The demonstration mode, history window and binding of the shop pool.
void FillAssignmentFromPool(AssignmentParts& parts, std::shared_ptr<shoppool::ShopPool> pool);

class PrescriptionAssignment final : public domain::prescriptions::PrescriptionAssignment {
 public:
  // Every part is required.
  explicit PrescriptionAssignment(AssignmentParts parts);

  errs::Result<domain::prescriptions::AssignmentState> Assign(
      const ctx::Context& c, const tenant::ID& pharmacy, std::string_view version,
      const domain::prescriptions::AssignmentSelection& selection) override;
  errs::Result<domain::prescriptions::AssignmentPreview> Preview(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const domain::prescriptions::AssignmentSelection& selection) override;

 private:
  errs::Result<void> RefreshAssignedOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                          std::string_view number, std::int64_t history_days);

  const AssignmentParts parts_;
};

}  // namespace kalvento::integrations::dashboardshop
