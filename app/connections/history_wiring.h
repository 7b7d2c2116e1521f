#pragma once

// The analytics' order history for the integrations record: put in front of
// the shop's range source in partner-API mode, and the reports' mode.

#include <functional>

#include "app/connections/integrations.h"
#include "internal/domain/analytics/report.h"
#include "internal/integrations/dashboardshop/analytics_history.h"
#include "internal/integrations/foreignsnapshots/stores.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sourceid/sourceid.h"

namespace date {
class time_zone;
}

namespace kalvento::app::connections {

// What the history source is opened with beside the integrations.
struct HistoryOpening {
  std::shared_ptr<const integrations::foreignsnapshots::ForeignSnapshotStore> snapshots{};
  clock::NowFunc now{};
  const date::time_zone* location = nullptr;
  sourceid::Scope scope{};
};

// Puts the order history in front of the record's shop range source when
// the shop runs its partner API outside a demonstration and the range
// source, the dashboard credentials, the shop pool and the snapshot store
// exist; the analytics range source becomes the shop's range adapter over
// it. Otherwise changes nothing. The construction's refusal is returned.
errs::Result<void> OpenAnalyticsHistory(Integrations& integrations, const HistoryOpening& opening);

// The mode of every report over the record's shop mode; never fails.
std::function<errs::Result<domain::analytics::Mode>(const ctx::Context&, const tenant::ID&)>
AnalyticsModeOf(const Integrations& integrations);

}  // namespace kalvento::app::connections
