#pragma once

// The runtime's background cycles: built by the composition root, started
// under one background context in a fixed order, and stopped once (the
// context cancelled, the fill jobs closed, every task awaited in the stop
// order) before the store closes.

#include <memory>
#include <mutex>

#include "app/connections/integrations.h"
#include "internal/domain/analytics/filler.h"
#include "internal/domain/prescriptions/staff.h"
#include "internal/httpapi/options.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/cycles/automation_cycle.h"
#include "internal/services/cycles/backup_cycle.h"
#include "internal/services/cycles/cycles.h"
#include "internal/services/cycles/freshness_cycle.h"
#include "internal/services/cycles/retention_cycle.h"
#include "internal/services/cycles/roster_cycle.h"
#include "internal/services/server/serverinstallation/installation_identity.h"

namespace date {
class time_zone;
}
namespace kalvento::repository::settings {
class Repository;
}
namespace kalvento::domain::settings {
class Service;
}
namespace kalvento::integrations::shop {
class SearchTasks;
}

namespace kalvento::app::wiring {

struct NativeServerParts;

class RuntimeCycles {
 public:
  RuntimeCycles();
  ~RuntimeCycles() { Stop(); }
  RuntimeCycles(const RuntimeCycles&) = delete;
  RuntimeCycles& operator=(const RuntimeCycles&) = delete;

  // The background context every cycle and fill job runs under.
  const ctx::Context& Context() const { return context_; }

  // Starts the cycles there are, in the start order; once.
  void Start();
  // Cancels the background context, closes the fill jobs and waits for
  // every cycle; once.
  void Stop();

  // Each may be empty; in the start order.
  std::unique_ptr<cycles::AutomationCycle> automation;
  std::unique_ptr<cycles::PlainCycle> warm;
  std::unique_ptr<cycles::PlainCycle> retention;
  std::unique_ptr<cycles::PlainCycle> backups;
  std::unique_ptr<cycles::FreshnessCycle> freshness;
  std::unique_ptr<cycles::FreshnessCycle> logos;
  std::unique_ptr<cycles::FreshnessCycle> reservations;
  std::unique_ptr<cycles::FreshnessCycle> history;
  std::unique_ptr<cycles::FreshnessCycle> roster;
  std::shared_ptr<domain::analytics::FillJobs> fill_jobs;
  // The order searches in flight, closed with the fill jobs.
  std::shared_ptr<::kalvento::integrations::shop::SearchTasks> searches;

 private:
  ctx::Context context_;
  ctx::CancelFunc cancel_;
  std::once_flag started_;
  std::once_flag stopped_;
};

// The clock of the unattended prescription acceptance over the telemedicine
// acceptance worker; none without that worker or without a pharmacy the
// installation names.
std::unique_ptr<cycles::AutomationCycle> BuildAutomationCycle(
    std::shared_ptr<::kalvento::integrations::telemedicine::Worker> worker,
    const installation::InstallationPharmacies& pharmacies, const logx::Logger& log);

struct CycleInputs {
  std::shared_ptr<store::Store> store{};
  // The housekeeping view of store's guard, which the retention sweeps
  // write through; null for a store without a latch.
  store::Documents* housekeeping = nullptr;
  std::shared_ptr<const app::connections::Integrations> record{};
  std::shared_ptr<repository::settings::Repository> settings{};
  // The settings service as the account roster's cache.
  std::shared_ptr<domain::settings::Service> roster_cache{};
  cycles::IdentityLoader identity{};
  std::shared_ptr<installation::InstallationIdentitySource> identity_source{};
  // A native server's binding and data gate, under which its partner data
  // are retrieved; none elsewhere.
  const NativeServerParts* native = nullptr;
  // The runtime's own account directory (the sign-in service).
  cycles::AccountDirectory own_accounts{};
  bool setup_server = false;
  // The daily export's folder and whether it belongs to one user account.
  std::string backup_dir{};
  bool private_installation = false;
  // The installation's keys, whose mac every export carries.
  std::shared_ptr<const store::dump::Keys> dump_keys{};
  const date::time_zone* location = nullptr;
  logx::Logger log{};
};

// Builds every cycle but the logo's into cycles and gives the analytics
// routes the fill jobs and the scheduled freshness; nothing starts yet.
void BuildRuntimeCycles(RuntimeCycles& cycles, httpapi::Options& o, const CycleInputs& in);

}  // namespace kalvento::app::wiring
