#pragma once

// What the console's pages read and change, for the one pharmacy the server
// serves: each source is a port the composition root fills. A page whose
// source is missing answers internal.unavailable.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/domain/analytics/days.h"
#include "internal/domain/analytics/health.h"
#include "internal/domain/customermail/customermail.h"
#include "internal/domain/inventory/sources.h"
#include "internal/domain/printing/vocabulary.h"
#include "internal/domain/stations/locks.h"
#include "internal/httpapi/analytics/analytics_routes.h"
#include "internal/httpapi/auth/auth_routes.h"
#include "internal/kernel/apperr/codes.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/services/server/recoverytarget/target.h"
#include "internal/services/server/serverbackups/backups.h"
#include "internal/services/server/serverconsole/sources.h"
#include "internal/store/changefeed/feed.h"
#include "internal/store/changefeed/tracker.h"

namespace kalvento::httpapi::console {

// ---- partner data and feed --------------------------------------------

// The change feed and the mail templates of the pharmacy the server serves,
// as their owners declare them.
using ServerDataChanges = store::changefeed::ServerDataChanges;
using ServerMailTemplates = domain::customermail::ServerMailTemplates;

// ---- backups -------------------------------------------------------------

using ServerBackup = serverbackups::Backup;
using ServerBackups = serverbackups::Backups;

// ---- recovery --------------------------------------------------------------

// The request records carry a database password: every text form of them is
// a fixed redacted text, so no log line, fault or message shows a value.
struct RecoveryDatabaseConnection {
  std::string host;
  std::string user;
  std::string password;

  std::string String() const { return "recovery database connection (redacted)"; }
  std::string DebugString() const { return String(); }
  friend std::ostream& operator<<(std::ostream& os, const RecoveryDatabaseConnection& v) {
    return os << v.String();
  }
  static const jsonx::Fields<RecoveryDatabaseConnection>& JsonFields();
};

struct RecoveryDatabase {
  std::string host;
  std::string user;
  std::string password;
  std::string name;

  std::string String() const { return "recovery database (redacted)"; }
  std::string DebugString() const { return String(); }
  friend std::ostream& operator<<(std::ostream& os, const RecoveryDatabase& v) {
    return os << v.String();
  }
  static const jsonx::Fields<RecoveryDatabase>& JsonFields();
};

struct RecoveryTargetRequest {
  RecoveryDatabase database;
  bool dedicated_target = false;

  std::string String() const { return "recovery target request (redacted)"; }
  std::string DebugString() const { return String(); }
  friend std::ostream& operator<<(std::ostream& os, const RecoveryTargetRequest& v) {
    return os << v.String();
  }
  static const jsonx::Fields<RecoveryTargetRequest>& JsonFields();
};

using RecoveryTargetStatus = recoverytarget::Status;
// The dedicated, empty database a backup can be restored into.
using ServerRecoveryTarget = recoverytarget::RecoveryTarget;

// Where a running recovery stands; every member always present.
struct ServerRecoveryStatus {
  std::string phase;
  std::string operation_id;
  std::string backup_id;
  std::string safety_backup_id;

  static const jsonx::Fields<ServerRecoveryStatus>& JsonFields();
};
using ServerRecoveryStatusReader =
    std::function<errs::Result<ServerRecoveryStatus>(const ctx::Context&)>;

// ---- workstations and set-up ---------------------------------------------

// The server connection document a workstation imports.
using ServerConnectionExporter = std::function<errs::Result<std::string>(const ctx::Context&)>;
// Runs after a demonstration set-up completed.
using DemoSetupCompleted = std::function<errs::Result<void>(const ctx::Context&)>;

// ---- sync ------------------------------------------------------------------

struct ServerSyncStatus {
  // Left out of the answer when empty.
  std::vector<analytics::AnalyticsFreshnessPartView> additional_sources;
  bool bound = false;
  // null while the server is not bound.
  std::optional<analytics::AnalyticsFreshnessView> snapshot;

  static const jsonx::Fields<ServerSyncStatus>& JsonFields();
};

// The status with its further sources built from the inputs at now;
// bound and snapshot unchanged.
ServerSyncStatus WithAdditionalSources(
    ServerSyncStatus status, const std::vector<domain::analytics::NamedFreshnessInput>& in,
    clock::Instant now);

class ServerSync {
 public:
  virtual ~ServerSync() = default;
  virtual errs::Result<ServerSyncStatus> Status(const ctx::Context& c) = 0;
};

// Offered by a ServerSync that can also show the freshness views and
// refresh the partner data, named beside the sync as Sources::data_refresh.
class ServerDataRefresh {
 public:
  virtual ~ServerDataRefresh() = default;
  // setup.incomplete while the server is not bound.
  virtual errs::Result<analytics::AnalyticsFreshnessView> Freshness(const ctx::Context& c) = 0;
  virtual errs::Result<analytics::AnalyticsJobsView> Jobs(const ctx::Context& c) = 0;
  // One refresh at a time: a second caller shares the running one's result.
  virtual errs::Result<void> Refresh(const ctx::Context& c) = 0;
};

// ---- reports ---------------------------------------------------------------

// The analytics of one pharmacy, the owner.
struct ServerAnalyticsReader {
  analytics::AnalyticsDeps deps;
  tenant::ID owner;
};
// authz.forbidden for an owner that is no pharmacy.
errs::Result<ServerAnalyticsReader> NewServerAnalyticsReader(const tenant::ID& owner,
                                                             analytics::AnalyticsDeps deps);

class ServerReports {
 public:
  virtual ~ServerReports() = default;
  virtual errs::Result<ServerAnalyticsReader> AnalyticsReader(const ctx::Context& c) = 0;
  virtual errs::Result<analytics::AnalyticsPerformanceView> DailyPerformance(
      const ctx::Context& c, domain::analytics::Range range, std::string_view from,
      std::string_view to) = 0;
  virtual errs::Result<analytics::StaffReportView> StaffReport(const ctx::Context& c) = 0;
  virtual errs::Result<analytics::StaffStatusView> StaffStatus(const ctx::Context& c) = 0;
};

// ---- inventory and locks ----------------------------------------------------

struct ServerInventoryReader {
  domain::inventory::CatalogueSource* catalogue = nullptr;
  // Answered while the catalogue is unavailable.
  std::optional<apperr::Code> absence;
  tenant::ID owner;
};
// authz.forbidden for an owner that is no pharmacy.
errs::Result<ServerInventoryReader> NewServerInventoryReader(
    domain::inventory::CatalogueSource* catalogue, std::optional<apperr::Code> absence,
    const tenant::ID& owner);

class ServerInventory {
 public:
  virtual ~ServerInventory() = default;
  virtual errs::Result<ServerInventoryReader> ProductsReader(const ctx::Context& c) = 0;
};

using ServerOrderLocks = serverconsole::OrderLocks;

// ---- specimens and staff -------------------------------------------------------

using ServerSpecimens = serverconsole::Specimens;
using ServerStaffAdministration = serverconsole::StaffAdministration;

}  // namespace kalvento::httpapi::console
