#pragma once

// The server console's sources over the runtime's services, each bound to
// the one pharmacy the server serves (its binding's tenant, kept consistent
// with the demonstration flag): reports, catalogue, order locks, partner-data
// freshness and refresh, staff, specimens, manual backups and the recovery
// target.

#include <memory>
#include <string>

#include "app/connections/refresh_wiring.h"
#include "internal/domain/staff/service.h"
#include "internal/domain/stations/lock_registry.h"
#include "internal/httpapi/analytics_routes.h"
#include "internal/httpapi/console/sources.h"
#include "internal/httpapi/inventory_routes.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/server/servermanagement/data_gate.h"
#include "internal/services/server/servermanagement/shared_settings.h"
#include "internal/services/server/servermanagement/state.h"
#include "internal/store/store.h"

namespace date {
class time_zone;
}

namespace kalvento::app::wiring {

using Records = std::shared_ptr<const servermanagement::ReadRepository>;

std::shared_ptr<httpapi::console::ServerReports> ConsoleReportsOf(Records records,
                                                                  httpapi::AnalyticsDeps deps);
std::shared_ptr<httpapi::console::ServerInventory> ConsoleInventoryOf(
    Records records, const httpapi::InventoryDeps& deps);

// The forced release logs "order lock released by the Server
// administration" when a held lock was released.
std::shared_ptr<httpapi::console::ServerOrderLocks> ConsoleOrderLocksOf(
    Records records, std::shared_ptr<const domain::stations::LockRegistry> locks,
    clock::NowFunc now, logx::Logger log);

struct ConsoleSyncInputs {
  Records records{};
  httpapi::AnalyticsDeps analytics{};
  // Further freshness sources shown beside the pharmacy's own; may be absent.
  std::shared_ptr<domain::analytics::FreshnessSource> additional{};
  // The partner-data retrieval under the server's data gate.
  app::connections::DataRetrieval retrieval{};
};
// Also offers the freshness views and the refresh (ServerDataRefresh).
std::shared_ptr<httpapi::console::ServerSync> ConsoleSyncOf(ConsoleSyncInputs in);

// PIN changes hold the data gate for writing.
std::shared_ptr<httpapi::console::ServerStaffAdministration> ConsoleStaffOf(
    Records records, std::shared_ptr<servermanagement::DataGate> gate,
    std::shared_ptr<domain::staff::Service> staff);

// Specimens over the resolved shared settings, dated now in the zone.
std::shared_ptr<httpapi::console::ServerSpecimens> ConsoleSpecimensOf(
    std::shared_ptr<const servermanagement::SharedSettings> settings, clock::NowFunc now,
    const date::time_zone* zone, logx::Logger log);

// Manual backups of the platform scope and the bound pharmacy into the
// folder.
std::shared_ptr<httpapi::console::ServerBackups> ConsoleBackupsOf(std::shared_ptr<store::Store> st,
                                                                  Records records,
                                                                  std::string folder);

// The recovery target on a PostgreSQL server, checked with the
// installation's store key and recorded sealed in the folder.
std::shared_ptr<httpapi::console::ServerRecoveryTarget> ConsoleRecoveryTargetOf(
    Records records, std::shared_ptr<const ossl::SecretBytes> master_key, std::string folder);

}  // namespace kalvento::app::wiring
