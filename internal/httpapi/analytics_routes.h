#pragma once

// The analytics route family: the shop-order report, daily performance over
// the stored day rollups with the fills that complete them, channel
// insights, the background-work view with the data refresh, and the staff
// figures behind a password of their own.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "internal/auth/throttle.h"
#include "internal/domain/analytics/filler.h"
#include "internal/domain/analytics/ports.h"
#include "internal/domain/analytics/report.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/tenant/tenant.h"

namespace date {
class time_zone;
}

namespace kalvento::httpapi {

class APIMux;

// The family's services; an absent member means the feature is not wired.
struct AnalyticsDeps {
  // The report and staff routes belong to the server console.
  bool management_reports_only = false;
  // The data refresh belongs to the server console.
  bool management_refresh_only = false;
  std::shared_ptr<domain::analytics::OrderRangeSource> range_orders;
  std::shared_ptr<domain::analytics::PurchaseCatalogSource> catalogue;
  std::shared_ptr<domain::analytics::Filler> rollups;
  std::shared_ptr<domain::analytics::FillJobs> fill_jobs;
  std::shared_ptr<domain::analytics::HistoryProgressSource> history_progress;
  std::shared_ptr<domain::analytics::FreshnessSource> freshness;
  std::shared_ptr<domain::analytics::ConnectionHealth> health;
  std::shared_ptr<domain::analytics::Refresher> refresh;
  std::shared_ptr<domain::analytics::ReservationProgressSource> reservations;
  std::shared_ptr<domain::analytics::CoverageSource> coverage;
  std::shared_ptr<domain::analytics::FullRefresher> full_refresh;
  // The bound of one refresh; none when not positive.
  std::chrono::nanoseconds refresh_timeout{};
  std::function<errs::Result<domain::analytics::Mode>(const ctx::Context&, const tenant::ID&)> mode;
  std::shared_ptr<domain::analytics::StaffPasswords> staff_admin;
  std::shared_ptr<domain::analytics::StaffReportReader> staff;
  // Whether operator figures are switched on.
  std::function<errs::Result<bool>(const ctx::Context&, const tenant::ID&)> staff_privacy;
  // Attempts at the staff-analytics password, per client address.
  std::optional<auth::Throttle> password;
  clock::NowFunc now;
  // Every day of a period is cut in this zone.
  const date::time_zone* location = nullptr;
};

// The eight report, performance, fill, insight and freshness routes and
// the three staff routes.
void RegisterAnalytics(APIMux& mux, const AnalyticsDeps& deps);

// An analytics failure as the fault it stands for: registered codes keep
// their code (a time-out names its limit as "timeout"), others become
// internal.error; faults and other errors pass unchanged.
errs::Error AnalyticsFault(const errs::Error& err);

}  // namespace kalvento::httpapi
