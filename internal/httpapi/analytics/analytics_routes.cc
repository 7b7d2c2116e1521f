/*
 * Answers the order report, binds the analytics handlers to their URL patterns and supplies the
 * steps those handlers share. A request first passes BeginAnalytics, which finds the session's
 * pharmacy; the serving step then calls AdmittedAnalytics, which checks that pharmacy and reads
 * the clock once. Query texts become an AnalyticsPeriod, which resolves to a list of days, and the
 * report loads the orders from the start of the first day to the end of the last. Errors of the
 * analytics domain go through AnalyticsFault before they are answered.
 */
#include "internal/httpapi/analytics/analytics_routes.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/analytics/error.h"
#include "internal/domain/analytics/rollup.h"
#include "internal/httpapi/analytics/analytics_shared.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/chain/throttle.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/pin.h"
#include "internal/kernel/authz/policy.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::httpapi::analytics {

namespace {
namespace an = domain::analytics;
using an::DayKey;
}  // namespace

// The start step of every route: the clock and zone wired, then the
// session's pharmacy. Answers the refusal itself.
std::optional<tenant::ID> BeginAnalytics(const AnalyticsDeps& d, httpx::ResponseWriter& w,
                                         const httpx::Request& r) {
  // AdmitAnalytics makes the same check, because a serving step can also be reached without this
  // start step. Here it refuses before the session is looked at.
  if (!d.now || d.location == nullptr) {
    response::Error(w, chain::Unavailable());
    return std::nullopt;
  }
  return chain::SettingsTenant(w, r);
}

// The console names the pharmacy without a session: one that is not a
// pharmacy is refused as the routes refuse another scope.
errs::Result<void> CheckAnalyticsPharmacy(const tenant::ID& tenant) {
  // The platform scope, a zero ID and an ID that fails validation get the same refusal, so the
  // answer does not reveal which of them it was.
  if (tenant.IsPlatform() || tenant.IsZero() || !tenant.Validate()) {
    return errs::Fail(apperr::New("authz.forbidden"));
  }
  return {};
}

// A serving step's admission of a pharmacy and its one reading of the
// clock.
errs::Result<AnalyticsCall> AdmitAnalytics(const AnalyticsDeps& d, const tenant::ID& tenant) {
  // Has to come before the clock call below, since calling an empty std::function would throw.
  if (!d.now || d.location == nullptr) return errs::Fail(chain::Unavailable());
  KV_TRY(CheckAnalyticsPharmacy(tenant));
  // The reading is kept in the result so that the later steps of a request share it. With a second
  // reading, a request running across midnight could resolve its days for one date and check them
  // against another.
  return AnalyticsCall{tenant, d.now(), d.location};
}

// Admit for the serving steps that answer on w themselves.
std::optional<AnalyticsCall> AdmittedAnalytics(const AnalyticsDeps& d, httpx::ResponseWriter& w,
                                               const tenant::ID& tenant) {
  errs::Result<AnalyticsCall> b = AdmitAnalytics(d, tenant);
  if (!b) {
    response::Error(w, b.error());
    return std::nullopt;
  }
  return std::move(*b);
}

// A parameter holding only blanks comes back empty, which the callers treat as not given.
std::string AnalyticsQueryText(const httpx::Request& r, std::string_view name) {
  return std::string(textfold::TrimSpace(r.url.Query().Get(name)));
}

// An unknown period word means today, not the route's default.
AnalyticsPeriod AnalyticsPeriodOf(const httpx::Request& r, an::Range fallback) {
  // The from and to texts are taken along whatever the range is, and are not parsed here. Giving
  // them without a range word does not select the custom range; the fallback stays.
  AnalyticsPeriod p{fallback, AnalyticsQueryText(r, "from"), AnalyticsQueryText(r, "to")};
  const std::string word = AnalyticsQueryText(r, "range");
  if (word.empty()) return p;
  // Set before the loop, so the word for today needs no candidate of its own. On the insights
  // route, whose fallback is the month, an unknown word therefore gives today while a missing one
  // gives the month.
  p.range = an::Range::kToday;
  for (an::Range candidate :
       {an::Range::kYesterday, an::Range::kSevenDays, an::Range::kMonth, an::Range::kCustom}) {
    // The comparison is exact, so a word in other letter case counts as unknown.
    if (word == an::String(candidate)) p.range = candidate;
  }
  return p;
}

// The parameter is the name to blame in the answer, not the value: one bad entry in a list is
// reported under dayKeys. The parser's own error is kept as the wrapped cause. Callers trim the
// text first.
errs::Result<DayKey> AnalyticsDayKeyOf(std::string_view text, std::string_view parameter) {
  errs::Result<DayKey> day = an::ParseDayKey(text);
  if (!day) {
    return errs::Fail(apperr::Invalid("validation.malformed")
                          .WithParams(apperr::ParameterParam(parameter))
                          .Wrap(day.error()));
  }
  return day;
}

errs::Error AnalyticsMissingParameter(std::string_view name) {
  return apperr::Invalid("request.missing_parameter").WithParams(apperr::ParameterParam(name));
}

// For errors that may come straight from the analytics domain; refusals built as API errors can go
// to response::Error directly.
void AnswerAnalytics(httpx::ResponseWriter& w, const errs::Error& err) {
  response::Error(w, AnalyticsFault(err));
}

// Keeps order and repeats, so the texts line up with the days one to one.
std::vector<std::string> DayTexts(const std::vector<DayKey>& days) {
  std::vector<std::string> out;
  out.reserve(days.size());
  for (const DayKey& d : days) out.push_back(d.String());
  return out;
}

namespace {

// ---- report --------------------------------------------------------------

struct StatusView {
  std::string status;
  std::int64_t orders = 0;
  static const jsonx::Fields<StatusView>& JsonFields() {
    static const jsonx::Fields<StatusView> f{jsonx::Field<&StatusView::status>("status"),
                                             jsonx::Field<&StatusView::orders>("orders")};
    return f;
  }
};

// Tells how far the report can be relied on: orders is the number actually evaluated, after the
// cut to limit.
struct SampleView {
  std::int64_t limit = 0;
  std::int64_t orders = 0;
  bool complete = false;
  static const jsonx::Fields<SampleView>& JsonFields() {
    static const jsonx::Fields<SampleView> f{jsonx::Field<&SampleView::limit>("limit"),
                                             jsonx::Field<&SampleView::orders>("orders"),
                                             jsonx::Field<&SampleView::complete>("complete")};
    return f;
  }
};

using Revenue = an::Aggregate::Revenue;
using Payment = an::Aggregate::Payment;
using Margin = an::Aggregate::Margin;
using Channels = an::Aggregate::Channels;
using Averages = an::Aggregate::Averages;

struct ReportView {
  response::Instant generated_at;
  std::string mode;
  std::string range;
  std::vector<std::string> days;
  SampleView sample;
  // Borrowed, and dereferenced by JsonWrite without a check. It must be set, and the report it
  // points into must outlive the writing of the answer.
  const an::Aggregate* aggregate = nullptr;
  std::vector<StatusView> by_status;
};

void JsonWrite(jsonx::Writer& w, const ReportView& v) {
  const an::Aggregate& a = *v.aggregate;
  auto member = [&w](std::string_view name, const auto& value) {
    w.Key(name);
    jsonx::Write(w, value);
  };
  w.BeginObject();
  member("generatedAt", v.generated_at);
  member("mode", v.mode);
  member("range", v.range);
  member("days", v.days);
  member("sample", v.sample);
  member("orders", a.orders);
  // Comes from the view and not from the aggregate, because ServeReport has sorted the statuses
  // and turned them into text.
  member("byStatus", v.by_status);
  member("unrecognisedStatusOrders", a.unrecognised_status_orders);
  member("ordersWithoutItems", a.orders_without_items);
  member("itemsWithoutFigures", a.items_without_figures);
  member("items", a.items);
  member("grams", a.grams);
  w.Key("revenue").BeginObject();
  member("total", a.revenue.total);
  member("partial", a.revenue.partial);
  w.EndObject();
  w.Key("payment").BeginObject();
  member("paidOrders", a.payment.paid_orders);
  member("openOrders", a.payment.open_orders);
  member("otherOrders", a.payment.other_orders);
  member("paidRevenue", a.payment.paid_revenue);
  member("openRevenue", a.payment.open_revenue);
  member("otherRevenue", a.payment.other_revenue);
  w.EndObject();
  w.Key("margin").BeginObject();
  member("total", a.margin.total);
  member("basis", a.margin.basis);
  member("avgPct", a.margin.avg_pct);
  w.EndObject();
  w.Key("channel").BeginObject();
  member("pickup", a.channel.pickup);
  member("shipping", a.channel.shipping);
  member("unknown", a.channel.unknown);
  member("dhl", a.channel.dhl);
  member("dhlExpress", a.channel.dhl_express);
  member("otherCarrier", a.channel.other_carrier);
  w.EndObject();
  w.Key("averages").BeginObject();
  member("basis", a.averages.basis);
  member("coveragePct", a.averages.coverage_pct);
  member("revenuePerOrder", a.averages.revenue_per_order);
  member("gramsPerOrder", a.averages.grams_per_order);
  member("itemsPerOrder", a.averages.items_per_order);
  w.EndObject();
  w.EndObject();
}

}  // namespace

void ServeReport(const AnalyticsDeps& d, httpx::ResponseWriter& w, const httpx::Request& r,
                 const tenant::ID& tenant) {
  const std::optional<AnalyticsCall> b = AdmittedAnalytics(d, w, tenant);
  if (!b) return;
  // The two missing sources are answered differently: without a catalogue the service counts as
  // unavailable, without range orders the pharmacy's source counts as unsupported.
  if (!d.catalogue) {
    response::Error(w, chain::Unavailable());
    return;
  }
  if (!d.range_orders) {
    response::Error(w, apperr::New("analytics.source_unsupported"));
    return;
  }
  AnalyticsPeriod period = AnalyticsPeriodOf(r, an::Range::kToday);
  // A date wins over range, from and to: with range=month and a date, the report covers that
  // single day as a custom range. Parsing it here refuses a bad date under its own parameter name.
  if (const std::string date = AnalyticsQueryText(r, "date"); !date.empty()) {
    const errs::Result<DayKey> day = AnalyticsDayKeyOf(date, "date");
    if (!day) {
      response::Error(w, day.error());
      return;
    }
    period = AnalyticsPeriod{an::Range::kCustom, date, date};
  }
  const an::ResolvedRange days =
      an::ResolveDailyPerformanceRange(period.range, period.from, period.to, b->now, b->location);
  // Needs the resolved range to hold at least one day, with the earliest first, because front()
  // and back() supply the bounds. The bounds are instants in the configured zone, not UTC days.
  errs::Result<std::vector<an::Order>> orders =
      d.range_orders->OrdersInRange(r.context, b->tenant, days.days.front().Start(b->location),
                                    days.days.back().End(b->location));
  if (!orders) return AnswerAnalytics(w, orders.error());
  // Newest first, so that the cut below drops the oldest orders. Orders created at the same
  // instant keep the order the source gave them.
  std::stable_sort(orders->begin(), orders->end(), [](const an::Order& a, const an::Order& c) {
    return a.created_at > c.created_at;
  });
  // An exactly full sample does not count as complete. With a limit of L, L - 1 orders give true,
  // L give false, and L + 3 give false and are cut to L.
  const bool complete = orders->size() < kReportSample;
  if (orders->size() > kReportSample) orders->resize(kReportSample);
  errs::Result<an::Catalog> catalog = d.catalogue->PurchaseCatalog(r.context, b->tenant);
  if (!catalog) return AnswerAnalytics(w, catalog.error());
  const errs::Result<an::Mode> mode = AnalyticsModeOf(d, r.context, b->tenant);
  if (!mode) return AnswerAnalytics(w, mode.error());
  // Must stay a named local: the view below points into its aggregate until the answer is written.
  const an::Report report = an::BuildReport(*orders, *catalog, *mode, b->now);
  ReportView view{response::Instant(report.generated_at),
                  std::string(an::String(report.mode)),
                  std::string(an::String(period.range)),
                  DayTexts(days.days),
                  SampleView{static_cast<std::int64_t>(kReportSample),
                             static_cast<std::int64_t>(orders->size()), complete},
                  &report.aggregate,
                  {}};
  for (const an::StatusCount& s : report.aggregate.by_status) {
    view.by_status.push_back(StatusView{std::string(an::String(s.status)), s.orders});
  }
  // Largest count first, ties by status text, so equal counts come out in the same order each
  // time: 4, 7 and 4 orders are listed as 7, then the two fours alphabetically.
  std::stable_sort(view.by_status.begin(), view.by_status.end(),
                   [](const StatusView& a, const StatusView& c) {
                     return a.orders != c.orders ? a.orders > c.orders : a.status < c.status;
                   });
  response::JSON(w, 200, view);
}

// Without a mode source, the demo mode applies. A source that fails is not treated that way: its
// error goes back to the caller and the report is refused.
errs::Result<an::Mode> AnalyticsModeOf(const AnalyticsDeps& d, const ctx::Context& c,
                                       const tenant::ID& tenant) {
  if (!d.mode) return an::Mode::kDemo;
  KV_ASSIGN_OR_RETURN(an::Mode mode, d.mode(c, tenant));
  // Only these two modes are passed on; any other value is treated as demo.
  if (mode != an::Mode::kInterim && mode != an::Mode::kPartnerAPI) return an::Mode::kDemo;
  return mode;
}

// Turns a domain error into an API error with the same code and keeps the original as its cause.
// No error, and an error whose node is not a domain one, come back unchanged, so it can be applied
// to mixed errors.
errs::Error AnalyticsFault(const errs::Error& err) {
  if (!err) return err;
  const auto* failure = dynamic_cast<const an::Error*>(err.node());
  if (failure == nullptr) return err;
  apperr::Error fault = apperr::New(failure->code()).Wrap(err);
  // The timeout is added only when the error carries one, so a timeout error without that text is
  // answered without the parameter.
  if (failure->code() == apperr::Code("internal.timeout") && !failure->timeout().empty()) {
    fault = fault.WithParams(apperr::MustParams({{"timeout", failure->timeout()}}));
  }
  return fault;
}

namespace {

// A workstation route over a serving step: the start step, then the step
// for the session's pharmacy.
template <auto kServe>
void Routed(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  // The serving step is a template argument, which leaves a plain function that fits the Handler
  // pointer in the route table. Without a tenant nothing more is done, as the refusal has been
  // answered.
  if (const std::optional<tenant::ID> tenant = BeginAnalytics(d, w, r)) kServe(d, w, r, *tenant);
}

}  // namespace

void RegisterAnalytics(chain::APIMux& mux, const AnalyticsDeps& deps) {
  using Handler = void (*)(const AnalyticsDeps&, httpx::ResponseWriter&, httpx::Request&);
  struct Route {
    const char* pattern;
    Handler handle;
    bool console_owned;  // refused while the console owns the reports
  };
  // The two data-freshness routes are the ones that stay open when the console owns the reports. A
  // new report route must set its flag to true, or it would still be served then.
  const Route routes[] = {
      {"GET /api/v1/analytics", Routed<ServeReport>, true},
      {"GET /api/v1/analytics/daily-performance", HandleAnalyticsDailyPerformance, true},
      {"POST /api/v1/analytics/daily-performance/fill", Routed<ServeFillDay>, true},
      {"POST /api/v1/analytics/daily-performance/fill-range", Routed<ServeFillRange>, true},
      {"POST /api/v1/analytics/daily-performance/fill-jobs", Routed<ServeFillJob>, true},
      {"GET /api/v1/analytics/insights", Routed<ServeInsights>, true},
      {"GET /api/v1/data-freshness", HandleDataFreshness, false},
      {"POST /api/v1/data-freshness/refresh", HandleDataFreshnessRefresh, false},
      {"GET /api/v1/analytics/staff/status", HandleAnalyticsStaffStatus, true},
      {"POST /api/v1/analytics/staff/password", HandleAnalyticsStaffPassword, true},
      {"POST /api/v1/analytics/staff", HandleAnalyticsStaffReport, true},
  };
  for (const Route& route : routes) {
    if (route.console_owned && deps.management_reports_only) {
      // The pattern is still registered, so the path answers with authz.forbidden instead of being
      // unknown to the mux, and the real handler is not run.
      mux.Handle(route.pattern, [](httpx::ResponseWriter& w, httpx::Request&) {
        response::Error(w, apperr::New("authz.forbidden"));
      });
      continue;
    }
    // Captures the deps by value, so each route holds its own copy and does not rely on the
    // caller's object after registration. The function pointer is copied too, because route refers
    // to a local table that is gone once this function returns.
    mux.Handle(route.pattern,
               [deps, handle = route.handle](httpx::ResponseWriter& w, httpx::Request& r) {
                 handle(deps, w, r);
               });
  }
}

}  // namespace kalvento::httpapi::analytics
