// The state of the partner data: whether the server is bound, how fresh
// each kind of data is, the background jobs, and the refresh the
// administrator starts. The polled pages never keep a session alive.

#include <utility>
#include <vector>

#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/console/record.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi::console {

// Of the three members just additionalSources carries the omit flag. A default status therefore
// reads {"bound":false,"snapshot":null}, and a page can rely on both members being there.
const jsonx::Fields<ServerSyncStatus>& ServerSyncStatus::JsonFields() {
  using T = ServerSyncStatus;
  static const jsonx::Fields<T> f{
      jsonx::Field<&T::additional_sources>("additionalSources", jsonx::kOmitEmpty),
      jsonx::Field<&T::bound>("bound"),
      jsonx::Field<&T::snapshot>("snapshot"),
  };
  return f;
}

// The status is taken by value, so the caller's own copy stays as it was. Sources already in it
// are replaced, not added to.
ServerSyncStatus WithAdditionalSources(
    ServerSyncStatus status, const std::vector<domain::analytics::NamedFreshnessInput>& in,
    clock::Instant now) {
  status.additional_sources = analytics::FreshnessPartViews(in, now);
  return status;
}

namespace {

// Every error of the sync and refresh sources goes through here, so the three routes answer the
// same fault alike.
void AnswerAnalytics(httpx::ResponseWriter& w, const errs::Error& err) {
  response::Error(w, analytics::AnalyticsFault(err));
}

// Admitted as a background call because the page polls it. The administrator is noted after the
// status was read, so a failed read leaves that step out.
void SyncStatusRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/true)) return;
  if (!RefuseQuery(w, r)) return;
  if (!Wired(w, record.sources.sync)) return;
  errs::Result<ServerSyncStatus> status = record.sources.sync->Status(r.context);
  if (!status) return AnswerAnalytics(w, status.error());
  NoteAdministrator(w);
  response::JSON(w, 200, *status);
}

void DataFreshnessRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/true)) return;
  // The one query taken, exactly as written.
  const bool jobs = r.url.raw_query == "view=jobs";
  if (!jobs && !r.url.raw_query.empty()) {
    return response::Error(w, apperr::Invalid("request.invalid_parameter"));
  }
  ServerDataRefresh* refresh = record.sources.data_refresh;
  if (!Wired(w, refresh)) return;
  if (jobs) {
    errs::Result<analytics::AnalyticsJobsView> view = refresh->Jobs(r.context);
    if (!view) return AnswerAnalytics(w, view.error());
    NoteAdministrator(w);
    return response::JSON(w, 200, *view);
  }
  errs::Result<analytics::AnalyticsFreshnessView> view = refresh->Freshness(r.context);
  if (!view) return AnswerAnalytics(w, view.error());
  NoteAdministrator(w);
  response::JSON(w, 200, *view);
}

// Started by hand and not polled, hence admitted as a foreground call. The request waits for
// Refresh to return: 204 means the refresh has ended without an error, not that it was queued.
void RefreshDataRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/false)) return;
  if (!RefuseQuery(w, r)) return;
  ServerDataRefresh* refresh = record.sources.data_refresh;
  if (!Wired(w, refresh)) return;
  NoteAdministrator(w);
  if (errs::Result<void> done = refresh->Refresh(r.context); !done) {
    return AnswerAnalytics(w, done.error());
  }
  response::NoContent(w);
}

}  // namespace

void RegisterSyncRoutes(chain::APIMux& mux, const RecordPtr& record) {
  mux.Handle("GET /api/v1/server-management/sync", Route(record, SyncStatusRoute));
  mux.Handle("GET /api/v1/server-management/data-freshness", Route(record, DataFreshnessRoute));
  mux.Handle("POST /api/v1/server-management/data-freshness/refresh",
             Route(record, RefreshDataRoute));
}

}  // namespace kalvento::httpapi::console
