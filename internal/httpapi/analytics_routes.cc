/*
 * Answers a pharmacy's analytics requests over HTTP and offers the same results to callers that
 * name the pharmacy themselves. A route first settles the session's pharmacy through Begin; the
 * serving steps then run Admit, which checks the pharmacy again and reads the clock once, so one
 * instant decides both the period and today. Results come from the sources wired in AnalyticsDeps,
 * are copied into view types and written as JSON, while domain errors are translated by
 * AnalyticsFault before they are answered. The staff password paths also hold a throttle
 * reservation, taken before a password is checked and settled or released afterwards.
 */
#include "internal/httpapi/analytics_routes.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/analytics/days.h"
#include "internal/domain/analytics/error.h"
#include "internal/domain/analytics/rollup.h"
#include "internal/httpapi/paging/paging.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/route_faults.h"
#include "internal/httpapi/router.h"
#include "internal/httpapi/session.h"
#include "internal/httpapi/tenant_scope.h"
#include "internal/httpapi/throttle.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/pin.h"
#include "internal/kernel/authz/policy.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::httpapi {
namespace {

namespace an = domain::analytics;
using an::DayKey;

// At most this many orders go into a report, whatever the period.
constexpr std::size_t kReportSample = 50;

// What a serving step carries once admitted. location is borrowed from the dependencies, not
// owned, and Admit refuses a null one, so the steps pass it on without checking again.
struct Begun {
  tenant::ID tenant;
  clock::Instant now;
  const date::time_zone* location = nullptr;
};

// The start step of every route: the clock and zone wired, then the
// session's pharmacy. Answers the refusal itself.
std::optional<tenant::ID> Begin(const AnalyticsDeps& d, httpx::ResponseWriter& w,
                                const httpx::Request& r) {
  // The wiring is checked before the session, so a server without a clock or zone answers
  // Unavailable whether or not the caller has a pharmacy.
  if (!d.now || d.location == nullptr) {
    response::Error(w, Unavailable());
    return std::nullopt;
  }
  return SettingsTenant(w, r);
}

// The console names the pharmacy without a session: one that is not a
// pharmacy is refused as the routes refuse another scope.
errs::Result<void> CheckPharmacy(const tenant::ID& tenant) {
  // The three cases share one code, so the answer does not tell a platform scope from a zero or
  // malformed id.
  if (tenant.IsPlatform() || tenant.IsZero() || !tenant.Validate()) {
    return errs::Fail(apperr::New("authz.forbidden"));
  }
  return {};
}

// A serving step's admission of a pharmacy and its one reading of the
// clock.
errs::Result<Begun> Admit(const AnalyticsDeps& d, const tenant::ID& tenant) {
  // Must come before the clock is called and the zone is used: d.now may be empty and location may
  // be null until this line has passed.
  if (!d.now || d.location == nullptr) return errs::Fail(Unavailable());
  KV_TRY(CheckPharmacy(tenant));
  return Begun{tenant, d.now(), d.location};
}

// Admit for the serving steps that answer on w themselves.
std::optional<Begun> Admitted(const AnalyticsDeps& d, httpx::ResponseWriter& w,
                              const tenant::ID& tenant) {
  errs::Result<Begun> b = Admit(d, tenant);
  if (!b) {
    response::Error(w, b.error());
    return std::nullopt;
  }
  return std::move(*b);
}

// Returns its own trimmed copy. A parameter holding nothing but spaces comes back empty, which
// callers treat like one that was not given.
std::string First(const httpx::Request& r, std::string_view name) {
  return std::string(textfold::TrimSpace(r.url.Query().Get(name)));
}

using Period = AnalyticsPeriod;

// The fallback belongs to the route: the report and daily performance pass kToday, insights pass
// kMonth.
Period PeriodOf(const httpx::Request& r, an::Range fallback) {
  return AnalyticsRangeRequest(r, fallback);
}

// Turns a parse failure into validation.malformed naming the request parameter, and keeps the
// parser's error as the cause. The caller trims the text first; for lists the parameter is the
// list's name, not the position of the bad entry.
errs::Result<DayKey> DayKeyOf(std::string_view text, std::string_view parameter) {
  errs::Result<DayKey> day = an::ParseDayKey(text);
  if (!day) {
    return errs::Fail(apperr::Invalid("validation.malformed")
                          .WithParams(apperr::ParameterParam(parameter))
                          .Wrap(day.error()));
  }
  return day;
}

errs::Error MissingParameter(std::string_view name) {
  return apperr::Invalid("request.missing_parameter").WithParams(apperr::ParameterParam(name));
}

// The way out for errors that may still be domain errors. AnalyticsFault hands back what it does
// not recognise, so errors that a snapshot function has already translated can go through here as
// well.
void Answer(httpx::ResponseWriter& w, const errs::Error& err) {
  response::Error(w, AnalyticsFault(err));
}

std::vector<std::string> Texts(const std::vector<DayKey>& days) {
  std::vector<std::string> out;
  out.reserve(days.size());
  for (const DayKey& d : days) out.push_back(d.String());
  return out;
}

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

// The body of the report. aggregate points into the an::Report built by the caller, which must
// outlive the writing of this view; the null default is not a usable state, because JsonWrite
// dereferences it unchecked.
struct ReportView {
  response::Instant generated_at;
  std::string mode;
  std::string range;
  std::vector<std::string> days;
  SampleView sample;
  const an::Aggregate* aggregate = nullptr;
  std::vector<StatusView> by_status;
};

// Written by hand because the body mixes the view's own members with figures read through
// aggregate, some of them grouped into nested objects. Each BeginObject needs its EndObject before
// the next outer member is written.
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

// Decides which mode the report and the freshness view name. Without a mode source, or with a
// value other than kInterim and kPartnerAPI, the answer is kDemo; an error from the source is
// passed on rather than read as demo.
errs::Result<an::Mode> ModeOf(const AnalyticsDeps& d, const ctx::Context& c,
                              const tenant::ID& tenant) {
  if (!d.mode) return an::Mode::kDemo;
  KV_ASSIGN_OR_RETURN(an::Mode mode, d.mode(c, tenant));
  if (mode != an::Mode::kInterim && mode != an::Mode::kPartnerAPI) return an::Mode::kDemo;
  return mode;
}

}  // namespace

// Builds the report for one period: admit, resolve the days, fetch their orders, keep the newest
// ones, then add the purchase catalogue and the mode. Nothing is written to w before the last step
// succeeds or a refusal is answered, so a request gets one response.
void ServeReport(const AnalyticsDeps& d, httpx::ResponseWriter& w, const httpx::Request& r,
                 const tenant::ID& tenant) {
  const std::optional<Begun> b = Admitted(d, w, tenant);
  if (!b) return;
  if (!d.catalogue) {
    response::Error(w, Unavailable());
    return;
  }
  // A missing order source has its own code, since the report then cannot be produced from this
  // source at all; a missing catalogue counts as plain unavailability.
  if (!d.range_orders) {
    response::Error(w, apperr::New("analytics.source_unsupported"));
    return;
  }
  Period period = PeriodOf(r, an::Range::kToday);
  // A single date overrides range, from and to. It is parsed here so that a malformed one is
  // refused with the parameter's name, and then handed on as a custom period of one day whose from
  // and to are the same text.
  if (const std::string date = First(r, "date"); !date.empty()) {
    const errs::Result<DayKey> day = DayKeyOf(date, "date");
    if (!day) {
      response::Error(w, day.error());
      return;
    }
    period = Period{an::Range::kCustom, date, date};
  }
  const an::ResolvedRange days =
      an::ResolveDailyPerformanceRange(period.range, period.from, period.to, b->now, b->location);
  // The window runs from the start of the first resolved day to the end of the last, in the
  // pharmacy's zone. days.days therefore has to be non-empty and in ascending order here.
  errs::Result<std::vector<an::Order>> orders =
      d.range_orders->OrdersInRange(r.context, b->tenant, days.days.front().Start(b->location),
                                    days.days.back().End(b->location));
  if (!orders) return Answer(w, orders.error());
  // Newest first, so that the cut below drops the oldest orders. The sort is stable: orders
  // created at the same instant keep the sequence the source gave them.
  std::stable_sort(orders->begin(), orders->end(), [](const an::Order& a, const an::Order& c) {
    return a.created_at > c.created_at;
  });
  const bool complete = orders->size() < kReportSample;
  // With 80 orders in the period the first 50 stay and 30 are dropped. This has to follow the sort
  // and precede BuildReport, so that the figures describe the sample and not the whole period.
  if (orders->size() > kReportSample) orders->resize(kReportSample);
  errs::Result<an::Catalog> catalog = d.catalogue->PurchaseCatalog(r.context, b->tenant);
  if (!catalog) return Answer(w, catalog.error());
  const errs::Result<an::Mode> mode = ModeOf(d, r.context, b->tenant);
  if (!mode) return Answer(w, mode.error());
  const an::Report report = an::BuildReport(*orders, *catalog, *mode, b->now);
  // The view borrows report.aggregate by address; report is a local of this function and is still
  // alive when response::JSON writes the view. The sample's order count is taken after the cut, so
  // it never exceeds the limit.
  ReportView view{response::Instant(report.generated_at),
                  std::string(an::String(report.mode)),
                  std::string(an::String(period.range)),
                  Texts(days.days),
                  SampleView{static_cast<std::int64_t>(kReportSample),
                             static_cast<std::int64_t>(orders->size()), complete},
                  &report.aggregate,
                  {}};
  for (const an::StatusCount& s : report.aggregate.by_status) {
    view.by_status.push_back(StatusView{std::string(an::String(s.status)), s.orders});
  }
  // Largest count first, and equal counts by status text, which makes the output independent of
  // the order in by_status. Counts of 4 for "b", 4 for "a" and 9 for "c" come out as c, a, b.
  std::stable_sort(view.by_status.begin(), view.by_status.end(),
                   [](const StatusView& a, const StatusView& c) {
                     return a.orders != c.orders ? a.orders > c.orders : a.status < c.status;
                   });
  response::JSON(w, 200, view);
}

namespace {

// ---- rollups -------------------------------------------------------------

void WriteProducts(jsonx::Writer& w, const std::vector<an::ProductLine>& products) {
  auto member = [&w](std::string_view name, const auto& value) {
    w.Key(name);
    jsonx::Write(w, value);
  };
  w.BeginArray();
  for (const an::ProductLine& p : products) {
    w.BeginObject();
    // Empty texts are left out rather than written as empty strings, so a client has to expect
    // these four members to be absent. The figures below are written even when they are zero.
    if (!p.name.empty()) member("name", p.name);
    if (!p.slug.empty()) member("slug", p.slug);
    if (!p.thc.empty()) member("thc", p.thc);
    if (!p.cbd.empty()) member("cbd", p.cbd);
    member("grams", p.grams);
    member("revenue", p.revenue);
    member("items", p.items);
    member("itemsWithoutFigures", p.items_without_figures);
    member("orders", p.orders);
    member("avgOrderValue", p.avg_order_value);
    member("avgOrderGrams", p.avg_order_grams);
    w.EndObject();
  }
  w.EndArray();
}

// Writes members into an object the caller has already opened and must close. That lets DayView
// put its day in front of the same figures, while TotalsView writes them alone.
void WriteTotals(jsonx::Writer& w, const an::Totals& t) {
  auto member = [&w](std::string_view name, const auto& value) {
    w.Key(name);
    jsonx::Write(w, value);
  };
  member("orders", t.orders);
  member("grams", t.grams);
  member("revenue", t.revenue);
  member("shippingOrders", t.shipping_orders);
  member("pickupOrders", t.PickupOrders());
  member("fulfilledOrders", t.fulfilled_orders);
  member("fulfilledShippingOrders", t.fulfilled_shipping_orders);
  member("fulfilledPickupOrders", t.fulfilled_pickup_orders);
  member("shippingRevenue", t.shipping_revenue);
  member("shippingGrams", t.shipping_grams);
  member("avgPricePerGram", t.avg_price_per_gram);
  member("avgOrderValue", t.avg_order_value);
  member("items", t.items);
  member("itemsWithoutFigures", t.items_without_figures);
  w.Key("products");
  WriteProducts(w, t.products);
}

// Gives an::Totals a JSON form as an object of its own, for the aggregate and previous members of
// daily performance.
struct TotalsView {
  an::Totals totals;
};
void JsonWrite(jsonx::Writer& w, const TotalsView& v) {
  w.BeginObject();
  WriteTotals(w, v.totals);
  w.EndObject();
}

// One day's rollup as JSON: the day key followed by the totals in the same object, not nested
// under a member.
struct DayView {
  an::DayRollup rollup;
};
void JsonWrite(jsonx::Writer& w, const DayView& v) {
  w.BeginObject();
  w.Key("day");
  jsonx::Write(w, v.rollup.day.String());
  WriteTotals(w, v.rollup.totals);
  w.EndObject();
}

// The outcome of looking up a list of days. Each requested day ends up in exactly one of the two
// lists, and both keep the order of the request.
struct Collected {
  std::vector<an::DayRollup> found;
  std::vector<DayKey> missing;
};

// Reads stored rollups one day at a time and computes none, so a day without a rollup is reported
// as missing and not as an error. The first failing lookup ends the walk and discards what was
// found before it.
errs::Result<Collected> Collect(const AnalyticsDeps& d, const ctx::Context& c,
                                const tenant::ID& tenant, const std::vector<DayKey>& days) {
  Collected out;
  for (const DayKey& day : days) {
    KV_ASSIGN_OR_RETURN(auto found, d.rollups->Lookup(c, tenant, day));
    // first tells whether a rollup exists and second holds it; second is used only when first is
    // true.
    if (found.first) {
      out.found.push_back(std::move(found.second));
    } else {
      out.missing.push_back(day);
    }
  }
  return out;
}

// Daily performance of a period for a pharmacy admitted with its clock
// reading; the rollups are wired.
errs::Result<AnalyticsPerformanceView> Performance(const AnalyticsDeps& d, const ctx::Context& c,
                                                   const Begun& b, an::Range range,
                                                   std::string_view from, std::string_view to) {
  // Resolves two lists of days, the period itself and the one it is compared with. Both come from
  // the one reading in b.now, and so does today below, so they agree even when the request runs
  // across midnight.
  const an::ResolvedRange days =
      an::ResolveDailyPerformanceRange(range, from, to, b.now, b.location);
  KV_ASSIGN_OR_RETURN(Collected current, Collect(d, c, b.tenant, days.days));
  KV_ASSIGN_OR_RETURN(Collected before, Collect(d, c, b.tenant, days.previous));
  AnalyticsPerformanceView view;
  // Only reported to the client. A source that does not support rollups still gets a normal
  // answer, in which days without a stored rollup are listed as missing.
  view.supported = d.rollups->Supports();
  view.range = std::string(an::String(range));
  view.today = an::DayOf(b.now, b.location).String();
  view.days = Texts(days.days);
  view.prev_days = Texts(days.previous);
  view.missing = Texts(current.missing);
  view.missing_prev = Texts(before.missing);
  // Merged from the days that were found, so gaps make these totals smaller; missing and
  // missing_prev above let the client see that.
  view.aggregate = an::MergeDayRollups(current.found);
  view.previous = an::MergeDayRollups(before.found);
  // The move has to come after the merge above, which still reads current.found; the other way
  // round the aggregate would be built from a vector that was already moved from.
  view.series = std::move(current.found);
  return view;
}

// Begin settles the session's pharmacy, then DailyPerformanceSnapshot admits it again by itself,
// because that function also serves callers without a request.
void HandleDailyPerformance(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = Begin(d, w, r);
  if (!tenant) return;
  const Period period = PeriodOf(r, an::Range::kToday);
  errs::Result<AnalyticsPerformanceView> view =
      DailyPerformanceSnapshot(d, r.context, *tenant, period.range, period.from, period.to);
  if (!view) return Answer(w, view.error());
  response::JSON(w, 200, *view);
}

}  // namespace

// Adds two things the view does not store: complete, and the change of the main figures between
// the two periods.
void JsonWrite(jsonx::Writer& w, const AnalyticsPerformanceView& v) {
  auto member = [&w](std::string_view name, const auto& value) {
    w.Key(name);
    jsonx::Write(w, value);
  };
  w.BeginObject();
  member("supported", v.supported);
  member("range", v.range);
  member("today", v.today);
  member("days", v.days);
  member("prevDays", v.prev_days);
  member("missing", v.missing);
  member("missingPrev", v.missing_prev);
  // True only when neither period has a gap. One missing day in the comparison period is enough to
  // make it false, since the changes below would then rest on partial figures.
  member("complete", v.missing.empty() && v.missing_prev.empty());
  w.Key("series").BeginArray();
  for (const an::DayRollup& rollup : v.series) jsonx::Write(w, DayView{rollup});
  w.EndArray();
  member("aggregate", TotalsView{v.aggregate});
  member("previous", TotalsView{v.previous});
  const an::Totals& c = v.aggregate;
  const an::Totals& p = v.previous;
  w.Key("change").BeginObject();
  // The current value goes first and the earlier one second; swapping them would reverse the
  // direction of every change. Counts are converted to double on the way in.
  auto change = [&](std::string_view name, double now, double before) {
    member(name, an::PercentChange(now, before));
  };
  change("orders", c.orders, p.orders);
  change("grams", c.grams, p.grams);
  change("revenue", c.revenue, p.revenue);
  change("shippingOrders", c.shipping_orders, p.shipping_orders);
  change("pickupOrders", c.PickupOrders(), p.PickupOrders());
  change("shippingRevenue", c.shipping_revenue, p.shipping_revenue);
  change("shippingGrams", c.shipping_grams, p.shipping_grams);
  change("avgPricePerGram", c.avg_price_per_gram, p.avg_price_per_gram);
  change("avgOrderValue", c.avg_order_value, p.avg_order_value);
  w.EndObject();
  w.EndObject();
}

// Daily performance for a named pharmacy without an HTTP request. It does the admission itself,
// and errors from the lookups come back translated, so a caller can answer them as they are.
errs::Result<AnalyticsPerformanceView> DailyPerformanceSnapshot(
    const AnalyticsDeps& d, const ctx::Context& c, const tenant::ID& tenant, an::Range period,
    std::string_view from, std::string_view to) {
  if (!d.rollups) return errs::Fail(Unavailable());
  KV_ASSIGN_OR_RETURN(const Begun b, Admit(d, tenant));
  errs::Result<AnalyticsPerformanceView> view = Performance(d, c, b, period, from, to);
  if (!view) return errs::Fail(AnalyticsFault(view.error()));
  return view;
}

namespace {

// The body of the one-day fill. An absent dayKey leaves the text empty, and ServeFillDay answers
// an empty or blank text as a missing parameter.
struct FillDayRequest {
  std::string day_key;
  static const jsonx::Fields<FillDayRequest>& JsonFields() {
    static const jsonx::Fields<FillDayRequest> f{jsonx::Field<&FillDayRequest::day_key>("dayKey")};
    return f;
  }
};

// The list is optional so that an absent dayKeys can be told from an empty list: the first is a
// missing parameter, the second is a valid request for no days.
struct FillRangeRequest {
  std::optional<std::vector<std::string>> day_keys;
  static const jsonx::Fields<FillRangeRequest>& JsonFields() {
    static const jsonx::Fields<FillRangeRequest> f{
        jsonx::Field<&FillRangeRequest::day_keys>("dayKeys")};
    return f;
  }
};

struct FillDayView {
  std::string day_key;
  DayView rollup;
};
void JsonWrite(jsonx::Writer& w, const FillDayView& v) {
  w.BeginObject();
  w.Key("dayKey");
  jsonx::Write(w, v.day_key);
  w.Key("rollup");
  jsonx::Write(w, v.rollup);
  w.EndObject();
}

}  // namespace

// Fills a single day while the client waits and answers with its rollup. In contrast to
// ServeFillRange, which reports failures inside a 200 body, a failing fill here becomes the error
// response.
void ServeFillDay(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r,
                  const tenant::ID& tenant) {
  const std::optional<Begun> b = Admitted(d, w, tenant);
  if (!b) return;
  if (!d.rollups) {
    response::Error(w, Unavailable());
    return;
  }
  FillDayRequest request;
  if (!response::DecodeJSON(w, r, request)) return;
  const std::string text(textfold::TrimSpace(request.day_key));
  if (text.empty()) {
    response::Error(w, MissingParameter("dayKey"));
    return;
  }
  const errs::Result<DayKey> day = DayKeyOf(text, "dayKey");
  if (!day) {
    response::Error(w, day.error());
    return;
  }
  an::FillResult filled = d.rollups->Fill(r.context, b->tenant, {*day});
  if (filled.err) return Answer(w, filled.err);
  // One day went in, so exactly one rollup must come back. The check guards the front() below,
  // which would be undefined on an empty vector, and answers a filler that breaks this rule with
  // an internal error.
  if (filled.rollups.size() != 1) {
    response::Error(w, apperr::Internal(errs::ErrorfRuntime(
                           "analytics: the filler returned %d rollups for one requested day",
                           filled.rollups.size())));
    return;
  }
  response::JSON(w, 200, FillDayView{day->String(), DayView{filled.rollups.front()}});
}

namespace {

// A day that could not be filled, with the problem in the form an error response would use.
// day_key is the text as sent if it could not be read, otherwise the day's canonical text.
struct FailedDay {
  std::string day_key;
  response::Problem error;
  static const jsonx::Fields<FailedDay>& JsonFields() {
    static const jsonx::Fields<FailedDay> f{jsonx::Field<&FailedDay::day_key>("dayKey"),
                                            jsonx::Field<&FailedDay::error>("error")};
    return f;
  }
};

struct FillRangeView {
  std::vector<DayView> filled;
  std::vector<FailedDay> failed;
};
void JsonWrite(jsonx::Writer& w, const FillRangeView& v) {
  w.BeginObject();
  w.Key("filled");
  jsonx::Write(w, v.filled);
  w.Key("failed");
  jsonx::Write(w, v.failed);
  w.EndObject();
}

// The requested days; nullopt when answered. Over the limit, the fill
// route names the limit and the count, the job route only the parameter.
std::optional<std::vector<std::string>> DayKeysOf(httpx::ResponseWriter& w, httpx::Request& r,
                                                  bool name_limit) {
  FillRangeRequest request;
  if (!response::DecodeJSON(w, r, request)) return std::nullopt;
  // An absent list ends here. An empty one goes on and is returned as a valid result, so callers
  // have to cope with zero days.
  if (!request.day_keys) {
    response::Error(w, MissingParameter("dayKeys"));
    return std::nullopt;
  }
  const std::size_t count = request.day_keys->size();
  // Checked on the raw list, before a key is parsed, so unreadable and repeated keys count towards
  // the limit too. A list of exactly kMaxHistoryJobDays passes.
  if (count > an::kMaxHistoryJobDays) {
    apperr::Error fault = apperr::Invalid("request.invalid_parameter");
    if (name_limit) {
      fault = fault.WithParams(
          apperr::MustParams({{"parameter", std::string("dayKeys")},
                              {"limit", static_cast<std::int64_t>(an::kMaxHistoryJobDays)},
                              {"count", static_cast<std::int64_t>(count)}}));
    } else {
      fault = fault.WithParams(apperr::ParameterParam("dayKeys"));
    }
    response::Error(w, fault);
    return std::nullopt;
  }
  // Moved out of the local request, which is not used again; the callers own the list.
  return std::move(*request.day_keys);
}

}  // namespace

// Fills several days while the client waits and reports per day. Unreadable keys do not stop the
// rest: of three keys with one malformed, the other two still go to the filler. Once the list
// itself is accepted the answer is 200, even if every day in it failed.
void ServeFillRange(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r,
                    const tenant::ID& tenant) {
  const std::optional<Begun> b = Admitted(d, w, tenant);
  if (!b) return;
  if (!d.rollups) {
    response::Error(w, Unavailable());
    return;
  }
  const std::optional<std::vector<std::string>> keys = DayKeysOf(w, r, true);
  if (!keys) return;
  FillRangeView view;
  std::vector<DayKey> days;
  for (const std::string& key : *keys) {
    const errs::Result<DayKey> day = DayKeyOf(textfold::TrimSpace(key), "dayKeys");
    if (day) {
      days.push_back(*day);
    } else {
      // Keeps the key exactly as it was sent, untrimmed, so the client can match the failure with
      // its own input.
      view.failed.push_back(FailedDay{key, response::Describe(day.error())});
    }
  }
  // With no readable day the filler is not called at all; the answer then holds just the keys that
  // failed to parse, or two empty lists for an empty request.
  if (!days.empty()) {
    an::FillResult filled = d.rollups->Fill(r.context, b->tenant, days);
    if (filled.err) {
      // The filler reports one error for the whole call, so it is described once and the same
      // problem is attached to the days.
      const response::Problem problem = response::Describe(AnalyticsFault(filled.err));
      for (const DayKey& day : days) view.failed.push_back(FailedDay{day.String(), problem});
    }
    for (an::DayRollup& rollup : filled.rollups) view.filled.push_back(DayView{rollup});
  }
  response::JSON(w, 200, view);
}

namespace {

// Turns a job snapshot into its JSON view. error is set only when the job recorded one, and it
// passes through AnalyticsFault first, so the client sees the same codes as in an error response.
AnalyticsFillJobView FillJobViewOf(const an::FillJobSnapshot& s) {
  AnalyticsFillJobView v{s.state, s.total, s.completed, s.revision, std::nullopt};
  if (s.err) v.error = response::Describe(AnalyticsFault(s.err));
  return v;
}

// Nullopt stands both for a server without fill jobs and for a pharmacy without a job on record;
// the monitoring views do not distinguish the two.
std::optional<AnalyticsFillJobView> FillJobStatus(const AnalyticsDeps& d,
                                                  const tenant::ID& tenant) {
  if (!d.fill_jobs) return std::nullopt;
  const auto [snapshot, found] = d.fill_jobs->Snapshot(tenant);
  if (!found) return std::nullopt;
  return FillJobViewOf(snapshot);
}

}  // namespace

// Hands the days to the job runner and answers without the rollups; the job's progress can later
// be read from the freshness route. Here one bad key refuses the whole request, whereas
// ServeFillRange carries on with the others.
void ServeFillJob(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r,
                  const tenant::ID& tenant) {
  const std::optional<Begun> b = Admitted(d, w, tenant);
  if (!b) return;
  if (!d.rollups) {
    response::Error(w, Unavailable());
    return;
  }
  // Asked before a job is submitted, so that a source unable to produce rollups is refused at once
  // and not through a job that is bound to fail.
  if (!d.rollups->Supports()) {
    response::Error(w, apperr::New("analytics.source_unsupported"));
    return;
  }
  if (!d.fill_jobs) {
    response::Error(w, Unavailable());
    return;
  }
  const std::optional<std::vector<std::string>> keys = DayKeysOf(w, r, false);
  if (!keys) return;
  // Today in the pharmacy's zone, taken once before the loop, so that all keys are measured
  // against the same day.
  const DayKey today = an::DayOf(b->now, b->location);
  std::vector<DayKey> days;
  for (const std::string& key : *keys) {
    const errs::Result<DayKey> day = DayKeyOf(textfold::TrimSpace(key), "dayKeys");
    if (!day) {
      response::Error(w, day.error());
      return;
    }
    // Today itself is allowed and tomorrow is not. The days gathered so far are dropped, because
    // nothing is submitted until the whole list has passed.
    if (day->After(today)) {
      response::Error(w, paging::InvalidParameter("dayKeys"));
      return;
    }
    days.push_back(*day);
  }
  const errs::Result<an::FillJobSnapshot> job = d.fill_jobs->Submit(b->tenant, days);
  if (!job) return Answer(w, job.error());
  // 202 rather than 200: the job has been accepted, and the body is its state at submission, not
  // its result.
  response::JSON(w, 202, FillJobViewOf(*job));
}

namespace {

// The body of the insights route. days and missing list the day keys of the period, while the
// figures in insights are built from the rollups that were found.
struct InsightsView {
  bool supported = false;
  std::string range;
  std::vector<std::string> days, missing;
  an::ChannelInsights insights;
};

// Indexed by weekday number with Sunday as 0. The order and the length of seven must match the
// arithmetic in JsonWrite below.
constexpr std::string_view kWeekdays[] = {"sunday",   "monday", "tuesday", "wednesday",
                                          "thursday", "friday", "saturday"};

void JsonWrite(jsonx::Writer& w, const InsightsView& v) {
  auto member = [&w](std::string_view name, const auto& value) {
    w.Key(name);
    jsonx::Write(w, value);
  };
  const an::ChannelInsights& i = v.insights;
  w.BeginObject();
  member("supported", v.supported);
  member("range", v.range);
  member("days", v.days);
  member("missing", v.missing);
  w.Key("insights").BeginObject();
  member("days", i.days);
  member("orders", i.orders);
  member("revenue", i.revenue);
  member("avgBasket", i.avg_basket);
  member("items", i.items);
  member("itemsWithoutFigures", i.items_without_figures);
  member("pickup", i.pickup);
  member("shipping", i.shipping);
  member("pickupPct", i.pickup_pct);
  member("shippingPct", i.shipping_pct);
  w.Key("weekdays").BeginArray();
  for (const an::WeekdayCount& day : i.weekdays) {
    w.BeginObject();
    // Brings any integer into 0 to 6, because % keeps the sign of a negative operand in C++. For 8
    // it gives 1, "monday"; for -1 it computes -1 + 7 = 6, "saturday". A plain % 7 would index
    // before the array for negative numbers.
    member("weekday", std::string(kWeekdays[((day.weekday % 7) + 7) % 7]));
    member("pickup", day.pickup);
    member("shipping", day.shipping);
    w.EndObject();
  }
  w.EndArray();
  w.Key("topProducts");
  WriteProducts(w, i.top_products);
  w.EndObject();
  w.EndObject();
}

}  // namespace

// Builds channel insights from stored rollups only. Like daily performance it leaves gaps unfilled
// and lists them as missing, but it looks up no comparison period.
void ServeInsights(const AnalyticsDeps& d, httpx::ResponseWriter& w, const httpx::Request& r,
                   const tenant::ID& tenant) {
  const std::optional<Begun> b = Admitted(d, w, tenant);
  if (!b) return;
  if (!d.rollups) {
    response::Error(w, Unavailable());
    return;
  }
  const Period period = PeriodOf(r, an::Range::kMonth);
  const an::ResolvedRange days =
      an::ResolveDailyPerformanceRange(period.range, period.from, period.to, b->now, b->location);
  errs::Result<Collected> collected = Collect(d, r.context, b->tenant, days.days);
  if (!collected) return Answer(w, collected.error());
  InsightsView view{d.rollups->Supports(), std::string(an::String(period.range)), Texts(days.days),
                    Texts(collected->missing), an::BuildChannelInsights(collected->found)};
  response::JSON(w, 200, view);
}

namespace {

// ---- freshness -----------------------------------------------------------

errs::Result<std::optional<HistoryProgressView>> HistoryOf(const AnalyticsDeps& d,
                                                           const ctx::Context& c,
                                                           const tenant::ID& tenant) {
  // Three results are kept apart: no progress source or no progress recorded gives an empty
  // optional, while a source that fails gives an error.
  if (!d.history_progress) return std::optional<HistoryProgressView>();
  KV_ASSIGN_OR_RETURN(std::optional<an::HistoryProgress> progress,
                      d.history_progress->Progress(c, tenant));
  if (!progress) return std::optional<HistoryProgressView>();
  return std::optional<HistoryProgressView>(
      HistoryProgressView{progress->total, progress->completed, progress->retry});
}

// A zero instant means "never happened" in these views and becomes null in the JSON instead of a
// misleading date.
std::optional<response::Instant> InstantOrNull(clock::Instant t) {
  if (clock::IsZero(t)) return std::nullopt;
  return response::Instant(t);
}

bool Refreshing(const AnalyticsDeps& d, const tenant::ID& tenant) {
  return d.refresh && d.refresh->RefreshRunning(tenant);
}

errs::Result<AnalyticsFreshnessView> Monitoring(const AnalyticsDeps& d, const ctx::Context& c,
                                                const tenant::ID& tenant, clock::Instant now) {
  // Checked here because MonitoringSnapshot can be called with a pharmacy that did not come from a
  // session.
  KV_TRY(CheckPharmacy(tenant));
  // The freshness source is the one this snapshot cannot do without. Health, coverage,
  // reservations, history, refresh and fill jobs may each be unwired, and their part of the view
  // then keeps its default.
  if (!d.freshness) return errs::Fail(Unavailable());
  AnalyticsFreshnessView view;
  KV_ASSIGN_OR_RETURN(std::vector<an::NamedFreshnessInput> inputs, d.freshness->Parts(c, tenant));
  KV_ASSIGN_OR_RETURN(an::Mode mode, ModeOf(d, c, tenant));
  an::HealthSnapshot health;
  // Without a health source the default-constructed snapshot is used further down, so the
  // connection part is present in the view either way. A wired source that fails ends the whole
  // snapshot.
  if (d.health) {
    KV_ASSIGN_OR_RETURN(health, d.health->Snapshot(tenant));
  }
  if (d.coverage) {
    // An empty result means there is no coverage to show and is no error; the view then leaves
    // coverage unset.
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
  // Judged against the instant passed in, so the parts of one answer are measured from the same
  // moment.
  view.parts = FreshnessPartViews(inputs, now);
  view.connection = AnalyticsConnectionView{std::string(an::String(health.state)), health.code,
                                            InstantOrNull(health.failing_since),
                                            InstantOrNull(health.last_ok_at)};
  view.analytics_job = FillJobStatus(d, tenant);
  return view;
}

// One route with two answers. The jobs answer leaves out the freshness, health, coverage and
// reservation sources, so it works without a freshness source; the full answer needs one.
void HandleDataFreshness(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = Begin(d, w, r);
  if (!tenant) return;
  // Only the exact word; "JOBS" asks for the full snapshot.
  if (r.url.Query().Get("view") != "jobs") {
    errs::Result<AnalyticsFreshnessView> view = MonitoringSnapshot(d, r.context, *tenant);
    if (!view) return Answer(w, view.error());
    response::JSON(w, 200, *view);
    return;
  }
  errs::Result<AnalyticsJobsView> view = MonitoringJobs(d, r.context, *tenant);
  if (!view) return Answer(w, view.error());
  response::JSON(w, 200, *view);
}

// Runs a refresh while the client waits, within refresh_timeout, and answers with no content on
// success. A window of "all" selects the full refresh; other values get the ordinary one.
void HandleRefresh(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  // Comes before Begin, so where refreshing is kept to management the refusal does not depend on
  // the session.
  if (d.management_refresh_only) {
    response::Error(w, apperr::New("authz.forbidden"));
    return;
  }
  const std::optional<tenant::ID> tenant = Begin(d, w, r);
  if (!tenant) return;
  // A zero or negative timeout is treated as not configured; it would otherwise give the refresh a
  // deadline that had already passed.
  if (!d.refresh || d.refresh_timeout <= std::chrono::nanoseconds::zero()) {
    response::Error(w, Unavailable());
    return;
  }
  const bool full = r.url.Query().Get("window") == "all";
  // Past this check, full implies that d.full_refresh is set, which the call below relies on. The
  // request is refused rather than quietly turned into an ordinary refresh.
  if (full && !d.full_refresh) {
    response::Error(w, paging::InvalidParameter("window"));
    return;
  }
  auto [bounded, cancel] = ctx::WithTimeout(r.context, d.refresh_timeout);
  const errs::Result<void> done =
      full ? d.full_refresh->RefreshFull(bounded, *tenant) : d.refresh->Refresh(bounded, *tenant);
  // Has to be read before cancel(), which ends the context as well; read afterwards, it would look
  // as if the time had run out on every failure.
  const bool ended = bounded.Done();
  cancel();
  if (done) {
    response::NoContent(w);
    return;
  }
  // A failure that already carries an application error keeps its own code even if the time ran
  // out. Only an unclassified error from an ended context is reported as a timeout, with the
  // original kept as its cause.
  if (!apperr::From(done.error()) && ended) {
    response::Error(w, apperr::New("internal.timeout").Wrap(done.error()));
    return;
  }
  Answer(w, done.error());
}

// ---- staff ---------------------------------------------------------------

struct StaffPasswordRequest {
  // Both default to empty. An empty new password is refused in ChangeStaffPassword, and the
  // current one is ignored while no password has been set.
  std::string new_password;
  std::string current_password;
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
  std::string password;
  static const jsonx::Fields<StaffReportRequest>& JsonFields() {
    static const jsonx::Fields<StaffReportRequest> f{
        jsonx::Field<&StaffReportRequest::password>("password")};
    return f;
  }
};

// The staff-analytics password needs at least this many characters.
constexpr std::size_t kMinStaffPassword = 12;

// A wrong password counts against the caller's address.
errs::Error Refused(const auth::Reservation& reservation) {
  // Settles the reservation and returns the same error, so the callers' return statement both
  // counts the failure and refuses the request.
  const errs::Error refused = apperr::New("auth.invalid_credentials");
  SettleFailure(reservation, refused);
  return refused;
}

// Sets the staff-analytics password of a pharmacy whose staff passwords
// are wired; true when none was set before. Only a verified change (or the
// first setting) writes.
errs::Result<bool> ChangeStaffPassword(const AnalyticsDeps& d, const ctx::Context& c,
                                       const tenant::ID& tenant,
                                       const auth::Reservation& reservation,
                                       std::string_view current_password,
                                       std::string_view new_password) {
  // The hash is read before anything is decided, because an empty one means no password exists yet
  // and changes the rule below.
  errs::Result<std::string> stored = d.staff_admin->AnalyticsAdminHash(c, tenant);
  if (!stored) return errs::Fail(AnalyticsFault(stored.error()));
  // With no stored hash the comparison is skipped and the first password can be set. This check
  // stands before those on the new password, so a caller with a wrong current password learns
  // nothing about them.
  if (!stored->empty() && !auth::VerifyPIN(current_password, *stored)) {
    return errs::Fail(Refused(reservation));
  }
  // This refusal and the length one leave the reservation unsettled: they say nothing about the
  // current password. The holder of the reservation releases it afterwards.
  if (new_password.empty()) return errs::Fail(apperr::Invalid("validation.required"));
  // Counts characters, not bytes. Twelve "ä" pass, while six "ä" fill twelve bytes in UTF-8 but
  // are only six characters and are refused. The text is not trimmed, so spaces count.
  if (utf8::RuneCount(new_password) < kMinStaffPassword) {
    return errs::Fail(apperr::Invalid("validation.too_short"));
  }
  errs::Result<std::string> hash = auth::HashPIN(new_password);
  if (!hash) return errs::Fail(apperr::Internal(hash.error()));
  if (errs::Result<void> saved = d.staff_admin->SetAnalyticsAdminHash(c, tenant, *hash); !saved) {
    return errs::Fail(AnalyticsFault(saved.error()));
  }
  // Reported only after the new hash is stored, so a failed write does not count as a successful
  // attempt.
  reservation.Succeed();
  // stored still holds the hash read at the start, not the new one, so being empty means that this
  // call set the first password.
  return stored->empty();
}

// The staff report behind the password.
errs::Result<StaffReportView> StaffReportSnapshot(const AnalyticsDeps& d, const ctx::Context& c,
                                                  const tenant::ID& tenant,
                                                  const auth::Reservation& reservation,
                                                  std::string_view password) {
  // The pharmacy and the wiring are checked again although HandleStaffReport has done so, because
  // StaffReportReader reaches this function without that route.
  KV_TRY(CheckPharmacy(tenant));
  if (!d.staff_admin || !d.staff) return errs::Fail(Unavailable());
  errs::Result<std::string> stored = d.staff_admin->AnalyticsAdminHash(c, tenant);
  if (!stored) return errs::Fail(AnalyticsFault(stored.error()));
  // Before the password is looked at: nothing to guess against.
  if (stored->empty()) return errs::Fail(apperr::New("analytics.admin_password_unset"));
  if (!auth::VerifyPIN(password, *stored)) return errs::Fail(Refused(reservation));
  // Settled as soon as the password has proved right. If the report source fails afterwards, that
  // is not held against the caller as a failed attempt.
  reservation.Succeed();
  errs::Result<an::StaffReport> report = d.staff->StaffReportOf(c, tenant);
  if (!report) return errs::Fail(AnalyticsFault(report.error()));
  return StaffReportView{std::move(*report)};
}

void HandleStaffStatus(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = Begin(d, w, r);
  if (!tenant) return;
  errs::Result<StaffStatusView> view = StaffStatusSnapshot(d, r.context, *tenant);
  if (!view) return Answer(w, view.error());
  response::JSON(w, 200, *view);
}

// Sets or changes the staff password. The order matters: pharmacy, wiring and permission come
// first, then the throttle, and only then is the body read, so a refused caller uses up no attempt
// and a throttled one has no body decoded.
void HandleStaffPassword(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = Begin(d, w, r);
  if (!tenant) return;
  if (!d.staff_admin) {
    response::Error(w, Unavailable());
    return;
  }
  // Dereferenced without a check, so it must stay behind Begin, which stops callers without a
  // session's pharmacy.
  const auth::Session session = *SessionFrom(r.context);
  if (errs::Result<void> allowed = authz::Require(PrincipalFrom(r.context, session),
                                                  authz::Capability::kManageStaff, *tenant);
      !allowed) {
    response::Error(w, allowed.error());
    return;
  }
  const std::optional<auth::Reservation> reserved =
      ReserveAttempt(w, r, d.password, auth::Kind::kPassword);
  if (!reserved) return;
  // Gives the reservation back on every return below, including an undecodable body and a refused
  // new password, where neither success nor failure was recorded.
  const ReleaseOnReturn release(*reserved);
  StaffPasswordRequest request;
  if (!response::DecodeJSON(w, r, request)) return;
  const errs::Result<bool> created = ChangeStaffPassword(
      d, r.context, *tenant, *reserved, request.current_password, request.new_password);
  if (!created) return Answer(w, created.error());
  response::JSON(w, 200, StaffPasswordView{*created});
}

// Reading the report asks for the staff password in the body and not for the manage-staff
// capability. Both dependencies are checked before an attempt is reserved, so a server without
// them costs the caller nothing.
void HandleStaffReport(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = Begin(d, w, r);
  if (!tenant) return;
  if (!d.staff_admin || !d.staff) {
    response::Error(w, Unavailable());
    return;
  }
  const std::optional<auth::Reservation> reserved =
      ReserveAttempt(w, r, d.password, auth::Kind::kPassword);
  if (!reserved) return;
  const ReleaseOnReturn release(*reserved);
  StaffReportRequest request;
  if (!response::DecodeJSON(w, r, request)) return;
  errs::Result<StaffReportView> view =
      StaffReportSnapshot(d, r.context, *tenant, *reserved, request.password);
  if (!view) return Answer(w, view.error());
  response::JSON(w, 200, *view);
}

// The attempt the console's changer and reader hold: the checks before the
// throttle is asked, then one reservation under the caller's key.
errs::Result<auth::Reservation> ReserveForConsole(const AnalyticsDeps& d, const ctx::Context& c,
                                                  const tenant::ID& tenant, bool reads_report,
                                                  std::string_view client_key) {
  // A caller whose context has already ended gets its own error back and takes no place in the
  // throttle.
  if (errs::Error ended = c.Err()) return errs::Fail(ended);
  KV_TRY(CheckPharmacy(tenant));
  // The report source is required only when the attempt is meant to read the report. An empty
  // client key is refused too, because all callers without one would otherwise share a single
  // bucket.
  if (!d.password || !d.staff_admin || (reads_report && !d.staff) || client_key.empty()) {
    return errs::Fail(Unavailable());
  }
  // Uses the same kind of bucket as the workstation's password routes.
  return d.password->Reserve(auth::BucketKey(auth::Kind::kPassword, client_key));
}

}  // namespace

// Spells out the staff report by hand, since its rows are domain types that are written here
// member by member. The rows of the three lists keep the order the report gives them.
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

// The light variant of the monitoring snapshot: history progress, whether a refresh is running,
// and the fill job. It needs neither clock nor zone, and a pharmacy with none of the three sources
// wired still gets a valid, empty answer.
errs::Result<AnalyticsJobsView> MonitoringJobs(const AnalyticsDeps& d, const ctx::Context& c,
                                               const tenant::ID& tenant) {
  KV_TRY(CheckPharmacy(tenant));
  AnalyticsJobsView view;
  errs::Result<std::optional<HistoryProgressView>> history = HistoryOf(d, c, tenant);
  if (!history) return errs::Fail(AnalyticsFault(history.error()));
  view.history_progress = std::move(*history);
  view.refreshing = Refreshing(d, tenant);
  view.analytics_job = FillJobStatus(d, tenant);
  return view;
}

// Reads the clock once for the whole snapshot and translates errors. Only the clock is required
// here, not the zone, because freshness is measured in elapsed time and not in days.
errs::Result<AnalyticsFreshnessView> MonitoringSnapshot(const AnalyticsDeps& d,
                                                        const ctx::Context& c,
                                                        const tenant::ID& tenant) {
  if (!d.now) return errs::Fail(Unavailable());
  errs::Result<AnalyticsFreshnessView> view = Monitoring(d, c, tenant, d.now());
  if (!view) return errs::Fail(AnalyticsFault(view.error()));
  return view;
}

// Tells whether a staff password exists without asking for one; the hash itself stays here and
// only its presence reaches the view.
errs::Result<StaffStatusView> StaffStatusSnapshot(const AnalyticsDeps& d, const ctx::Context& c,
                                                  const tenant::ID& tenant) {
  KV_TRY(CheckPharmacy(tenant));
  if (!d.staff_admin) return errs::Fail(Unavailable());
  errs::Result<std::string> hash = d.staff_admin->AnalyticsAdminHash(c, tenant);
  if (!hash) return errs::Fail(AnalyticsFault(hash.error()));
  // Operator analytics are reported as disabled unless staff_privacy is wired and says otherwise.
  // A failing lookup is returned as an error, so it is not mistaken for "disabled".
  StaffStatusView view{!hash->empty(), false};
  if (d.staff_privacy) {
    errs::Result<bool> enabled = d.staff_privacy(c, tenant);
    if (!enabled) return errs::Fail(AnalyticsFault(enabled.error()));
    view.operator_analytics_enabled = *enabled;
  }
  return view;
}

StaffPasswordAttempt::StaffPasswordAttempt(AnalyticsDeps deps, tenant::ID tenant,
                                           auth::Reservation reservation)
    : built_(true),
      deps_(std::move(deps)),
      tenant_(std::move(tenant)),
      reservation_(std::move(reservation)) {}

// An attempt nobody released would hold its place in the throttle.
StaffPasswordAttempt::~StaffPasswordAttempt() { Release(); }

// Ends the attempt for good: with used_ set, a later Change or Read is refused. It waits for mu_,
// so it cannot give the reservation back while a step is still using it. It can run twice, once by
// hand and once from the destructor.
void StaffPasswordAttempt::Release() {
  sync::MutexLock lock(mu_);
  used_ = true;
  reservation_.Release();
}

// Runs the step at most once per attempt, which ties one reservation to one password check. The
// lock is held for the whole step, so a step must not call back into Release or UseOnce on the
// same object, as both take mu_.
errs::Result<void> StaffPasswordAttempt::UseOnce(const ctx::Context& c, const Step& step) {
  sync::MutexLock lock(mu_);
  if (!built_ || used_) return errs::Fail(Unavailable());
  // Set before the context is looked at, so a call with an ended context also spends the attempt;
  // a retry needs a new one.
  used_ = true;
  if (errs::Error ended = c.Err()) return errs::Fail(ended);
  return step(deps_, tenant_, reservation_);
}

// Returns true when this set the first password. The step runs before UseOnce returns, so the
// lambda can capture the passwords and created by reference.
errs::Result<bool> StaffPasswordChanger::Change(const ctx::Context& c,
                                                std::string_view current_password,
                                                std::string_view new_password) {
  bool created = false;
  KV_TRY(UseOnce(c,
                 [&](const AnalyticsDeps& d, const tenant::ID& tenant,
                     const auth::Reservation& reservation) -> errs::Result<void> {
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
                     const auth::Reservation& reservation) -> errs::Result<void> {
                   KV_ASSIGN_OR_RETURN(view,
                                       StaffReportSnapshot(d, c, tenant, reservation, password));
                   return {};
                 }));
  // Set whenever this line is reached: UseOnce succeeds only if the step ran and assigned the
  // view.
  return std::move(*view);
}

// Takes the throttle reservation up front and hands it to the attempt, which owns it until it is
// released or destroyed. When the reservation is refused, no attempt is created. The attempt keeps
// its own copy of deps.
errs::Result<std::unique_ptr<StaffPasswordChanger>> NewStaffPasswordChanger(
    const AnalyticsDeps& deps, const ctx::Context& c, const tenant::ID& tenant,
    std::string_view client_key) {
  KV_ASSIGN_OR_RETURN(auth::Reservation reservation,
                      ReserveForConsole(deps, c, tenant, false, client_key));
  return std::make_unique<StaffPasswordChanger>(deps, tenant, std::move(reservation));
}

// As for the changer, but a server without a staff report source is refused before anything is
// reserved.
errs::Result<std::unique_ptr<StaffReportReader>> NewStaffReportReader(const AnalyticsDeps& deps,
                                                                      const ctx::Context& c,
                                                                      const tenant::ID& tenant,
                                                                      std::string_view client_key) {
  KV_ASSIGN_OR_RETURN(auth::Reservation reservation,
                      ReserveForConsole(deps, c, tenant, true, client_key));
  return std::make_unique<StaffReportReader>(deps, tenant, std::move(reservation));
}

// The whole reading in one call: reserve, check the password, read, release. Use it where the
// caller has the password at hand and need not hold the attempt open.
errs::Result<StaffReportView> ReadStaffReport(const AnalyticsDeps& deps, const ctx::Context& c,
                                              const tenant::ID& tenant, std::string_view password,
                                              std::string_view client_key) {
  KV_ASSIGN_OR_RETURN(std::unique_ptr<StaffReportReader> reader,
                      NewStaffReportReader(deps, c, tenant, client_key));
  errs::Result<StaffReportView> view = reader->Read(c, password);
  // Gives the place in the throttle back before the result is returned, whether or not the read
  // succeeded. The destructor's own Release follows when reader goes out of scope.
  reader->Release();
  return view;
}

// Translates a domain analytics error into an application error with the same code and keeps the
// original as its cause. An empty error stays empty and other errors come back unchanged, so it
// can be applied to any result.
errs::Error AnalyticsFault(const errs::Error& err) {
  if (!err) return err;
  const auto* failure = dynamic_cast<const an::Error*>(err.node());
  // Looks only at the node of err itself, not at the causes it may wrap.
  if (failure == nullptr) return err;
  apperr::Error fault = apperr::New(failure->code()).Wrap(err);
  // The timeout parameter is added only when the code is internal.timeout and the error names a
  // duration, so clients never receive an empty one.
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
  // Begin has already answered when it returns nothing, so there is no else branch; writing here
  // as well would be a second response.
  if (const std::optional<tenant::ID> tenant = Begin(d, w, r)) kServe(d, w, r, *tenant);
}

}  // namespace

// Registers the same patterns in either configuration and swaps only the handler. Routes the
// console owns then answer authz.forbidden instead of looking as if they did not exist.
void RegisterAnalytics(APIMux& mux, const AnalyticsDeps& deps) {
  using Handler = void (*)(const AnalyticsDeps&, httpx::ResponseWriter&, httpx::Request&);
  struct Route {
    const char* pattern;
    Handler handle;
    bool console_owned;  // refused while the console owns the reports
  };
  // The two freshness routes stay open when the console owns the reports; HandleRefresh has its
  // own switch in management_refresh_only. A new report route needs true in the last column to be
  // closed along with the others.
  const Route routes[] = {
      {"GET /api/v1/analytics", Routed<ServeReport>, true},
      {"GET /api/v1/analytics/daily-performance", HandleDailyPerformance, true},
      {"POST /api/v1/analytics/daily-performance/fill", Routed<ServeFillDay>, true},
      {"POST /api/v1/analytics/daily-performance/fill-range", Routed<ServeFillRange>, true},
      {"POST /api/v1/analytics/daily-performance/fill-jobs", Routed<ServeFillJob>, true},
      {"GET /api/v1/analytics/insights", Routed<ServeInsights>, true},
      {"GET /api/v1/data-freshness", HandleDataFreshness, false},
      {"POST /api/v1/data-freshness/refresh", HandleRefresh, false},
      {"GET /api/v1/analytics/staff/status", HandleStaffStatus, true},
      {"POST /api/v1/analytics/staff/password", HandleStaffPassword, true},
      {"POST /api/v1/analytics/staff", HandleStaffReport, true},
  };
  for (const Route& route : routes) {
    if (route.console_owned && deps.management_reports_only) {
      mux.Handle(route.pattern, [](httpx::ResponseWriter& w, httpx::Request&) {
        response::Error(w, apperr::New("authz.forbidden"));
      });
      continue;
    }
    // Captures copies of deps and of the handler pointer, because route and the table are locals
    // that are gone when a request arrives.
    mux.Handle(route.pattern,
               [deps, handle = route.handle](httpx::ResponseWriter& w, httpx::Request& r) {
                 handle(deps, w, r);
               });
  }
}

// Reads the period from the query without judging it: from and to are passed on as text whatever
// the range is, and are interpreted when the range is resolved.
AnalyticsPeriod AnalyticsRangeRequest(const httpx::Request& r, domain::analytics::Range fallback) {
  AnalyticsPeriod p{fallback, First(r, "from"), First(r, "to")};
  const std::string word = First(r, "range");
  if (word.empty()) return p;
  // A word that matches no candidate means today, not the caller's fallback. For insights, whose
  // fallback is the month, an absent range gives the month while range=foo gives today; "today"
  // itself also arrives here without a match.
  p.range = an::Range::kToday;
  for (an::Range candidate :
       {an::Range::kYesterday, an::Range::kSevenDays, an::Range::kMonth, an::Range::kCustom}) {
    if (word == an::String(candidate)) p.range = candidate;
  }
  return p;
}

// Judges the inputs against now and flattens each part for JSON, with instants that were never set
// as null.
std::vector<AnalyticsFreshnessPartView> FreshnessPartViews(
    const std::vector<domain::analytics::NamedFreshnessInput>& inputs, clock::Instant now) {
  std::vector<AnalyticsFreshnessPartView> views;
  for (const an::FreshnessPart& part : an::BuildFreshnessPayload(inputs, now)) {
    AnalyticsFreshnessPartView p{part.name, std::string(an::String(part.freshness.state)),
                                 InstantOrNull(part.freshness.oldest_fetch_at), std::nullopt,
                                 InstantOrNull(part.scheduled_fetch_at)};
    if (const auto [age, known] = part.freshness.Age(); known) {
      // Whole milliseconds, with the remainder dropped: 1,999,999 microseconds become 1999. An
      // unknown age stays null, which keeps it apart from an age of 0.
      p.age_ms = std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
    }
    views.push_back(std::move(p));
  }
  return views;
}

// The staff report without a password or a throttle reservation, so deciding who may ask is up to
// the caller. It checks just the context, the pharmacy and the report source, and does not need
// staff_admin.
errs::Result<StaffReportView> AdministrativeStaffReport(const AnalyticsDeps& deps,
                                                        const ctx::Context& c,
                                                        const tenant::ID& owner) {
  if (errs::Error ended = c.Err()) return errs::Fail(ended);
  KV_TRY(CheckPharmacy(owner));
  if (!deps.staff) return errs::Fail(Unavailable());
  errs::Result<an::StaffReport> report = deps.staff->StaffReportOf(c, owner);
  if (!report) return errs::Fail(AnalyticsFault(report.error()));
  return StaffReportView{std::move(*report)};
}

}  // namespace kalvento::httpapi
