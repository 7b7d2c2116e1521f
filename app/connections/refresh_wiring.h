#pragma once

// The data-refresh service built from the integrations record, its
// freshness answer, and the server's data gate around the scheduled pass:
// which pharmacies the cycle refreshes and how one refresh runs under the
// gate.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/connections/integrations.h"
#include "internal/domain/analytics/health.h"
#include "internal/domain/analytics/ports.h"
#include "internal/domain/refresh/refresh_pass.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/cycles/freshness_cycle.h"
#include "internal/services/partnerfreshness/refresh_parts.h"
#include "internal/services/server/serverinstallation/installation_identity.h"
#include "internal/services/server/serverinstallation/installation_pharmacies.h"

namespace kalvento::servermanagement {
class DataGate;
}  // namespace kalvento::servermanagement

namespace kalvento::app::connections {

// What the refresh service takes besides the record.
struct RefreshWiring {
  std::optional<logx::Logger> log{};
  std::shared_ptr<domain::analytics::ConnectionHealth> health{};
  clock::NowFunc now{};
  // The server's pharmacy master data; absent when there is none.
  std::shared_ptr<services::partnerfreshness::PharmacyMasterData> pharmacy{};
  // The persistent office cache's re-read of the office inbox and its
  // fetch times; both absent without the cache.
  domain::refresh::StageFunc office{};
  services::partnerfreshness::FetchTimesFunc office_times{};
  // The user-interface snapshots' freshness parts; absent: none.
  services::partnerfreshness::PartsFunc ui_parts{};
};

// The refresh service and, into its object, the scheduled pass the cycle
// runs instead of the button's refresh; absent where both are one pass.
struct RefreshService {
  std::shared_ptr<domain::analytics::Refresher> service{};
  domain::refresh::ScheduledRefresher* scheduled = nullptr;
};

// The refresh service of the analytics screens and the data-refresh cycle;
// none without any shop mode. With the persistent office cache the button
// refreshes the office alone and the cycle runs the full pass
// (RunScheduled); without it both run the full pass.
RefreshService ManualRefresh(const Integrations& record, const RefreshWiring& wiring);

// The freshness answer over the same sources.
std::shared_ptr<services::partnerfreshness::FreshnessParts> NewFreshnessParts(
    const Integrations& record, const RefreshWiring& wiring);

// The retrieval of partner data under the server's data gate, which starts
// it again when the first pharmacy binding interrupted it.
class RefreshGate {
 public:
  virtual ~RefreshGate() = default;
  using Retrieval = std::function<errs::Result<void>(const ctx::Context&)>;
  virtual errs::Result<void> Retrieve(const ctx::Context& c, const Retrieval& retrieval) = 0;
};
std::shared_ptr<RefreshGate> GateOf(std::shared_ptr<servermanagement::DataGate> gate);

struct DataRetrieval {
  // The installation identity; native when the server management keeps it.
  std::shared_ptr<installation::InstallationIdentitySource> identity{};
  // The server's binding record; read on a native installation.
  std::shared_ptr<installation::BoundReader> binding{};
  // Required on a native installation.
  std::shared_ptr<RefreshGate> gate{};
  installation::InstallationPharmacies pharmacies{};
};

// The one pharmacy the cycle refreshes: the installation's current one; on
// an unbound server the staging scope "vododedi-staging", as long as the
// identity confirms that nothing is bound (else internal.unavailable).
errs::Result<std::vector<tenant::ID>> DataPharmacies(const ctx::Context& c,
                                                     const DataRetrieval& in);

// Runs the refresh for the tenant; on a native installation under the data
// gate, where every run reads the pharmacies again: the tenant itself is
// refreshed, a run started again after the staging scope was bound
// refreshes the newly bound pharmacy, and anything else is
// resource.conflict.
errs::Result<void> RetrieveData(const ctx::Context& c, const DataRetrieval& in,
                                const tenant::ID& tenant,
                                const domain::refresh::StageFunc& refresh);

// The time one pharmacy's scheduled pass may take.
inline constexpr std::chrono::seconds kDataRefreshTimeout{525};

// The data-refresh cycle's options over the base ones: the pharmacies
// DataPharmacies names, each refreshed by the service's scheduled pass
// (RunScheduled) under the data gate, with kDataRefreshTimeout where the
// base sets no timeout. Without a service the base is returned unchanged,
// so no cycle is made of it.
cycles::FreshnessCycleOptions DataRefreshCycleOptions(RefreshService service, DataRetrieval in,
                                                      cycles::FreshnessCycleOptions base);

}  // namespace kalvento::app::connections
