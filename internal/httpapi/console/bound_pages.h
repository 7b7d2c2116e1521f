#pragma once

// The console's reports, catalogue and partner-data pages for the pharmacy
// the management binds the server to, over the API options' analytics and
// inventory: each page finds the bound pharmacy first (setup.incomplete
// while unbound) and answers its views as the workstations' pages do for a
// session's pharmacy.

#include <memory>

#include "internal/domain/analytics/health.h"
#include "internal/httpapi/analytics/analytics_routes.h"
#include "internal/httpapi/console/sources/sources.h"
#include "internal/httpapi/inventory/inventory_routes.h"
#include "internal/services/server/serverconsole/sources.h"
#include "internal/services/server/servermanagement/state.h"

namespace kalvento::httpapi::console {

using BoundRecords = std::shared_ptr<const servermanagement::ReadRepository>;

std::shared_ptr<ServerReports> BoundReports(BoundRecords records, analytics::AnalyticsDeps deps);
std::shared_ptr<ServerInventory> BoundInventory(BoundRecords records,
                                                const inventory::InventoryDeps& deps);

struct BoundSyncInputs {
  BoundRecords records{};
  analytics::AnalyticsDeps analytics{};
  // Further freshness sources shown beside the pharmacy's own; may be absent.
  std::shared_ptr<domain::analytics::FreshnessSource> additional{};
  // The refresh of the partner data; absent: the refresh is unavailable.
  std::shared_ptr<serverconsole::DataRefresh> refresh{};
};
// The bound sync status, and the freshness views and refresh of the same
// object.
struct BoundSyncPages {
  std::shared_ptr<ServerSync> sync;
  ServerDataRefresh* data_refresh = nullptr;  // into sync's object
};
BoundSyncPages BoundSync(BoundSyncInputs in);

}  // namespace kalvento::httpapi::console
