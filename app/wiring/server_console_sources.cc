#include "app/wiring/server_console_sources.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/installation/native_server_database.h"
#include "app/installation/native_server_setup_probe.h"
#include "internal/documents/printdocuments/specimen_documents.h"
#include "internal/httpapi/staff_routes.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/singleflight/singleflight.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/server/recoverytarget/target.h"
#include "internal/services/server/serverbackups/backups.h"
#include "internal/services/server/servermanagement/bound.h"
#include "internal/store/postgres/preparation.h"

namespace kalvento::app::wiring {

namespace printdocuments = ::kalvento::documents::printdocuments;
namespace {

namespace console = httpapi::console;
namespace sm = servermanagement;

errs::Result<tenant::ID> Owner(const ctx::Context& c, const Records& records) {
  return sm::BoundOwner(c, records.get());
}

class ConsoleReports final : public console::ServerReports {
 public:
  ConsoleReports(Records records, httpapi::AnalyticsDeps deps)
      : records_(std::move(records)), deps_(std::move(deps)) {}

  errs::Result<console::ServerAnalyticsReader> AnalyticsReader(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, Owner(c, records_));
    return console::NewServerAnalyticsReader(owner, deps_);
  }
  errs::Result<httpapi::AnalyticsPerformanceView> DailyPerformance(const ctx::Context& c,
                                                                   domain::analytics::Range range,
                                                                   std::string_view from,
                                                                   std::string_view to) override {
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, Owner(c, records_));
    return httpapi::DailyPerformanceSnapshot(deps_, c, owner, range, from, to);
  }
  errs::Result<httpapi::StaffReportView> StaffReport(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, Owner(c, records_));
    return httpapi::AdministrativeStaffReport(deps_, c, owner);
  }
  errs::Result<httpapi::StaffStatusView> StaffStatus(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, Owner(c, records_));
    return httpapi::StaffStatusSnapshot(deps_, c, owner);
  }

 private:
  const Records records_;
  const httpapi::AnalyticsDeps deps_;
};

class ConsoleInventory final : public console::ServerInventory {
 public:
  ConsoleInventory(Records records, std::shared_ptr<domain::inventory::CatalogueSource> catalogue,
                   std::optional<apperr::Code> absence)
      : records_(std::move(records)), catalogue_(std::move(catalogue)), absence_(absence) {}

  errs::Result<console::ServerInventoryReader> ProductsReader(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, Owner(c, records_));
    return console::NewServerInventoryReader(catalogue_, absence_, owner);
  }

 private:
  const Records records_;
  const std::shared_ptr<domain::inventory::CatalogueSource> catalogue_;
  const std::optional<apperr::Code> absence_;
};

class ConsoleOrderLocks final : public console::ServerOrderLocks {
 public:
  ConsoleOrderLocks(Records records, std::shared_ptr<const domain::stations::LockRegistry> locks,
                    clock::NowFunc now, logx::Logger log)
      : records_(std::move(records)),
        locks_(std::move(locks)),
        now_(std::move(now)),
        log_(std::move(log)) {}

  errs::Result<std::vector<domain::stations::Lock>> List(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, Owner(c, records_));
    return locks_->List(c, owner, now_());
  }
  errs::Result<bool> Release(const ctx::Context& c, std::string_view order) override {
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, Owner(c, records_));
    const clock::Instant now = now_();
    KV_ASSIGN_OR_RETURN(const auto held, locks_->Held(c, owner, order, now));
    KV_ASSIGN_OR_RETURN(const bool released, locks_->ForceRelease(c, owner, order, now));
    if (released && held.first) {
      const domain::stations::Lock& lock = held.second;
      const clock::Instant since = clock::IsZero(lock.since) ? lock.claimed_at : lock.since;
      log_.Info("order lock released by the Server administration", "order", lock.order, "station",
                lock.holder.station.String(), "stationLabel", lock.holder.label, "user",
                lock.holder.user_id, "step", lock.holder.reason, "since",
                clock::FormatRFC3339Nano(since));
    }
    return released;
  }

 private:
  const Records records_;
  const std::shared_ptr<const domain::stations::LockRegistry> locks_;
  const clock::NowFunc now_;
  const logx::Logger log_;
};

class ConsoleSync final : public console::ServerSync, public console::ServerDataRefresh {
 public:
  explicit ConsoleSync(ConsoleSyncInputs in) : in_(std::move(in)) {}

  errs::Result<console::ServerSyncStatus> Status(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const sm::LoadedInstallation read, sm::LoadBound(c, in_.records.get()));
    console::ServerSyncStatus status;
    if (!read.bound) return status;
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, Owner(c, in_.records));
    status.bound = true;
    KV_ASSIGN_OR_RETURN(status.snapshot, Snapshot(c, owner));
    if (in_.additional == nullptr) return status;
    KV_ASSIGN_OR_RETURN(const std::vector<domain::analytics::NamedFreshnessInput> inputs,
                        in_.additional->Parts(c, owner));
    if (inputs.empty()) return status;
    const clock::Instant now = in_.analytics.now ? in_.analytics.now() : clock::Now();
    return console::WithAdditionalSources(std::move(status), inputs, now);
  }
  errs::Result<httpapi::AnalyticsFreshnessView> Freshness(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, Owner(c, in_.records));
    return Snapshot(c, owner);
  }
  errs::Result<httpapi::AnalyticsJobsView> Jobs(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, Owner(c, in_.records));
    KV_ASSIGN_OR_RETURN(httpapi::AnalyticsJobsView jobs,
                        httpapi::MonitoringJobs(in_.analytics, c, owner));
    jobs.refreshing = jobs.refreshing || flight_.InFlight(owner.String());
    return jobs;
  }
  errs::Result<void> Refresh(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const sm::LoadedInstallation read, sm::LoadBound(c, in_.records.get()));
    const std::shared_ptr<domain::analytics::Refresher> refresher = in_.analytics.refresh;
    if (!read.bound || refresher == nullptr) {
      return errs::Fail(apperr::New("internal.unavailable"));
    }
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, Owner(c, in_.records));
    return flight_.Do(c, owner.String(), [&](const ctx::Context& rc) -> errs::Result<void> {
      auto [limited, cancel] = ctx::WithTimeout(rc, app::connections::kDataRefreshTimeout);
      errs::Result<void> done = app::connections::RetrieveData(
          limited, in_.retrieval, owner, [refresher](const ctx::Context& sc, const tenant::ID& t) {
            return refresher->Refresh(sc, t);
          });
      cancel();
      return done;
    });
  }

 private:
  errs::Result<httpapi::AnalyticsFreshnessView> Snapshot(const ctx::Context& c,
                                                         const tenant::ID& owner) {
    KV_ASSIGN_OR_RETURN(httpapi::AnalyticsFreshnessView view,
                        httpapi::MonitoringSnapshot(in_.analytics, c, owner));
    // A refresh started here counts as running too.
    view.refreshing = view.refreshing || flight_.InFlight(owner.String());
    return view;
  }

  const ConsoleSyncInputs in_;
  singleflight::Group<std::string, void> flight_;
};

class ConsoleStaff final : public console::ServerStaffAdministration {
 public:
  ConsoleStaff(Records records, std::shared_ptr<sm::DataGate> gate,
               std::shared_ptr<domain::staff::Service> staff)
      : records_(std::move(records)), gate_(std::move(gate)), staff_(std::move(staff)) {}

  errs::Result<std::vector<httpapi::StaffAccess>> Staff(const ctx::Context& c) override {
    if (staff_ == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, Owner(c, records_));
    errs::Result<std::vector<domain::staff::Entry>> entries =
        staff_->AdministrationEntries(c, owner);
    if (!entries) return errs::Fail(StaffFault(entries.error()));
    std::vector<httpapi::StaffAccess> out;
    for (const domain::staff::Entry& entry : *entries) out.push_back(httpapi::AccessOf(entry));
    return out;
  }
  errs::Result<console::StaffPINUpdate> UpdatePIN(
      const ctx::Context& c, std::string_view account_id, const std::optional<std::string>& pin,
      const std::vector<std::string>& positions) override {
    if (staff_ == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
    // No binding or settings write may cross the edit.
    KV_ASSIGN_OR_RETURN(const sm::GateHold hold, sm::HoldGateAlone(gate_.get(), c));
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, Owner(c, records_));
    errs::Result<domain::staff::Administered> done =
        staff_->AdministerPIN(c, owner, account_id, pin, positions);
    if (!done) return errs::Fail(StaffFault(done.error()));
    return console::StaffPINUpdate{httpapi::AccessOf(done->entry), done->removed};
  }

 private:
  // A registered fault passes; anything else is the system's failure.
  static errs::Error StaffFault(const errs::Error& err) {
    return apperr::From(err) ? err : errs::Error(apperr::Internal(err));
  }

  const Records records_;
  const std::shared_ptr<sm::DataGate> gate_;
  const std::shared_ptr<domain::staff::Service> staff_;
};

class ConsoleSpecimens final : public console::ServerSpecimens {
 public:
  explicit ConsoleSpecimens(std::shared_ptr<printdocuments::SpecimenDocuments> documents)
      : documents_(std::move(documents)) {}

  errs::Result<domain::printing::Document> Specimen(const ctx::Context& c,
                                                    std::string_view name) override {
    if (documents_ == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
    // The wording and letterhead are the shared settings', whichever scope
    // holds them.
    return documents_->Specimen(c, tenant::Platform(), name);
  }

 private:
  const std::shared_ptr<printdocuments::SpecimenDocuments> documents_;
};

class ConsoleBackups final : public console::ServerBackups {
 public:
  explicit ConsoleBackups(std::unique_ptr<serverbackups::Manual> manual)
      : manual_(std::move(manual)) {}

  errs::Result<console::ServerBackup> Create(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const serverbackups::Backup made, manual_->Create(c));
    return console::ServerBackup{made.id, made.created_at, made.size_bytes};
  }
  errs::Result<std::vector<console::ServerBackup>> List(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const std::vector<serverbackups::Backup> listed, manual_->List(c));
    std::vector<console::ServerBackup> out;
    for (const serverbackups::Backup& b : listed) out.push_back({b.id, b.created_at, b.size_bytes});
    return out;
  }

 private:
  const std::unique_ptr<serverbackups::Manual> manual_;
};

// A scope's rows end the export at the first one: the scope holds data.
class FirstRow final : public store::RawSink {
 public:
  inline static const errs::Error kFound = errs::New("app: the scope holds data");
  errs::Result<void> Document(const store::RawDocument&) override { return errs::Fail(kFound); }
  errs::Result<void> Index(const store::RawIndexEntry&) override { return errs::Fail(kFound); }
  errs::Result<void> JournalRow(const store::RawJournalRow&) override { return errs::Fail(kFound); }
};

class PostgresRecoveryTargets final : public recoverytarget::Databases {
 public:
  explicit PostgresRecoveryTargets(std::shared_ptr<const ossl::SecretBytes> key)
      : key_(std::move(key)) {}

  errs::Result<std::vector<std::string>> List(
      const ctx::Context& c, const recoverytarget::TargetDSN& maintenance) override {
    errs::Result<std::vector<std::string>> names =
        installation::DiscoverNativeServerDatabases(c, maintenance.text);
    if (!names) return errs::Fail(installation::NativeServerDatabaseError(names.error()));
    return names;
  }
  errs::Result<void> Check(const ctx::Context& c, const recoverytarget::TargetDSN& target,
                           const std::vector<tenant::ID>& foreign_scopes) override {
    KV_ASSIGN_OR_RETURN(std::shared_ptr<store::postgres::Store> st,
                        installation::OpenNativeSetupStore(c, target.text, key_->view(),
                                                           /*owner_runtime=*/true));
    errs::Result<void> checked = CheckOpened(c, *st, foreign_scopes);
    installation::CloseNativeSetupStore(st);
    return checked;
  }

 private:
  static errs::Result<void> CheckOpened(const ctx::Context& c, store::postgres::Store& st,
                                        const std::vector<tenant::ID>& foreign_scopes) {
    errs::Result<bool> prepared = store::postgres::Preparation(st).SelfPrepared(c);
    if (!prepared) return errs::Fail(installation::NativeServerDatabaseError(prepared.error()));
    // An empty schema holds nobody's data.
    if (!*prepared) return {};
    for (const tenant::ID& scope : foreign_scopes) {
      FirstRow sink;
      errs::Result<void> exported = st.ExportRaw(c, scope, &sink);
      if (!exported && errs::Is(exported.error(), FirstRow::kFound)) {
        return errs::Fail(apperr::New("resource.conflict"));
      }
      if (!exported) return errs::Fail(installation::NativeServerDatabaseError(exported.error()));
    }
    return {};
  }

  const std::shared_ptr<const ossl::SecretBytes> key_;
};

class ConsoleRecoveryTarget final : public console::ServerRecoveryTarget {
 public:
  explicit ConsoleRecoveryTarget(recoverytarget::Options options) : target_(std::move(options)) {}

  errs::Result<std::vector<std::string>> Discover(
      const ctx::Context& c, const console::RecoveryDatabaseConnection& at) override {
    return target_.Discover(c, {at.host, at.user, at.password});
  }
  errs::Result<void> Probe(const ctx::Context& c, const console::RecoveryDatabase& database,
                           bool dedicated) override {
    return target_.Probe(c, DatabaseOf(database), dedicated);
  }
  errs::Result<console::RecoveryTargetStatus> Save(const ctx::Context& c,
                                                   const console::RecoveryDatabase& database,
                                                   bool dedicated) override {
    KV_ASSIGN_OR_RETURN(const recoverytarget::Status saved,
                        target_.Save(c, DatabaseOf(database), dedicated));
    return StatusOf(saved);
  }
  errs::Result<console::RecoveryTargetStatus> Status(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const recoverytarget::Status current, target_.Current(c));
    return StatusOf(current);
  }

 private:
  static recoverytarget::Database DatabaseOf(const console::RecoveryDatabase& d) {
    return {{d.host, d.user, d.password}, d.name};
  }
  static console::RecoveryTargetStatus StatusOf(const recoverytarget::Status& s) {
    return {s.configured, s.database_name, s.verified_at};
  }

  recoverytarget::Target target_;
};

}  // namespace

std::shared_ptr<console::ServerReports> ConsoleReportsOf(Records records,
                                                         httpapi::AnalyticsDeps deps) {
  return std::make_shared<ConsoleReports>(std::move(records), std::move(deps));
}

std::shared_ptr<console::ServerInventory> ConsoleInventoryOf(Records records,
                                                             const httpapi::InventoryDeps& deps) {
  return std::make_shared<ConsoleInventory>(std::move(records), deps.catalogue, deps.absence);
}

std::shared_ptr<console::ServerOrderLocks> ConsoleOrderLocksOf(
    Records records, std::shared_ptr<const domain::stations::LockRegistry> locks,
    clock::NowFunc now, logx::Logger log) {
  if (locks == nullptr) return nullptr;
  return std::make_shared<ConsoleOrderLocks>(std::move(records), std::move(locks),
                                             now ? std::move(now) : clock::NowFunc(clock::Now),
                                             std::move(log));
}

std::shared_ptr<console::ServerSync> ConsoleSyncOf(ConsoleSyncInputs in) {
  return std::make_shared<ConsoleSync>(std::move(in));
}

std::shared_ptr<console::ServerStaffAdministration> ConsoleStaffOf(
    Records records, std::shared_ptr<sm::DataGate> gate,
    std::shared_ptr<domain::staff::Service> staff) {
  return std::make_shared<ConsoleStaff>(std::move(records), std::move(gate), std::move(staff));
}

std::shared_ptr<console::ServerSpecimens> ConsoleSpecimensOf(
    std::shared_ptr<const sm::SharedSettings> settings, clock::NowFunc now,
    const date::time_zone* zone, logx::Logger log) {
  auto letterhead = [settings](
                        const ctx::Context& c,
                        const tenant::ID&) -> errs::Result<repository::settings::Letterhead> {
    KV_ASSIGN_OR_RETURN(const domain::settings::Settings resolved, settings->Resolved(c));
    repository::settings::Letterhead l;
    l.name = std::string(textfold::TrimSpace(resolved.pharmacy.name));
    l.street = std::string(textfold::TrimSpace(resolved.pharmacy.street));
    l.zip = std::string(textfold::TrimSpace(resolved.pharmacy.zip));
    l.city = std::string(textfold::TrimSpace(resolved.pharmacy.city));
    return l;
  };
  auto templates = [settings](
                       const ctx::Context& c,
                       const tenant::ID&) -> errs::Result<config::protocoltemplates::Templates> {
    KV_ASSIGN_OR_RETURN(const domain::settings::Settings resolved, settings->Resolved(c));
    return resolved.protocol_templates;
  };
  return std::make_shared<ConsoleSpecimens>(printdocuments::SpecimensOf(
      std::move(letterhead), std::move(templates), std::move(now), zone, std::move(log)));
}

std::shared_ptr<console::ServerBackups> ConsoleBackupsOf(std::shared_ptr<store::Store> st,
                                                         Records records, std::string folder) {
  auto scopes = [records](const ctx::Context& c) -> errs::Result<std::vector<tenant::ID>> {
    KV_ASSIGN_OR_RETURN(const sm::LoadedInstallation read, sm::LoadBound(c, records.get()));
    std::vector<tenant::ID> out{tenant::Platform()};
    if (read.bound) out.push_back(read.installation.tenant);
    return out;
  };
  return std::make_shared<ConsoleBackups>(std::make_unique<serverbackups::Manual>(
      std::move(st), std::move(folder), std::move(scopes), clock::Now,
      [](std::size_t n) { return ossl::RandomBytes(n); }));
}

std::shared_ptr<console::ServerRecoveryTarget> ConsoleRecoveryTargetOf(
    Records records, std::shared_ptr<const ossl::SecretBytes> master_key, std::string folder) {
  recoverytarget::Options options;
  options.databases = std::make_shared<PostgresRecoveryTargets>(master_key);
  options.master_key = std::move(master_key);
  options.folder = std::move(folder);
  options.bound = [records](const ctx::Context& c) { return Owner(c, records); };
  options.now = clock::Now;
  return std::make_shared<ConsoleRecoveryTarget>(std::move(options));
}

}  // namespace kalvento::app::wiring
