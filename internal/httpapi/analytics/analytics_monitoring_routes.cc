// How current the partner data is (freshness, the refresh on demand) and
// the staff report behind its own password.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/analytics/error.h"
#include "internal/domain/analytics/rollup.h"
#include "internal/httpapi/analytics/analytics_shared.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/chain/throttle.h"
#include "internal/httpapi/paging/paging.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/pin.h"
#include "internal/kernel/authz/policy.h"
#include "internal/platform/ossl/secret_json.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::httpapi::analytics {

namespace {

namespace an = domain::analytics;

// ---- freshness -----------------------------------------------------------

errs::Result<std::optional<HistoryProgressView>> HistoryOf(const AnalyticsDeps& d,
                                                           const ctx::Context& c,
                                                           const tenant::ID& tenant) {
  if (!d.history_progress) return std::optional<HistoryProgressView>();
  KV_ASSIGN_OR_RETURN(std::optional<an::HistoryProgress> progress,
                      d.history_progress->Progress(c, tenant));
  if (!progress) return std::optional<HistoryProgressView>();
  return std::optional<HistoryProgressView>(
      HistoryProgressView{progress->total, progress->completed, progress->retry});
}

std::optional<response::Instant> InstantOrNull(clock::Instant t) {
  if (clock::IsZero(t)) return std::nullopt;
  return response::Instant(t);
}

bool Refreshing(const AnalyticsDeps& d, const tenant::ID& tenant) {
  return d.refresh && d.refresh->RefreshRunning(tenant);
}

errs::Result<AnalyticsFreshnessView> Monitoring(const AnalyticsDeps& d, const ctx::Context& c,
                                                const tenant::ID& tenant, clock::Instant now) {
  KV_TRY(CheckAnalyticsPharmacy(tenant));
  if (!d.freshness) return errs::Fail(chain::Unavailable());
  AnalyticsFreshnessView view;
  KV_ASSIGN_OR_RETURN(std::vector<an::NamedFreshnessInput> inputs, d.freshness->Parts(c, tenant));
  KV_ASSIGN_OR_RETURN(an::Mode mode, AnalyticsModeOf(d, c, tenant));
  an::HealthSnapshot health;
  if (d.health) {
    KV_ASSIGN_OR_RETURN(health, d.health->Snapshot(tenant));
  }
  if (d.coverage) {
    if (std::optional<an::OrderCoverage> cov = d.coverage->LastOrderCoverage(tenant)) {
      view.coverage = OrderCoverageView{cov->window_days, InstantOrNull(cov->oldest_created_at),
                                        cov->truncated, cov->missing, cov->orders};
    }
  }
  if (d.reservations) {
    KV_ASSIGN_OR_RETURN(std::optional<an::ReservationProgress> progress,
                        d.reservations->ReservationProgressOf(c, tenant));
    if (progress) {
      view.reservations = ReservationProgressView{progress->held, progress->total, {}, 0};
    }
  }
  KV_ASSIGN_OR_RETURN(view.history_progress, HistoryOf(d, c, tenant));
  view.refreshing = Refreshing(d, tenant);
  view.source = std::string(an::String(mode));
  view.parts = FreshnessPartViews(inputs, now);
  view.connection = AnalyticsConnectionView{std::string(an::String(health.state)), health.code,
                                            InstantOrNull(health.failing_since),
                                            InstantOrNull(health.last_ok_at)};
  view.analytics_job = FillJobStatusOf(d, tenant);
  return view;
}

}  // namespace

void HandleDataFreshness(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = BeginAnalytics(d, w, r);
  if (!tenant) return;
  // Only the exact word; "JOBS" asks for the full snapshot.
  if (r.url.Query().Get("view") != "jobs") {
    errs::Result<AnalyticsFreshnessView> view = MonitoringSnapshot(d, r.context, *tenant);
    if (!view) return AnswerAnalytics(w, view.error());
    response::JSON(w, 200, *view);
    return;
  }
  errs::Result<AnalyticsJobsView> view = MonitoringJobs(d, r.context, *tenant);
  if (!view) return AnswerAnalytics(w, view.error());
  response::JSON(w, 200, *view);
}

void HandleDataFreshnessRefresh(const AnalyticsDeps& d, httpx::ResponseWriter& w,
                                httpx::Request& r) {
  if (d.management_refresh_only) {
    response::Error(w, apperr::New("authz.forbidden"));
    return;
  }
  const std::optional<tenant::ID> tenant = BeginAnalytics(d, w, r);
  if (!tenant) return;
  if (!d.refresh || d.refresh_timeout <= std::chrono::nanoseconds::zero()) {
    response::Error(w, chain::Unavailable());
    return;
  }
  const bool full = r.url.Query().Get("window") == "all";
  if (full && !d.full_refresh) {
    response::Error(w, paging::InvalidParameter("window"));
    return;
  }
  auto [bounded, cancel] = ctx::WithTimeout(r.context, d.refresh_timeout);
  const errs::Result<void> done =
      full ? d.full_refresh->RefreshFull(bounded, *tenant) : d.refresh->Refresh(bounded, *tenant);
  const bool ended = bounded.Done();
  cancel();
  if (done) {
    response::NoContent(w);
    return;
  }
  if (!apperr::From(done.error()) && ended) {
    response::Error(w, apperr::New("internal.timeout").Wrap(done.error()));
    return;
  }
  AnswerAnalytics(w, done.error());
}

namespace {

// ---- staff ---------------------------------------------------------------

struct StaffPasswordRequest {
  ossl::SecretBytes new_password;
  ossl::SecretBytes current_password;
  static const jsonx::Fields<StaffPasswordRequest>& JsonFields() {
    static const jsonx::Fields<StaffPasswordRequest> f{
        jsonx::Field<&StaffPasswordRequest::new_password>("newPassword"),
        jsonx::Field<&StaffPasswordRequest::current_password>("currentPassword")};
    return f;
  }
};

struct StaffPasswordView {
  bool created = false;
  static const jsonx::Fields<StaffPasswordView>& JsonFields() {
    static const jsonx::Fields<StaffPasswordView> f{
        jsonx::Field<&StaffPasswordView::created>("created")};
    return f;
  }
};

struct StaffReportRequest {
  ossl::SecretBytes password;
  static const jsonx::Fields<StaffReportRequest>& JsonFields() {
    static const jsonx::Fields<StaffReportRequest> f{
        jsonx::Field<&StaffReportRequest::password>("password")};
    return f;
  }
};

// The staff-analytics password needs at least this many characters.
constexpr std::size_t kMinStaffPassword = 12;

// A wrong password counts against the caller's address.
errs::Error Refused(const kalvento::auth::Reservation& reservation) {
  const errs::Error refused = apperr::New("auth.invalid_credentials");
  chain::SettleFailure(reservation, refused);
  return refused;
}

// Sets the staff-analytics password of a pharmacy whose staff passwords
// are wired; true when none was set before. Only a verified change (or the
// first setting) writes.
errs::Result<bool> ChangeStaffPassword(const AnalyticsDeps& d, const ctx::Context& c,
                                       const tenant::ID& tenant,
                                       const kalvento::auth::Reservation& reservation,
                                       std::string_view current_password,
                                       std::string_view new_password) {
  errs::Result<std::string> stored = d.staff_admin->AnalyticsAdminHash(c, tenant);
  if (!stored) return errs::Fail(AnalyticsFault(stored.error()));
  if (!stored->empty() && !kalvento::auth::VerifyPIN(current_password, *stored)) {
    return errs::Fail(Refused(reservation));
  }
  if (new_password.empty()) return errs::Fail(apperr::Invalid("validation.required"));
  if (utf8::RuneCount(new_password) < kMinStaffPassword) {
    return errs::Fail(apperr::Invalid("validation.too_short"));
  }
  errs::Result<std::string> hash = kalvento::auth::HashPIN(new_password);
  if (!hash) return errs::Fail(apperr::Internal(hash.error()));
  if (errs::Result<void> saved = d.staff_admin->SetAnalyticsAdminHash(c, tenant, *hash); !saved) {
    return errs::Fail(AnalyticsFault(saved.error()));
  }
  reservation.Succeed();
  return stored->empty();
}

// The staff report behind the password.
errs::Result<StaffReportView> StaffReportSnapshot(const AnalyticsDeps& d, const ctx::Context& c,
                                                  const tenant::ID& tenant,
                                                  const kalvento::auth::Reservation& reservation,
                                                  std::string_view password) {
  KV_TRY(CheckAnalyticsPharmacy(tenant));
  if (!d.staff_admin || !d.staff) return errs::Fail(chain::Unavailable());
  errs::Result<std::string> stored = d.staff_admin->AnalyticsAdminHash(c, tenant);
  if (!stored) return errs::Fail(AnalyticsFault(stored.error()));
  // Before the password is looked at: nothing to guess against.
  if (stored->empty()) return errs::Fail(apperr::New("analytics.admin_password_unset"));
  if (!kalvento::auth::VerifyPIN(password, *stored)) return errs::Fail(Refused(reservation));
  reservation.Succeed();
  errs::Result<an::StaffReport> report = d.staff->StaffReportOf(c, tenant);
  if (!report) return errs::Fail(AnalyticsFault(report.error()));
  return StaffReportView{std::move(*report)};
}

}  // namespace

void HandleAnalyticsStaffStatus(const AnalyticsDeps& d, httpx::ResponseWriter& w,
                                httpx::Request& r) {
  const std::optional<tenant::ID> tenant = BeginAnalytics(d, w, r);
  if (!tenant) return;
  errs::Result<StaffStatusView> view = StaffStatusSnapshot(d, r.context, *tenant);
  if (!view) return AnswerAnalytics(w, view.error());
  response::JSON(w, 200, *view);
}

void HandleAnalyticsStaffPassword(const AnalyticsDeps& d, httpx::ResponseWriter& w,
                                  httpx::Request& r) {
  const std::optional<tenant::ID> tenant = BeginAnalytics(d, w, r);
  if (!tenant) return;
  if (!d.staff_admin) {
    response::Error(w, chain::Unavailable());
    return;
  }
  const kalvento::auth::Session session = *chain::SessionFrom(r.context);
  if (errs::Result<void> allowed = authz::Require(chain::PrincipalFrom(r.context, session),
                                                  authz::Capability::kManageStaff, *tenant);
      !allowed) {
    response::Error(w, allowed.error());
    return;
  }
  const std::optional<kalvento::auth::Reservation> reserved =
      chain::ReserveAttempt(w, r, d.password, kalvento::auth::Kind::kPassword);
  if (!reserved) return;
  const chain::ReleaseOnReturn release(*reserved);
  StaffPasswordRequest request;
  if (!response::DecodeJSON(w, r, request)) return;
  const errs::Result<bool> created =
      ChangeStaffPassword(d, r.context, *tenant, *reserved, request.current_password.view(),
                          request.new_password.view());
  if (!created) return AnswerAnalytics(w, created.error());
  response::JSON(w, 200, StaffPasswordView{*created});
}

void HandleAnalyticsStaffReport(const AnalyticsDeps& d, httpx::ResponseWriter& w,
                                httpx::Request& r) {
  const std::optional<tenant::ID> tenant = BeginAnalytics(d, w, r);
  if (!tenant) return;
  if (!d.staff_admin || !d.staff) {
    response::Error(w, chain::Unavailable());
    return;
  }
  const std::optional<kalvento::auth::Reservation> reserved =
      chain::ReserveAttempt(w, r, d.password, kalvento::auth::Kind::kPassword);
  if (!reserved) return;
  const chain::ReleaseOnReturn release(*reserved);
  StaffReportRequest request;
  if (!response::DecodeJSON(w, r, request)) return;
  errs::Result<StaffReportView> view =
      StaffReportSnapshot(d, r.context, *tenant, *reserved, request.password.view());
  if (!view) return AnswerAnalytics(w, view.error());
  response::JSON(w, 200, *view);
}

namespace {

// The attempt the console's changer and reader hold: the checks before the
// throttle is asked, then one reservation under the caller's key.
errs::Result<kalvento::auth::Reservation> ReserveForConsole(const AnalyticsDeps& d,
                                                            const ctx::Context& c,
                                                            const tenant::ID& tenant,
                                                            bool reads_report,
                                                            std::string_view client_key) {
  if (errs::Error ended = c.Err()) return errs::Fail(ended);
  KV_TRY(CheckAnalyticsPharmacy(tenant));
  if (!d.password || !d.staff_admin || (reads_report && !d.staff) || client_key.empty()) {
    return errs::Fail(chain::Unavailable());
  }
  return d.password->Reserve(
      kalvento::auth::BucketKey(kalvento::auth::Kind::kPassword, client_key));
}

}  // namespace

void JsonWrite(jsonx::Writer& w, const StaffReportView& v) {
  const an::StaffReport& s = v.report;
  auto member = [&w](std::string_view name, const auto& value) {
    w.Key(name);
    jsonx::Write(w, value);
  };
  w.BeginObject();
  member("fillings", s.fillings);
  member("flowers", s.flowers);
  member("grams", s.grams);
  member("weighed", s.weighed);
  member("signatures", s.signatures);
  w.Key("sample").BeginObject();
  member("limit", static_cast<std::int64_t>(s.sample.limit));
  member("records", s.sample.records);
  member("complete", s.sample.complete);
  w.EndObject();
  w.Key("pharmacists").BeginArray();
  for (const an::PharmacistRow& p : s.pharmacists) {
    w.BeginObject();
    member("name", p.name);
    member("signatures", p.signatures);
    member("lastAt", p.last_at);
    w.EndObject();
  }
  w.EndArray();
  w.Key("operators").BeginArray();
  for (const an::OperatorRow& o : s.operators) {
    w.BeginObject();
    member("name", o.name);
    member("fillings", o.fillings);
    member("flowers", o.flowers);
    member("grams", o.grams);
    member("weighed", o.weighed);
    member("lastAt", o.last_at);
    w.EndObject();
  }
  w.EndArray();
  w.Key("shipping").BeginArray();
  for (const an::ShippingRow& row : s.shipping) {
    w.BeginObject();
    member("name", row.name);
    member("shipments", row.shipments);
    member("lastAt", row.last_at);
    w.EndObject();
  }
  w.EndArray();
  member("shippingTotal", s.shipping_total);
  member("operatorsSkipped", s.operators_skipped);
  member("operatorsIncluded", s.operators_included);
  w.EndObject();
}

errs::Result<AnalyticsJobsView> MonitoringJobs(const AnalyticsDeps& d, const ctx::Context& c,
                                               const tenant::ID& tenant) {
  KV_TRY(CheckAnalyticsPharmacy(tenant));
  AnalyticsJobsView view;
  errs::Result<std::optional<HistoryProgressView>> history = HistoryOf(d, c, tenant);
  if (!history) return errs::Fail(AnalyticsFault(history.error()));
  view.history_progress = std::move(*history);
  view.refreshing = Refreshing(d, tenant);
  view.analytics_job = FillJobStatusOf(d, tenant);
  return view;
}

errs::Result<AnalyticsFreshnessView> MonitoringSnapshot(const AnalyticsDeps& d,
                                                        const ctx::Context& c,
                                                        const tenant::ID& tenant) {
  if (!d.now) return errs::Fail(chain::Unavailable());
  errs::Result<AnalyticsFreshnessView> view = Monitoring(d, c, tenant, d.now());
  if (!view) return errs::Fail(AnalyticsFault(view.error()));
  return view;
}

errs::Result<StaffStatusView> StaffStatusSnapshot(const AnalyticsDeps& d, const ctx::Context& c,
                                                  const tenant::ID& tenant) {
  KV_TRY(CheckAnalyticsPharmacy(tenant));
  if (!d.staff_admin) return errs::Fail(chain::Unavailable());
  errs::Result<std::string> hash = d.staff_admin->AnalyticsAdminHash(c, tenant);
  if (!hash) return errs::Fail(AnalyticsFault(hash.error()));
  StaffStatusView view{!hash->empty(), false};
  if (d.staff_privacy) {
    errs::Result<bool> enabled = d.staff_privacy(c, tenant);
    if (!enabled) return errs::Fail(AnalyticsFault(enabled.error()));
    view.operator_analytics_enabled = *enabled;
  }
  return view;
}

StaffPasswordAttempt::StaffPasswordAttempt(AnalyticsDeps deps, tenant::ID tenant,
                                           kalvento::auth::Reservation reservation)
    : built_(true),
      deps_(std::move(deps)),
      tenant_(std::move(tenant)),
      reservation_(std::move(reservation)) {}

// An attempt nobody released would hold its place in the throttle.
StaffPasswordAttempt::~StaffPasswordAttempt() { Release(); }

void StaffPasswordAttempt::Release() {
  sync::MutexLock lock(mu_);
  used_ = true;
  reservation_.Release();
}

errs::Result<void> StaffPasswordAttempt::UseOnce(const ctx::Context& c, const Step& step) {
  sync::MutexLock lock(mu_);
  if (!built_ || used_) return errs::Fail(chain::Unavailable());
  used_ = true;
  if (errs::Error ended = c.Err()) return errs::Fail(ended);
  return step(deps_, tenant_, reservation_);
}

errs::Result<bool> StaffPasswordChanger::Change(const ctx::Context& c,
                                                std::string_view current_password,
                                                std::string_view new_password) {
  bool created = false;
  KV_TRY(UseOnce(c,
                 [&](const AnalyticsDeps& d, const tenant::ID& tenant,
                     const kalvento::auth::Reservation& reservation) -> errs::Result<void> {
                   KV_ASSIGN_OR_RETURN(
                       created, ChangeStaffPassword(d, c, tenant, reservation, current_password,
                                                    new_password));
                   return {};
                 }));
  return created;
}

errs::Result<StaffReportView> StaffReportReader::Read(const ctx::Context& c,
                                                      std::string_view password) {
  std::optional<StaffReportView> view;
  KV_TRY(UseOnce(c,
                 [&](const AnalyticsDeps& d, const tenant::ID& tenant,
                     const kalvento::auth::Reservation& reservation) -> errs::Result<void> {
                   KV_ASSIGN_OR_RETURN(view,
                                       StaffReportSnapshot(d, c, tenant, reservation, password));
                   return {};
                 }));
  return std::move(*view);
}

errs::Result<std::unique_ptr<StaffPasswordChanger>> NewStaffPasswordChanger(
    const AnalyticsDeps& deps, const ctx::Context& c, const tenant::ID& tenant,
    std::string_view client_key) {
  KV_ASSIGN_OR_RETURN(kalvento::auth::Reservation reservation,
                      ReserveForConsole(deps, c, tenant, false, client_key));
  return std::make_unique<StaffPasswordChanger>(deps, tenant, std::move(reservation));
}

errs::Result<std::unique_ptr<StaffReportReader>> NewStaffReportReader(const AnalyticsDeps& deps,
                                                                      const ctx::Context& c,
                                                                      const tenant::ID& tenant,
                                                                      std::string_view client_key) {
  KV_ASSIGN_OR_RETURN(kalvento::auth::Reservation reservation,
                      ReserveForConsole(deps, c, tenant, true, client_key));
  return std::make_unique<StaffReportReader>(deps, tenant, std::move(reservation));
}

errs::Result<StaffReportView> ReadStaffReport(const AnalyticsDeps& deps, const ctx::Context& c,
                                              const tenant::ID& tenant, std::string_view password,
                                              std::string_view client_key) {
  KV_ASSIGN_OR_RETURN(std::unique_ptr<StaffReportReader> reader,
                      NewStaffReportReader(deps, c, tenant, client_key));
  errs::Result<StaffReportView> view = reader->Read(c, password);
  reader->Release();
  return view;
}

std::vector<AnalyticsFreshnessPartView> FreshnessPartViews(
    const std::vector<domain::analytics::NamedFreshnessInput>& inputs, clock::Instant now) {
  std::vector<AnalyticsFreshnessPartView> views;
  for (const an::FreshnessPart& part : an::BuildFreshnessPayload(inputs, now)) {
    AnalyticsFreshnessPartView p{part.name, std::string(an::String(part.freshness.state)),
                                 InstantOrNull(part.freshness.oldest_fetch_at), std::nullopt,
                                 InstantOrNull(part.scheduled_fetch_at)};
    if (const auto [age, known] = part.freshness.Age(); known) {
      p.age_ms = std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
    }
    views.push_back(std::move(p));
  }
  return views;
}

errs::Result<StaffReportView> AdministrativeStaffReport(const AnalyticsDeps& deps,
                                                        const ctx::Context& c,
                                                        const tenant::ID& owner) {
  if (errs::Error ended = c.Err()) return errs::Fail(ended);
  KV_TRY(CheckAnalyticsPharmacy(owner));
  if (!deps.staff) return errs::Fail(chain::Unavailable());
  errs::Result<an::StaffReport> report = deps.staff->StaffReportOf(c, owner);
  if (!report) return errs::Fail(AnalyticsFault(report.error()));
  return StaffReportView{std::move(*report)};
}

}  // namespace kalvento::httpapi::analytics
