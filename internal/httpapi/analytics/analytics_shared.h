#pragma once

// What the analytics routes' files share: the start step of a workstation
// route, the admission of a pharmacy by a serving step with its one reading
// of the clock, the query readers and the handlers the registrar mounts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/analytics/days.h"
#include "internal/domain/analytics/rollup.h"
#include "internal/httpapi/analytics/analytics_routes.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::analytics {

// At most this many orders go into a report, whatever the period.
inline constexpr std::size_t kReportSample = 50;

struct AnalyticsCall {
  tenant::ID tenant;
  clock::Instant now;
  const date::time_zone* location = nullptr;
};

// The start step of every route: the clock and zone wired, then the
// session's pharmacy. Answers the refusal itself.
std::optional<tenant::ID> BeginAnalytics(const AnalyticsDeps& d, httpx::ResponseWriter& w,
                                         const httpx::Request& r);
// The console names the pharmacy without a session: one that is not a
// pharmacy is refused as the routes refuse another scope.
errs::Result<void> CheckAnalyticsPharmacy(const tenant::ID& tenant);
// A serving step's admission of a pharmacy and its one reading of the
// clock.
errs::Result<AnalyticsCall> AdmitAnalytics(const AnalyticsDeps& d, const tenant::ID& tenant);
// AdmitAnalytics for the serving steps that answer on w themselves.
std::optional<AnalyticsCall> AdmittedAnalytics(const AnalyticsDeps& d, httpx::ResponseWriter& w,
                                               const tenant::ID& tenant);
// The parameter's first value, trimmed.
std::string AnalyticsQueryText(const httpx::Request& r, std::string_view name);

// validation.malformed naming the parameter.
errs::Result<domain::analytics::DayKey> AnalyticsDayKeyOf(std::string_view text,
                                                          std::string_view parameter);
errs::Error AnalyticsMissingParameter(std::string_view name);
// The failure through AnalyticsFault.
void AnswerAnalytics(httpx::ResponseWriter& w, const errs::Error& err);
std::vector<std::string> DayTexts(const std::vector<domain::analytics::DayKey>& days);

// How the pharmacy's shop orders are read; a demonstration without a mode.
errs::Result<domain::analytics::Mode> AnalyticsModeOf(const AnalyticsDeps& d, const ctx::Context& c,
                                                      const tenant::ID& tenant);

// The daily performance and its fill jobs (analytics_performance_routes.cc).
AnalyticsFillJobView FillJobViewOf(const domain::analytics::FillJobSnapshot& s);
// The pharmacy's fill job, when it has one.
std::optional<AnalyticsFillJobView> FillJobStatusOf(const AnalyticsDeps& d,
                                                    const tenant::ID& tenant);
void HandleAnalyticsDailyPerformance(const AnalyticsDeps& d, httpx::ResponseWriter& w,
                                     httpx::Request& r);
// Freshness and refresh, the staff report (analytics_monitoring_routes.cc).
void HandleDataFreshness(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r);
void HandleDataFreshnessRefresh(const AnalyticsDeps& d, httpx::ResponseWriter& w,
                                httpx::Request& r);
void HandleAnalyticsStaffStatus(const AnalyticsDeps& d, httpx::ResponseWriter& w,
                                httpx::Request& r);
void HandleAnalyticsStaffPassword(const AnalyticsDeps& d, httpx::ResponseWriter& w,
                                  httpx::Request& r);
void HandleAnalyticsStaffReport(const AnalyticsDeps& d, httpx::ResponseWriter& w,
                                httpx::Request& r);

}  // namespace kalvento::httpapi::analytics
