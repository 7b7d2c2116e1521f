#pragma once

// The analytics route family: the shop-order report, daily performance over
// the stored day rollups with the fills that complete them, channel
// insights, the background-work view with the data refresh, and the staff
// figures behind a password of their own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/analytics/days.h"
#include "internal/domain/analytics/filler.h"
#include "internal/domain/analytics/ports.h"
#include "internal/domain/analytics/report.h"
#include "internal/domain/analytics/rollup.h"
#include "internal/domain/analytics/staff.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/auth/throttle.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/sync/sync.h"

namespace date {
class time_zone;
}

namespace kalvento::httpapi::chain {
class APIMux;
}  // namespace kalvento::httpapi::chain

namespace kalvento::httpapi::analytics {

// The family's services; an absent member means the feature is not wired.
struct AnalyticsDeps {
  // The report and staff routes belong to the server console.
  bool management_reports_only = false;
  // The data refresh belongs to the server console.
  bool management_refresh_only = false;
  domain::analytics::OrderRangeSource* range_orders = nullptr;
  domain::analytics::PurchaseCatalogSource* catalogue = nullptr;
  std::shared_ptr<domain::analytics::Filler> rollups;
  std::shared_ptr<domain::analytics::FillJobs> fill_jobs;
  domain::analytics::HistoryProgressSource* history_progress = nullptr;
  std::shared_ptr<domain::analytics::FreshnessSource> freshness;
  std::shared_ptr<domain::analytics::ConnectionHealth> health;
  std::shared_ptr<domain::analytics::Refresher> refresh;
  std::shared_ptr<domain::analytics::ReservationProgressSource> reservations;
  std::shared_ptr<domain::analytics::CoverageSource> coverage;
  std::shared_ptr<domain::analytics::FullRefresher> full_refresh;
  // The bound of one refresh; none when not positive.
  std::chrono::nanoseconds refresh_timeout{};
  std::function<errs::Result<domain::analytics::Mode>(const ctx::Context&, const tenant::ID&)> mode;
  domain::analytics::StaffPasswords* staff_admin = nullptr;
  domain::analytics::StaffReportReader* staff = nullptr;
  // Whether operator figures are switched on.
  std::function<errs::Result<bool>(const ctx::Context&, const tenant::ID&)> staff_privacy;
  // Attempts at the staff-analytics password, per client address.
  std::optional<kalvento::auth::Throttle> password;
  clock::NowFunc now;
  // Every day of a period is cut in this zone.
  const date::time_zone* location = nullptr;
};

// The eight report, performance, fill, insight and freshness routes and
// the three staff routes.
void RegisterAnalytics(chain::APIMux& mux, const AnalyticsDeps& deps);

// An analytics failure as the fault it stands for: registered codes keep
// their code (a time-out names its limit as "timeout"), others become
// internal.error; faults and other errors pass unchanged.
errs::Error AnalyticsFault(const errs::Error& err);

// ---- what the server console reads ---------------------------------------
//
// The console admits the pharmacy itself and then calls these steps; every
// one refuses a pharmacy id that is not a valid pharmacy (or is the
// platform scope) with authz.forbidden and answers internal.unavailable
// for a service that is not wired. Failures come back as faults.

// The shop-order report, the three fills and the channel insights of a
// pharmacy, answered on w exactly as the workstation routes answer them.
void ServeReport(const AnalyticsDeps& deps, httpx::ResponseWriter& w, const httpx::Request& r,
                 const tenant::ID& tenant);
void ServeFillDay(const AnalyticsDeps& deps, httpx::ResponseWriter& w, httpx::Request& r,
                  const tenant::ID& tenant);
void ServeFillRange(const AnalyticsDeps& deps, httpx::ResponseWriter& w, httpx::Request& r,
                    const tenant::ID& tenant);
void ServeFillJob(const AnalyticsDeps& deps, httpx::ResponseWriter& w, httpx::Request& r,
                  const tenant::ID& tenant);
void ServeInsights(const AnalyticsDeps& deps, httpx::ResponseWriter& w, const httpx::Request& r,
                   const tenant::ID& tenant);

// A pharmacy's fill job as the client polls it; `error` is the job's
// failure as a problem.
struct AnalyticsFillJobView {
  std::string state;
  std::int64_t total = 0;
  std::int64_t completed = 0;
  std::int64_t revision = 0;
  std::optional<response::Problem> error;
  static const jsonx::Fields<AnalyticsFillJobView>& JsonFields() {
    static const jsonx::Fields<AnalyticsFillJobView> f{
        jsonx::Field<&AnalyticsFillJobView::state>("state"),
        jsonx::Field<&AnalyticsFillJobView::total>("total"),
        jsonx::Field<&AnalyticsFillJobView::completed>("completed"),
        jsonx::Field<&AnalyticsFillJobView::revision>("revision"),
        jsonx::Field<&AnalyticsFillJobView::error>("error", jsonx::kOmitEmpty),
    };
    return f;
  }
};

// Daily performance of a period against the period before it.
struct AnalyticsPerformanceView {
  bool supported = false;
  std::string range, today;
  std::vector<std::string> days, prev_days, missing, missing_prev;
  // The stored days of the period, in day order.
  std::vector<domain::analytics::DayRollup> series;
  domain::analytics::Totals aggregate, previous;
};
void JsonWrite(jsonx::Writer& w, const AnalyticsPerformanceView& v);

// Daily performance of the period (from and to count only for a custom
// one) for the instant read from the clock.
errs::Result<AnalyticsPerformanceView> DailyPerformanceSnapshot(
    const AnalyticsDeps& deps, const ctx::Context& c, const tenant::ID& tenant,
    domain::analytics::Range period, std::string_view from, std::string_view to);

struct HistoryProgressView {
  std::int64_t total = 0;
  std::int64_t completed = 0;
  std::int64_t retry = 0;
  static const jsonx::Fields<HistoryProgressView>& JsonFields() {
    static const jsonx::Fields<HistoryProgressView> f{
        jsonx::Field<&HistoryProgressView::total>("total"),
        jsonx::Field<&HistoryProgressView::completed>("completed"),
        jsonx::Field<&HistoryProgressView::retry>("retry")};
    return f;
  }
};

struct AnalyticsFreshnessPartView {
  std::string name;
  std::string state;
  std::optional<response::Instant> fetched_at;
  std::optional<std::int64_t> age_ms;
  std::optional<response::Instant> scheduled_fetch_at;
  static const jsonx::Fields<AnalyticsFreshnessPartView>& JsonFields() {
    static const jsonx::Fields<AnalyticsFreshnessPartView> f{
        jsonx::Field<&AnalyticsFreshnessPartView::name>("name"),
        jsonx::Field<&AnalyticsFreshnessPartView::state>("state"),
        jsonx::Field<&AnalyticsFreshnessPartView::fetched_at>("fetchedAt"),
        jsonx::Field<&AnalyticsFreshnessPartView::age_ms>("ageMs"),
        jsonx::Field<&AnalyticsFreshnessPartView::scheduled_fetch_at>("scheduledFetchAt"),
    };
    return f;
  }
};

struct AnalyticsConnectionView {
  std::string state;
  std::string code;
  std::optional<response::Instant> failing_since;
  std::optional<response::Instant> last_ok_at;
  static const jsonx::Fields<AnalyticsConnectionView>& JsonFields() {
    static const jsonx::Fields<AnalyticsConnectionView> f{
        jsonx::Field<&AnalyticsConnectionView::state>("state"),
        jsonx::Field<&AnalyticsConnectionView::code>("code", jsonx::kOmitEmpty),
        jsonx::Field<&AnalyticsConnectionView::failing_since>("failingSince"),
        jsonx::Field<&AnalyticsConnectionView::last_ok_at>("lastOkAt"),
    };
    return f;
  }
};

struct OrderCoverageView {
  std::int64_t window_days = 0;
  std::optional<response::Instant> oldest_created_at;
  std::vector<std::string> truncated;
  std::vector<std::string> missing;
  std::int64_t orders = 0;
  static const jsonx::Fields<OrderCoverageView>& JsonFields() {
    static const jsonx::Fields<OrderCoverageView> f{
        jsonx::Field<&OrderCoverageView::window_days>("windowDays"),
        jsonx::Field<&OrderCoverageView::oldest_created_at>("oldestCreatedAt", jsonx::kOmitEmpty),
        jsonx::Field<&OrderCoverageView::truncated>("truncated"),
        jsonx::Field<&OrderCoverageView::missing>("missing"),
        jsonx::Field<&OrderCoverageView::orders>("orders"),
    };
    return f;
  }
};

// Only the counts are known here: the fetch instant stays the zero instant
// and the size 0.
struct ReservationProgressView {
  std::int64_t held = 0;
  std::optional<std::int64_t> total;
  response::Instant fetched_at;
  std::int64_t bytes = 0;
  static const jsonx::Fields<ReservationProgressView>& JsonFields() {
    static const jsonx::Fields<ReservationProgressView> f{
        jsonx::Field<&ReservationProgressView::held>("held"),
        jsonx::Field<&ReservationProgressView::total>("total"),
        jsonx::Field<&ReservationProgressView::fetched_at>("fetchedAt"),
        jsonx::Field<&ReservationProgressView::bytes>("bytes"),
    };
    return f;
  }
};

struct AnalyticsFreshnessView {
  bool refreshing = false;
  std::string source;
  std::vector<AnalyticsFreshnessPartView> parts;
  AnalyticsConnectionView connection;
  std::optional<OrderCoverageView> coverage;
  std::optional<ReservationProgressView> reservations;
  std::optional<HistoryProgressView> history_progress;
  std::optional<AnalyticsFillJobView> analytics_job;
  static const jsonx::Fields<AnalyticsFreshnessView>& JsonFields() {
    static const jsonx::Fields<AnalyticsFreshnessView> f{
        jsonx::Field<&AnalyticsFreshnessView::refreshing>("refreshing"),
        jsonx::Field<&AnalyticsFreshnessView::source>("source"),
        jsonx::Field<&AnalyticsFreshnessView::parts>("parts"),
        jsonx::Field<&AnalyticsFreshnessView::connection>("connection"),
        jsonx::Field<&AnalyticsFreshnessView::coverage>("coverage", jsonx::kOmitEmpty),
        jsonx::Field<&AnalyticsFreshnessView::reservations>("reservations"),
        jsonx::Field<&AnalyticsFreshnessView::history_progress>("historyProgress",
                                                                jsonx::kOmitEmpty),
        jsonx::Field<&AnalyticsFreshnessView::analytics_job>("analyticsJob", jsonx::kOmitEmpty),
    };
    return f;
  }
};

// The background work the user interface polls.
struct AnalyticsJobsView {
  std::optional<HistoryProgressView> history_progress;
  bool refreshing = false;
  std::optional<AnalyticsFillJobView> analytics_job;
  static const jsonx::Fields<AnalyticsJobsView>& JsonFields() {
    static const jsonx::Fields<AnalyticsJobsView> f{
        jsonx::Field<&AnalyticsJobsView::history_progress>("historyProgress", jsonx::kOmitEmpty),
        jsonx::Field<&AnalyticsJobsView::refreshing>("refreshing"),
        jsonx::Field<&AnalyticsJobsView::analytics_job>("analyticsJob", jsonx::kOmitEmpty),
    };
    return f;
  }
};

// How fresh the pharmacy's outside data is, for the instant read from the
// clock.
errs::Result<AnalyticsFreshnessView> MonitoringSnapshot(const AnalyticsDeps& deps,
                                                        const ctx::Context& c,
                                                        const tenant::ID& tenant);
// History completion, whether a refresh runs and the last fill job.
errs::Result<AnalyticsJobsView> MonitoringJobs(const AnalyticsDeps& deps, const ctx::Context& c,
                                               const tenant::ID& tenant);

struct StaffStatusView {
  // A staff-analytics password is set.
  bool configured = false;
  bool operator_analytics_enabled = false;
  static const jsonx::Fields<StaffStatusView>& JsonFields() {
    static const jsonx::Fields<StaffStatusView> f{
        jsonx::Field<&StaffStatusView::configured>("configured"),
        jsonx::Field<&StaffStatusView::operator_analytics_enabled>("operatorAnalyticsEnabled")};
    return f;
  }
};

struct StaffReportView {
  domain::analytics::StaffReport report;
};
void JsonWrite(jsonx::Writer& w, const StaffReportView& v);

errs::Result<StaffStatusView> StaffStatusSnapshot(const AnalyticsDeps& deps, const ctx::Context& c,
                                                  const tenant::ID& tenant);

// One attempt at the staff-analytics password, reserved in the password
// throttle when it is built and good for one use. Release settles the
// attempt as neither won nor lost unless the use settled it; destruction
// releases too. A default-made attempt is a missing one: it refuses every
// use with internal.unavailable.
class StaffPasswordAttempt {
 public:
  StaffPasswordAttempt() = default;
  StaffPasswordAttempt(AnalyticsDeps deps, tenant::ID tenant,
                       kalvento::auth::Reservation reservation);
  ~StaffPasswordAttempt();
  StaffPasswordAttempt(const StaffPasswordAttempt&) = delete;
  StaffPasswordAttempt& operator=(const StaffPasswordAttempt&) = delete;

  void Release();

 protected:
  using Step = std::function<errs::Result<void>(const AnalyticsDeps&, const tenant::ID&,
                                                const kalvento::auth::Reservation&)>;
  // Runs step as the one use, under the lock, so Release waits for it.
  errs::Result<void> UseOnce(const ctx::Context& c, const Step& step);

 private:
  sync::Mutex mu_;
  bool used_ KV_GUARDED_BY(mu_) = false;
  // Fixed at construction; false for a missing attempt.
  bool built_ = false;
  AnalyticsDeps deps_;
  tenant::ID tenant_;
  kalvento::auth::Reservation reservation_;
};

class StaffPasswordChanger : public StaffPasswordAttempt {
 public:
  using StaffPasswordAttempt::StaffPasswordAttempt;
  // Sets the password; true when none was set before. A password is set
  // only after the current one verified (or when there was none).
  errs::Result<bool> Change(const ctx::Context& c, std::string_view current_password,
                            std::string_view new_password);
};

class StaffReportReader : public StaffPasswordAttempt {
 public:
  using StaffPasswordAttempt::StaffPasswordAttempt;
  errs::Result<StaffReportView> Read(const ctx::Context& c, std::string_view password);
};

// client_key names the caller in the throttle (its address); a refusal of
// the throttle comes back as it is.
errs::Result<std::unique_ptr<StaffPasswordChanger>> NewStaffPasswordChanger(
    const AnalyticsDeps& deps, const ctx::Context& c, const tenant::ID& tenant,
    std::string_view client_key);
errs::Result<std::unique_ptr<StaffReportReader>> NewStaffReportReader(const AnalyticsDeps& deps,
                                                                      const ctx::Context& c,
                                                                      const tenant::ID& tenant,
                                                                      std::string_view client_key);
// A reader, one read, released.
errs::Result<StaffReportView> ReadStaffReport(const AnalyticsDeps& deps, const ctx::Context& c,
                                              const tenant::ID& tenant, std::string_view password,
                                              std::string_view client_key);

// The period of a report request: the word "range" ("gestern", "7tage",
// "monat", "custom"; any other non-empty word is today, an absent one the
// fallback) and "from" and "to", trimmed.
struct AnalyticsPeriod {
  domain::analytics::Range range = domain::analytics::Range::kToday;
  std::string from, to;
};
AnalyticsPeriod AnalyticsPeriodOf(const httpx::Request& r, domain::analytics::Range fallback);

// The part views of the freshness inputs at now.
std::vector<AnalyticsFreshnessPartView> FreshnessPartViews(
    const std::vector<domain::analytics::NamedFreshnessInput>& inputs, clock::Instant now);

// The staff report of a pharmacy for the server administrator, who asks no
// staff-analytics password: the context's end, authz.forbidden for an owner
// that is no pharmacy, internal.unavailable without a staff report source,
// its failure through AnalyticsFault.
errs::Result<StaffReportView> AdministrativeStaffReport(const AnalyticsDeps& deps,
                                                        const ctx::Context& c,
                                                        const tenant::ID& owner);

}  // namespace kalvento::httpapi::analytics
