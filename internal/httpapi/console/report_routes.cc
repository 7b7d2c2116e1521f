// The shop-order analytics and the staff reports of the pharmacy the server
// serves, bound to it instead of a session's pharmacy; the staff report is
// the administrator's without the staff-analytics password.

#include <string_view>
#include <utility>

#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/console/record.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi::console {

// Refuses with authz.forbidden an owner that is zero, is the platform or fails its own Validate,
// so a reader that was made here names one valid pharmacy. The dependencies come in by value and
// are moved into the reader on success.
errs::Result<ServerAnalyticsReader> NewServerAnalyticsReader(const tenant::ID& owner,
                                                             analytics::AnalyticsDeps deps) {
  if (owner.IsZero() || owner.IsPlatform() || !owner.Validate()) {
    return errs::Fail(apperr::New("authz.forbidden"));
  }
  return ServerAnalyticsReader{std::move(deps), owner};
}

namespace {

inline constexpr std::string_view kAnalyticsPath = "/api/v1/server-management/analytics";

// The first step of every report page; `query` says whether the period's
// parameters are taken (and "date" only on the report itself).
bool ReportAccess(const Record& record, httpx::ResponseWriter& w, const httpx::Request& r,
                  bool query) {
  // A false from this function ends the route: the callers return at once and write nothing more.
  if (!Admit(record, w, r, /*background=*/false)) return false;
  if (!query && !RefuseQuery(w, r)) return false;
  // The path is compared whole, so the list with "date" applies to the report page alone. For
  // example, insights called with a "date" parameter is checked against range, from and to, and so
  // is daily-performance.
  if (query && !(r.url.path == kAnalyticsPath ? QueryWithin(w, r, {"range", "from", "to", "date"})
                                              : QueryWithin(w, r, {"range", "from", "to"}))) {
    return false;
  }
  // Has to pass before a route dereferences record.sources.reports, which the four handlers do
  // without a test of their own.
  if (!Wired(w, record.sources.reports)) return false;
  NoteAdministrator(w);
  return true;
}

// Serves five patterns through one handler and picks the page by path. The two GET pages take the
// period's parameters and the three POST fills take none, which is why the method decides the
// query argument.
void AnalyticsReportRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!ReportAccess(record, w, r, /*query=*/r.method == "GET")) return;
  // The reader is asked for on each request and carries the owner. That owner, not one taken from
  // a session, is what goes to the Serve functions below.
  errs::Result<ServerAnalyticsReader> reader = record.sources.reports->AnalyticsReader(r.context);
  if (!reader) return response::Error(w, analytics::AnalyticsFault(reader.error()));
  // A reader can arrive without a clock or a time zone location. It is answered as unavailable
  // here, so no Serve function below starts without them.
  if (!reader->deps.now || reader->deps.location == nullptr) return AnswerUnavailable(w);
  const std::string_view path = r.url.path;
  // A reference into reader, which lives until the handler returns; the Serve calls must finish
  // with it by then.
  const analytics::AnalyticsDeps& deps = reader->deps;
  if (path == kAnalyticsPath) return analytics::ServeReport(deps, w, r, reader->owner);
  if (path == "/api/v1/server-management/analytics/insights") {
    return analytics::ServeInsights(deps, w, r, reader->owner);
  }
  if (path == "/api/v1/server-management/analytics/daily-performance/fill") {
    return analytics::ServeFillDay(deps, w, r, reader->owner);
  }
  if (path == "/api/v1/server-management/analytics/daily-performance/fill-range") {
    return analytics::ServeFillRange(deps, w, r, reader->owner);
  }
  if (path == "/api/v1/server-management/analytics/daily-performance/fill-jobs") {
    return analytics::ServeFillJob(deps, w, r, reader->owner);
  }
  // Reached when the path matches no branch above. The five registered patterns each have one, so
  // a new pattern needs its branch here too, or its requests end in request.invalid_parameter.
  response::Error(w, apperr::Invalid("request.invalid_parameter"));
}

// Unlike AnalyticsReportRoute this asks the reports source directly, without a reader, and writes
// the view itself. The period is parsed after ReportAccess has checked the parameter names.
void DailyPerformanceRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!ReportAccess(record, w, r, /*query=*/true)) return;
  const analytics::AnalyticsPeriod period =
      analytics::AnalyticsPeriodOf(r, domain::analytics::Range::kToday);
  errs::Result<analytics::AnalyticsPerformanceView> view =
      record.sources.reports->DailyPerformance(r.context, period.range, period.from, period.to);
  if (!view) return response::Error(w, analytics::AnalyticsFault(view.error()));
  response::JSON(w, 200, *view);
}

// Takes no period, so ReportAccess sends the request through RefuseQuery. A source error passes
// through AnalyticsFault before it is answered, as on the other report pages.
void StaffStatusRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!ReportAccess(record, w, r, /*query=*/false)) return;
  errs::Result<analytics::StaffStatusView> view = record.sources.reports->StaffStatus(r.context);
  if (!view) return response::Error(w, analytics::AnalyticsFault(view.error()));
  response::JSON(w, 200, *view);
}

void StaffReportRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!ReportAccess(record, w, r, /*query=*/false)) return;
  errs::Result<analytics::StaffReportView> view = record.sources.reports->StaffReport(r.context);
  if (!view) return response::Error(w, analytics::AnalyticsFault(view.error()));
  response::JSON(w, 200, *view);
}

}  // namespace

void RegisterReportRoutes(chain::APIMux& mux, const RecordPtr& record) {
  mux.Handle("GET /api/v1/server-management/analytics/daily-performance",
             Route(record, DailyPerformanceRoute));
  // These strings must agree with the path comparisons in AnalyticsReportRoute, and the method in
  // front with its test for GET. A page changed to another method would also change whether its
  // period is accepted.
  for (const char* pattern :
       {"GET /api/v1/server-management/analytics",
        "GET /api/v1/server-management/analytics/insights",
        "POST /api/v1/server-management/analytics/daily-performance/fill",
        "POST /api/v1/server-management/analytics/daily-performance/fill-range",
        "POST /api/v1/server-management/analytics/daily-performance/fill-jobs"}) {
    mux.Handle(pattern, Route(record, AnalyticsReportRoute));
  }
  mux.Handle("GET /api/v1/server-management/analytics/staff/status",
             Route(record, StaffStatusRoute));
  mux.Handle("GET /api/v1/server-management/analytics/staff", Route(record, StaffReportRoute));
}

}  // namespace kalvento::httpapi::console
