#include "internal/httpapi/console/bound_pages.h"

#include <optional>
#include <utility>
#include <vector>

#include "internal/kernel/apperr/apperr.h"
#include "internal/services/server/servermanagement/bound.h"

namespace kalvento::httpapi::console {
namespace {

namespace sm = servermanagement;

class Reports final : public ServerReports {
 public:
  Reports(BoundRecords records, analytics::AnalyticsDeps deps)
      : records_(std::move(records)), deps_(std::move(deps)) {}

  errs::Result<ServerAnalyticsReader> AnalyticsReader(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, sm::BoundOwner(c, records_.get()));
    return NewServerAnalyticsReader(owner, deps_);
  }
  errs::Result<analytics::AnalyticsPerformanceView> DailyPerformance(const ctx::Context& c,
                                                                     domain::analytics::Range range,
                                                                     std::string_view from,
                                                                     std::string_view to) override {
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, sm::BoundOwner(c, records_.get()));
    return analytics::DailyPerformanceSnapshot(deps_, c, owner, range, from, to);
  }
  errs::Result<analytics::StaffReportView> StaffReport(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, sm::BoundOwner(c, records_.get()));
    return analytics::AdministrativeStaffReport(deps_, c, owner);
  }
  errs::Result<analytics::StaffStatusView> StaffStatus(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, sm::BoundOwner(c, records_.get()));
    return analytics::StaffStatusSnapshot(deps_, c, owner);
  }

 private:
  const BoundRecords records_;
  const analytics::AnalyticsDeps deps_;
};

class Inventory final : public ServerInventory {
 public:
  Inventory(BoundRecords records, domain::inventory::CatalogueSource* catalogue,
            std::optional<apperr::Code> absence)
      : records_(std::move(records)), catalogue_(catalogue), absence_(absence) {}

  errs::Result<ServerInventoryReader> ProductsReader(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, sm::BoundOwner(c, records_.get()));
    return NewServerInventoryReader(catalogue_, absence_, owner);
  }

 private:
  const BoundRecords records_;
  domain::inventory::CatalogueSource* const catalogue_;
  const std::optional<apperr::Code> absence_;
};

class Sync final : public ServerSync, public ServerDataRefresh {
 public:
  explicit Sync(BoundSyncInputs in) : in_(std::move(in)) {}

  errs::Result<ServerSyncStatus> Status(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const sm::LoadedInstallation read, sm::LoadBound(c, in_.records.get()));
    ServerSyncStatus status;
    if (!read.bound) return status;
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, sm::BoundOwner(c, in_.records.get()));
    status.bound = true;
    KV_ASSIGN_OR_RETURN(status.snapshot, Snapshot(c, owner));
    if (in_.additional == nullptr) return status;
    KV_ASSIGN_OR_RETURN(const std::vector<domain::analytics::NamedFreshnessInput> inputs,
                        in_.additional->Parts(c, owner));
    if (inputs.empty()) return status;
    const clock::Instant now = in_.analytics.now ? in_.analytics.now() : clock::Now();
    return WithAdditionalSources(std::move(status), inputs, now);
  }
  errs::Result<analytics::AnalyticsFreshnessView> Freshness(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, sm::BoundOwner(c, in_.records.get()));
    return Snapshot(c, owner);
  }
  errs::Result<analytics::AnalyticsJobsView> Jobs(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, sm::BoundOwner(c, in_.records.get()));
    KV_ASSIGN_OR_RETURN(analytics::AnalyticsJobsView jobs,
                        analytics::MonitoringJobs(in_.analytics, c, owner));
    jobs.refreshing = jobs.refreshing || Refreshing(owner);
    return jobs;
  }
  errs::Result<void> Refresh(const ctx::Context& c) override {
    if (in_.refresh == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
    return in_.refresh->Refresh(c);
  }

 private:
  bool Refreshing(const tenant::ID& owner) const {
    return in_.refresh != nullptr && in_.refresh->Refreshing(owner);
  }
  errs::Result<analytics::AnalyticsFreshnessView> Snapshot(const ctx::Context& c,
                                                           const tenant::ID& owner) {
    KV_ASSIGN_OR_RETURN(analytics::AnalyticsFreshnessView view,
                        analytics::MonitoringSnapshot(in_.analytics, c, owner));
    // A refresh started here counts as running too.
    view.refreshing = view.refreshing || Refreshing(owner);
    return view;
  }

  const BoundSyncInputs in_;
};

}  // namespace

std::shared_ptr<ServerReports> BoundReports(BoundRecords records, analytics::AnalyticsDeps deps) {
  return std::make_shared<Reports>(std::move(records), std::move(deps));
}

std::shared_ptr<ServerInventory> BoundInventory(BoundRecords records,
                                                const inventory::InventoryDeps& deps) {
  return std::make_shared<Inventory>(std::move(records), deps.catalogue, deps.absence);
}

BoundSyncPages BoundSync(BoundSyncInputs in) {
  auto sync = std::make_shared<Sync>(std::move(in));
  ServerDataRefresh* refresh = sync.get();
  return BoundSyncPages{.sync = std::move(sync), .data_refresh = refresh};
}

}  // namespace kalvento::httpapi::console
