#include "app/wiring/cycles_start.h"

#include <utility>

#include "app/connections/mutation_wiring.h"
#include "app/connections/refresh_wiring.h"
#include "app/connections/reservation_cycle.h"
#include "app/wiring/native_server_parts.h"
#include "internal/domain/refresh/refresh_pass.h"
#include "internal/integrations/shop/search.h"
#include "internal/integrations/telemedicine/worker.h"
#include "internal/repository/settings/repository.h"
#include "internal/services/cycles/data_refresh.h"
#include "internal/services/cycles/history_cycle.h"
#include "internal/services/cycles/rollup_warm_cycle.h"
#include "internal/services/server/serverinstallation/backup_scopes.h"
#include "internal/services/server/servermanagement/backup_scopes.h"

namespace kalvento::app::wiring {

RuntimeCycles::RuntimeCycles() { std::tie(context_, cancel_) = ctx::WithCancel(ctx::Background()); }

void RuntimeCycles::Start() {
  std::call_once(started_, [this] {
    if (automation) automation->Start(context_);
    if (warm) warm->Start(context_);
    if (retention) retention->Start(context_);
    if (backups) backups->Start(context_);
    if (freshness) freshness->Start(context_);
    if (logos) logos->Start(context_);
    if (reservations) reservations->Start(context_);
    if (history) history->Start(context_);
    if (roster) roster->Start(context_);
  });
}

void RuntimeCycles::Stop() {
  std::call_once(stopped_, [this] {
    cancel_();
    if (fill_jobs) fill_jobs->Close();
    if (searches) searches->Close();
    // The stop order puts the reservations before the logo.
    if (automation) automation->Wait();
    if (warm) warm->Wait();
    if (retention) retention->Wait();
    if (backups) backups->Wait();
    if (freshness) freshness->Wait();
    if (reservations) reservations->Wait();
    if (logos) logos->Wait();
    if (history) history->Wait();
    if (roster) roster->Wait();
  });
}

std::unique_ptr<cycles::AutomationCycle> BuildAutomationCycle(
    std::shared_ptr<::kalvento::integrations::telemedicine::Worker> worker,
    const installation::InstallationPharmacies& pharmacies, const logx::Logger& log) {
  if (worker == nullptr || !pharmacies.Named()) return nullptr;
  return cycles::AutomationCycle::New({
      // A failing sweep is the worker's to record; the clock goes on.
      .sweep = [worker](const ctx::Context& c) { static_cast<void>(worker->Sweep(c)); },
      .interval = [worker,
                   pharmacies](const ctx::Context& c) -> errs::Result<std::chrono::nanoseconds> {
        KV_ASSIGN_OR_RETURN(const tenant::ID pharmacy, pharmacies.Current(c));
        return worker->Interval(c, pharmacy);
      },
      .log = log,
      .waiting = "prescription automation: waits for the set-up to name the pharmacy whose "
                 "prescriptions it accepts",
  });
}

void BuildRuntimeCycles(RuntimeCycles& cycles, httpapi::Options& o, const CycleInputs& in) {
  const app::connections::Integrations& record = *in.record;
  const cycles::PharmacyList pharmacies = cycles::PharmacyListOf(
      std::make_shared<const installation::InstallationPharmacies>(record.pharmacies));
  std::shared_ptr<repository::settings::Repository> settings = in.settings;
  cycles.automation = BuildAutomationCycle(record.automation, record.pharmacies, in.log);
  cycles.warm = cycles::BuildRollupWarmCycle({.warm = {.filler = o.analytics.rollups,
                                                       .pharmacies = pharmacies,
                                                       .leases = record.leases,
                                                       .log = in.log}});
  cycles.retention = cycles::BuildRetentionCycle(
      {.sweep = {.store = in.store.get(),
                 .housekeeping = in.housekeeping,
                 .pharmacies = pharmacies,
                 .label_retention =
                     [settings](const ctx::Context& c, const tenant::ID& pharmacy) {
                       return settings->LabelRetention(c, pharmacy);
                     },
                 .log = in.log}});
  // A native server backs up the pharmacy its management binds it to.
  serverbackups::ScopesFunc scopes = in.native != nullptr
                                         ? servermanagement::BoundBackupScopes(*in.native->records)
                                         : installation::PharmacyBackupScopes(record.pharmacies);
  cycles.backups = cycles::NewBackupCycle({.private_installation = in.private_installation,
                                           .store = in.store.get(),
                                           .backup_dir = in.backup_dir,
                                           .scopes = std::move(scopes),
                                           .zone = in.location,
                                           .keys = in.dump_keys,
                                           .log = in.log});
  // The data refresh runs the refresh service's scheduled pass for the
  // pharmacies whose data the installation keeps; the freshness the routes
  // show then knows when its next pass comes.
  const app::connections::DataRetrieval retrieval =
      in.native != nullptr ? NativeRetrieval(*in.native, record.pharmacies)
                           : app::connections::DataRetrieval{.identity = in.identity_source,
                                                             .pharmacies = record.pharmacies};
  cycles.freshness = cycles::FreshnessCycle::New(app::connections::DataRefreshCycleOptions(
      {.service = o.analytics.refresh,
       .scheduled = o.analytics.refresh ? record.scheduled_refresh : nullptr},
      retrieval,
      cycles::DataRefreshOptions(
          {.pharmacies =
               [retrieval](const ctx::Context& c) {
                 return app::connections::DataPharmacies(c, retrieval);
               },
           .interval =
               [settings](const ctx::Context& c, const tenant::ID& pharmacy) {
                 return settings->DataRefreshInterval(c, pharmacy);
               },
           .log = in.log})));
  if (o.analytics.freshness != nullptr) {
    o.analytics.freshness =
        std::make_shared<cycles::ScheduledFreshness>(o.analytics.freshness, cycles.freshness.get());
  }
  cycles.reservations = app::connections::BuildReservationCycle(
      app::connections::ReservationCycleSourcesOf(record, pharmacies, {}), in.log);
  cycles.history = cycles::BuildAnalyticsHistoryCycle({.filler = o.analytics.rollups,
                                                       .order_history = record.ranges != nullptr,
                                                       .pharmacies = pharmacies,
                                                       .leases = record.leases,
                                                       .location = in.location,
                                                       .log = in.log});
  cycles.fill_jobs =
      cycles::BuildAnalyticsFillJobs(cycles.Context(), o.analytics.rollups, record.leases);
  o.analytics.fill_jobs = cycles.fill_jobs;
  cycles::AccountRosterCycle roster =
      cycles::BuildAccountRosterCycle({.store = in.store,
                                       .cache = in.roster_cache,
                                       .identity = in.identity,
                                       .setup_server = in.setup_server,
                                       .own = in.own_accounts,
                                       .log = in.log});
  cycles.roster = std::move(roster.cycle);
  // The server's sync shows the roster's freshness beside its own.
  o.server_additional_sync = roster.status;
}

}  // namespace kalvento::app::wiring
