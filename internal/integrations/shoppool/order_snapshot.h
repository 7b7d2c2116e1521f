#pragma once

// The newest cached orders of a pharmacy, as the analytics' view of recent
// orders reads them.

#include <cstdint>
#include <vector>

#include "internal/domain/analytics/report.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::shoppool {

class AnalyticsOrderSnapshot {
 public:
  virtual ~AnalyticsOrderSnapshot() = default;
  virtual errs::Result<std::vector<domain::analytics::Order>> RecentOrders(
      const ctx::Context& c, const tenant::ID& pharmacy, std::int64_t limit) = 0;
};

}  // namespace kalvento::integrations::shoppool
