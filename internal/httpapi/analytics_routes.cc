#include "internal/httpapi/analytics_routes.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "internal/apperr/apperr.h"
#include "internal/auth/pin.h"
#include "internal/authz/policy.h"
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
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::httpapi {
namespace {

namespace an = domain::analytics;
using an::DayKey;

// At most this many orders go into a report, whatever the period.
constexpr std::size_t kReportSample = 50;

struct Begun {
  tenant::ID tenant;
  clock::Instant now;
  const date::time_zone* location = nullptr;
};

std::optional<Begun> Begin(const AnalyticsDeps& d, httpx::ResponseWriter& w,
                           const httpx::Request& r) {
  if (!d.now || d.location == nullptr) {
    response::Error(w, Unavailable());
    return std::nullopt;
  }
  std::optional<tenant::ID> tenant = SettingsTenant(w, r);
  if (!tenant) return std::nullopt;
  return Begun{std::move(*tenant), d.now(), d.location};
}

std::string First(const httpx::Request& r, std::string_view name) {
  return std::string(textfold::TrimSpace(r.url.Query().Get(name)));
}

struct Period {
  an::Range range = an::Range::kToday;
  std::string from, to;
};

// An unknown period word means today, not the route's default.
Period PeriodOf(const httpx::Request& r, an::Range fallback) {
  Period p{fallback, First(r, "from"), First(r, "to")};
  const std::string word = First(r, "range");
  if (word.empty()) return p;
  p.range = an::Range::kToday;
  for (an::Range candidate :
       {an::Range::kYesterday, an::Range::kSevenDays, an::Range::kMonth, an::Range::kCustom}) {
    if (word == an::String(candidate)) p.range = candidate;
  }
  return p;
}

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

struct ReportView {
  response::Instant generated_at;
  std::string mode;
  std::string range;
  std::vector<std::string> days;
  SampleView sample;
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

errs::Result<an::Mode> ModeOf(const AnalyticsDeps& d, const httpx::Request& r,
                              const tenant::ID& tenant) {
  if (!d.mode) return an::Mode::kDemo;
  KV_ASSIGN_OR_RETURN(an::Mode mode, d.mode(r.context, tenant));
  if (mode != an::Mode::kInterim && mode != an::Mode::kPartnerAPI) return an::Mode::kDemo;
  return mode;
}

void HandleReport(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<Begun> b = Begin(d, w, r);
  if (!b) return;
  if (!d.catalogue) {
    response::Error(w, Unavailable());
    return;
  }
  if (!d.range_orders) {
    response::Error(w, apperr::New("analytics.source_unsupported"));
    return;
  }
  Period period = PeriodOf(r, an::Range::kToday);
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
  errs::Result<std::vector<an::Order>> orders =
      d.range_orders->OrdersInRange(r.context, b->tenant, days.days.front().Start(b->location),
                                    days.days.back().End(b->location));
  if (!orders) return Answer(w, orders.error());
  std::stable_sort(orders->begin(), orders->end(), [](const an::Order& a, const an::Order& c) {
    return a.created_at > c.created_at;
  });
  const bool complete = orders->size() < kReportSample;
  if (orders->size() > kReportSample) orders->resize(kReportSample);
  errs::Result<an::Catalog> catalog = d.catalogue->PurchaseCatalog(r.context, b->tenant);
  if (!catalog) return Answer(w, catalog.error());
  const errs::Result<an::Mode> mode = ModeOf(d, r, b->tenant);
  if (!mode) return Answer(w, mode.error());
  const an::Report report = an::BuildReport(*orders, *catalog, *mode, b->now);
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
  std::stable_sort(view.by_status.begin(), view.by_status.end(),
                   [](const StatusView& a, const StatusView& c) {
                     return a.orders != c.orders ? a.orders > c.orders : a.status < c.status;
                   });
  response::JSON(w, 200, view);
}

// ---- rollups -------------------------------------------------------------

void WriteProducts(jsonx::Writer& w, const std::vector<an::ProductLine>& products) {
  auto member = [&w](std::string_view name, const auto& value) {
    w.Key(name);
    jsonx::Write(w, value);
  };
  w.BeginArray();
  for (const an::ProductLine& p : products) {
    w.BeginObject();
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

struct TotalsView {
  an::Totals totals;
};
void JsonWrite(jsonx::Writer& w, const TotalsView& v) {
  w.BeginObject();
  WriteTotals(w, v.totals);
  w.EndObject();
}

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

struct Collected {
  std::vector<an::DayRollup> found;
  std::vector<DayKey> missing;
};

errs::Result<Collected> Collect(const AnalyticsDeps& d, const httpx::Request& r,
                                const tenant::ID& tenant, const std::vector<DayKey>& days) {
  Collected out;
  for (const DayKey& day : days) {
    KV_ASSIGN_OR_RETURN(auto found, d.rollups->Lookup(r.context, tenant, day));
    if (found.first) {
      out.found.push_back(std::move(found.second));
    } else {
      out.missing.push_back(day);
    }
  }
  return out;
}

struct PerformanceView {
  bool supported = false;
  std::string range, today;
  std::vector<std::string> days, prev_days, missing, missing_prev;
  std::vector<DayView> series;
  an::Totals aggregate, previous;
};

void JsonWrite(jsonx::Writer& w, const PerformanceView& v) {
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
  member("complete", v.missing.empty() && v.missing_prev.empty());
  member("series", v.series);
  member("aggregate", TotalsView{v.aggregate});
  member("previous", TotalsView{v.previous});
  const an::Totals& c = v.aggregate;
  const an::Totals& p = v.previous;
  w.Key("change").BeginObject();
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

void HandleDailyPerformance(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<Begun> b = Begin(d, w, r);
  if (!b) return;
  if (!d.rollups) {
    response::Error(w, Unavailable());
    return;
  }
  const Period period = PeriodOf(r, an::Range::kToday);
  const an::ResolvedRange days =
      an::ResolveDailyPerformanceRange(period.range, period.from, period.to, b->now, b->location);
  errs::Result<Collected> current = Collect(d, r, b->tenant, days.days);
  if (!current) return Answer(w, current.error());
  errs::Result<Collected> before = Collect(d, r, b->tenant, days.previous);
  if (!before) return Answer(w, before.error());
  PerformanceView view;
  view.supported = d.rollups->Supports();
  view.range = std::string(an::String(period.range));
  view.today = an::DayOf(b->now, b->location).String();
  view.days = Texts(days.days);
  view.prev_days = Texts(days.previous);
  view.missing = Texts(current->missing);
  view.missing_prev = Texts(before->missing);
  for (const an::DayRollup& rollup : current->found) view.series.push_back(DayView{rollup});
  view.aggregate = an::MergeDayRollups(current->found);
  view.previous = an::MergeDayRollups(before->found);
  response::JSON(w, 200, view);
}

struct FillDayRequest {
  std::string day_key;
  static const jsonx::Fields<FillDayRequest>& JsonFields() {
    static const jsonx::Fields<FillDayRequest> f{jsonx::Field<&FillDayRequest::day_key>("dayKey")};
    return f;
  }
};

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

void HandleFillDay(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<Begun> b = Begin(d, w, r);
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
  if (filled.rollups.size() != 1) {
    response::Error(w, apperr::Internal(errs::ErrorfRuntime(
                           "analytics: the filler returned %d rollups for one requested day",
                           filled.rollups.size())));
    return;
  }
  response::JSON(w, 200, FillDayView{day->String(), DayView{filled.rollups.front()}});
}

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
  if (!request.day_keys) {
    response::Error(w, MissingParameter("dayKeys"));
    return std::nullopt;
  }
  const std::size_t count = request.day_keys->size();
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
  return std::move(*request.day_keys);
}

void HandleFillRange(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<Begun> b = Begin(d, w, r);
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
      view.failed.push_back(FailedDay{key, response::Describe(day.error())});
    }
  }
  if (!days.empty()) {
    an::FillResult filled = d.rollups->Fill(r.context, b->tenant, days);
    if (filled.err) {
      const response::Problem problem = response::Describe(AnalyticsFault(filled.err));
      for (const DayKey& day : days) view.failed.push_back(FailedDay{day.String(), problem});
    }
    for (an::DayRollup& rollup : filled.rollups) view.filled.push_back(DayView{rollup});
  }
  response::JSON(w, 200, view);
}

struct FillJobView {
  std::string state;
  std::int64_t total = 0;
  std::int64_t completed = 0;
  std::int64_t revision = 0;
  std::optional<response::Problem> error;
  static const jsonx::Fields<FillJobView>& JsonFields() {
    static const jsonx::Fields<FillJobView> f{
        jsonx::Field<&FillJobView::state>("state"),
        jsonx::Field<&FillJobView::total>("total"),
        jsonx::Field<&FillJobView::completed>("completed"),
        jsonx::Field<&FillJobView::revision>("revision"),
        jsonx::Field<&FillJobView::error>("error", jsonx::kOmitEmpty),
    };
    return f;
  }
};

FillJobView FillJobViewOf(const an::FillJobSnapshot& s) {
  FillJobView v{s.state, s.total, s.completed, s.revision, std::nullopt};
  if (s.err) v.error = response::Describe(AnalyticsFault(s.err));
  return v;
}

std::optional<FillJobView> FillJobStatus(const AnalyticsDeps& d, const tenant::ID& tenant) {
  if (!d.fill_jobs) return std::nullopt;
  const auto [snapshot, found] = d.fill_jobs->Snapshot(tenant);
  if (!found) return std::nullopt;
  return FillJobViewOf(snapshot);
}

void HandleFillJob(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<Begun> b = Begin(d, w, r);
  if (!b) return;
  if (!d.rollups) {
    response::Error(w, Unavailable());
    return;
  }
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
  const DayKey today = an::DayOf(b->now, b->location);
  std::vector<DayKey> days;
  for (const std::string& key : *keys) {
    const errs::Result<DayKey> day = DayKeyOf(textfold::TrimSpace(key), "dayKeys");
    if (!day) {
      response::Error(w, day.error());
      return;
    }
    if (day->After(today)) {
      response::Error(w, paging::InvalidParameter("dayKeys"));
      return;
    }
    days.push_back(*day);
  }
  const errs::Result<an::FillJobSnapshot> job = d.fill_jobs->Submit(b->tenant, days);
  if (!job) return Answer(w, job.error());
  response::JSON(w, 202, FillJobViewOf(*job));
}

struct InsightsView {
  bool supported = false;
  std::string range;
  std::vector<std::string> days, missing;
  an::ChannelInsights insights;
};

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

void HandleInsights(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<Begun> b = Begin(d, w, r);
  if (!b) return;
  if (!d.rollups) {
    response::Error(w, Unavailable());
    return;
  }
  const Period period = PeriodOf(r, an::Range::kMonth);
  const an::ResolvedRange days =
      an::ResolveDailyPerformanceRange(period.range, period.from, period.to, b->now, b->location);
  errs::Result<Collected> collected = Collect(d, r, b->tenant, days.days);
  if (!collected) return Answer(w, collected.error());
  InsightsView view{d.rollups->Supports(), std::string(an::String(period.range)), Texts(days.days),
                    Texts(collected->missing), an::BuildChannelInsights(collected->found)};
  response::JSON(w, 200, view);
}

// ---- freshness -----------------------------------------------------------

struct HistoryView {
  std::int64_t total = 0;
  std::int64_t completed = 0;
  std::int64_t retry = 0;
  static const jsonx::Fields<HistoryView>& JsonFields() {
    static const jsonx::Fields<HistoryView> f{jsonx::Field<&HistoryView::total>("total"),
                                              jsonx::Field<&HistoryView::completed>("completed"),
                                              jsonx::Field<&HistoryView::retry>("retry")};
    return f;
  }
};

struct JobsView {
  std::optional<HistoryView> history_progress;
  bool refreshing = false;
  std::optional<FillJobView> analytics_job;
  static const jsonx::Fields<JobsView>& JsonFields() {
    static const jsonx::Fields<JobsView> f{
        jsonx::Field<&JobsView::history_progress>("historyProgress", jsonx::kOmitEmpty),
        jsonx::Field<&JobsView::refreshing>("refreshing"),
        jsonx::Field<&JobsView::analytics_job>("analyticsJob", jsonx::kOmitEmpty),
    };
    return f;
  }
};

errs::Result<std::optional<HistoryView>> HistoryOf(const AnalyticsDeps& d, const httpx::Request& r,
                                                   const tenant::ID& tenant) {
  if (!d.history_progress) return std::optional<HistoryView>();
  KV_ASSIGN_OR_RETURN(std::optional<an::HistoryProgress> progress,
                      d.history_progress->Progress(r.context, tenant));
  if (!progress) return std::optional<HistoryView>();
  return std::optional<HistoryView>(
      HistoryView{progress->total, progress->completed, progress->retry});
}

std::optional<response::Instant> InstantOrNull(clock::Instant t) {
  if (clock::IsZero(t)) return std::nullopt;
  return response::Instant(t);
}

struct PartView {
  std::string name;
  std::string state;
  std::optional<response::Instant> fetched_at;
  std::optional<std::int64_t> age_ms;
  std::optional<response::Instant> scheduled_fetch_at;
  static const jsonx::Fields<PartView>& JsonFields() {
    static const jsonx::Fields<PartView> f{
        jsonx::Field<&PartView::name>("name"),
        jsonx::Field<&PartView::state>("state"),
        jsonx::Field<&PartView::fetched_at>("fetchedAt"),
        jsonx::Field<&PartView::age_ms>("ageMs"),
        jsonx::Field<&PartView::scheduled_fetch_at>("scheduledFetchAt"),
    };
    return f;
  }
};

struct ConnectionView {
  std::string state;
  std::string code;
  std::optional<response::Instant> failing_since;
  std::optional<response::Instant> last_ok_at;
  static const jsonx::Fields<ConnectionView>& JsonFields() {
    static const jsonx::Fields<ConnectionView> f{
        jsonx::Field<&ConnectionView::state>("state"),
        jsonx::Field<&ConnectionView::code>("code", jsonx::kOmitEmpty),
        jsonx::Field<&ConnectionView::failing_since>("failingSince"),
        jsonx::Field<&ConnectionView::last_ok_at>("lastOkAt"),
    };
    return f;
  }
};

struct CoverageView {
  std::int64_t window_days = 0;
  std::optional<response::Instant> oldest_created_at;
  std::vector<std::string> truncated;
  std::vector<std::string> missing;
  std::int64_t orders = 0;
  static const jsonx::Fields<CoverageView>& JsonFields() {
    static const jsonx::Fields<CoverageView> f{
        jsonx::Field<&CoverageView::window_days>("windowDays"),
        jsonx::Field<&CoverageView::oldest_created_at>("oldestCreatedAt", jsonx::kOmitEmpty),
        jsonx::Field<&CoverageView::truncated>("truncated"),
        jsonx::Field<&CoverageView::missing>("missing"),
        jsonx::Field<&CoverageView::orders>("orders"),
    };
    return f;
  }
};

// Only the counts are known here: the fetch instant stays the zero instant
// and the size 0.
struct ReservationsView {
  std::int64_t held = 0;
  std::optional<std::int64_t> total;
  response::Instant fetched_at;
  std::int64_t bytes = 0;
  static const jsonx::Fields<ReservationsView>& JsonFields() {
    static const jsonx::Fields<ReservationsView> f{
        jsonx::Field<&ReservationsView::held>("held"),
        jsonx::Field<&ReservationsView::total>("total"),
        jsonx::Field<&ReservationsView::fetched_at>("fetchedAt"),
        jsonx::Field<&ReservationsView::bytes>("bytes"),
    };
    return f;
  }
};

struct FreshnessView {
  bool refreshing = false;
  std::string source;
  std::vector<PartView> parts;
  ConnectionView connection;
  std::optional<CoverageView> coverage;
  std::optional<ReservationsView> reservations;
  std::optional<HistoryView> history_progress;
  std::optional<FillJobView> analytics_job;
  static const jsonx::Fields<FreshnessView>& JsonFields() {
    static const jsonx::Fields<FreshnessView> f{
        jsonx::Field<&FreshnessView::refreshing>("refreshing"),
        jsonx::Field<&FreshnessView::source>("source"),
        jsonx::Field<&FreshnessView::parts>("parts"),
        jsonx::Field<&FreshnessView::connection>("connection"),
        jsonx::Field<&FreshnessView::coverage>("coverage", jsonx::kOmitEmpty),
        jsonx::Field<&FreshnessView::reservations>("reservations"),
        jsonx::Field<&FreshnessView::history_progress>("historyProgress", jsonx::kOmitEmpty),
        jsonx::Field<&FreshnessView::analytics_job>("analyticsJob", jsonx::kOmitEmpty),
    };
    return f;
  }
};

errs::Result<FreshnessView> MonitoringSnapshot(const AnalyticsDeps& d, const httpx::Request& r,
                                               const Begun& b) {
  if (!d.freshness) return errs::Fail(Unavailable());
  FreshnessView view;
  KV_ASSIGN_OR_RETURN(std::vector<an::NamedFreshnessInput> inputs,
                      d.freshness->Parts(r.context, b.tenant));
  KV_ASSIGN_OR_RETURN(an::Mode mode, ModeOf(d, r, b.tenant));
  an::HealthSnapshot health;
  if (d.health) {
    KV_ASSIGN_OR_RETURN(health, d.health->Snapshot(b.tenant));
  }
  if (d.coverage) {
    if (std::optional<an::OrderCoverage> c = d.coverage->LastOrderCoverage(b.tenant)) {
      view.coverage = CoverageView{c->window_days, InstantOrNull(c->oldest_created_at),
                                   c->truncated, c->missing, c->orders};
    }
  }
  if (d.reservations) {
    KV_ASSIGN_OR_RETURN(std::optional<an::ReservationProgress> progress,
                        d.reservations->ReservationProgressOf(r.context, b.tenant));
    if (progress) view.reservations = ReservationsView{progress->held, progress->total, {}, 0};
  }
  KV_ASSIGN_OR_RETURN(view.history_progress, HistoryOf(d, r, b.tenant));
  view.refreshing = d.refresh && d.refresh->RefreshRunning(b.tenant);
  view.source = std::string(an::String(mode));
  for (const an::FreshnessPart& part : an::BuildFreshnessPayload(inputs, b.now)) {
    PartView p{part.name, std::string(an::String(part.freshness.state)),
               InstantOrNull(part.freshness.oldest_fetch_at), std::nullopt,
               InstantOrNull(part.scheduled_fetch_at)};
    if (const auto [age, known] = part.freshness.Age(); known) {
      p.age_ms = std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
    }
    view.parts.push_back(std::move(p));
  }
  view.connection =
      ConnectionView{std::string(an::String(health.state)), health.code,
                     InstantOrNull(health.failing_since), InstantOrNull(health.last_ok_at)};
  view.analytics_job = FillJobStatus(d, b.tenant);
  return view;
}

void HandleDataFreshness(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<Begun> b = Begin(d, w, r);
  if (!b) return;
  // Only the exact word; "JOBS" asks for the full snapshot.
  if (r.url.Query().Get("view") != "jobs") {
    errs::Result<FreshnessView> view = MonitoringSnapshot(d, r, *b);
    if (!view) return Answer(w, view.error());
    response::JSON(w, 200, *view);
    return;
  }
  JobsView view;
  errs::Result<std::optional<HistoryView>> history = HistoryOf(d, r, b->tenant);
  if (!history) return Answer(w, history.error());
  view.history_progress = std::move(*history);
  view.refreshing = d.refresh && d.refresh->RefreshRunning(b->tenant);
  view.analytics_job = FillJobStatus(d, b->tenant);
  response::JSON(w, 200, view);
}

void HandleRefresh(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  if (d.management_refresh_only) {
    response::Error(w, apperr::New("authz.forbidden"));
    return;
  }
  const std::optional<Begun> b = Begin(d, w, r);
  if (!b) return;
  if (!d.refresh || d.refresh_timeout <= std::chrono::nanoseconds::zero()) {
    response::Error(w, Unavailable());
    return;
  }
  const bool full = r.url.Query().Get("window") == "all";
  if (full && !d.full_refresh) {
    response::Error(w, paging::InvalidParameter("window"));
    return;
  }
  auto [bounded, cancel] = ctx::WithTimeout(r.context, d.refresh_timeout);
  const errs::Result<void> done = full ? d.full_refresh->RefreshFull(bounded, b->tenant)
                                       : d.refresh->Refresh(bounded, b->tenant);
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
  Answer(w, done.error());
}

// ---- staff ---------------------------------------------------------------

struct StaffStatusView {
  bool configured = false;
  bool operator_analytics_enabled = false;
  static const jsonx::Fields<StaffStatusView>& JsonFields() {
    static const jsonx::Fields<StaffStatusView> f{
        jsonx::Field<&StaffStatusView::configured>("configured"),
        jsonx::Field<&StaffStatusView::operator_analytics_enabled>("operatorAnalyticsEnabled")};
    return f;
  }
};

struct StaffPasswordRequest {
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

void HandleStaffStatus(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<Begun> b = Begin(d, w, r);
  if (!b) return;
  if (!d.staff_admin) {
    response::Error(w, Unavailable());
    return;
  }
  errs::Result<std::string> hash = d.staff_admin->AnalyticsAdminHash(r.context, b->tenant);
  if (!hash) return Answer(w, hash.error());
  StaffStatusView view{!hash->empty(), false};
  if (d.staff_privacy) {
    errs::Result<bool> enabled = d.staff_privacy(r.context, b->tenant);
    if (!enabled) return Answer(w, enabled.error());
    view.operator_analytics_enabled = *enabled;
  }
  response::JSON(w, 200, view);
}

// A fault of the caller's making counts against the address.
void Settle(const auth::Reservation& reservation, const errs::Error& err) {
  SettleFailure(reservation, err);
}

void HandleStaffPassword(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<Begun> b = Begin(d, w, r);
  if (!b) return;
  if (!d.staff_admin) {
    response::Error(w, Unavailable());
    return;
  }
  const auth::Session session = *SessionFrom(r.context);
  if (errs::Result<void> allowed = authz::Require(PrincipalFrom(r.context, session),
                                                  authz::Capability::kManageStaff, b->tenant);
      !allowed) {
    response::Error(w, allowed.error());
    return;
  }
  const std::optional<auth::Reservation> reserved =
      ReserveAttempt(w, r, d.password, auth::Kind::kPassword);
  if (!reserved) return;
  const ReleaseOnReturn release(*reserved);
  StaffPasswordRequest request;
  if (!response::DecodeJSON(w, r, request)) return;
  errs::Result<std::string> stored = d.staff_admin->AnalyticsAdminHash(r.context, b->tenant);
  if (!stored) return Answer(w, stored.error());
  if (!stored->empty() && !auth::VerifyPIN(request.current_password, *stored)) {
    const errs::Error refused = apperr::New("auth.invalid_credentials");
    Settle(*reserved, refused);
    response::Error(w, refused);
    return;
  }
  if (request.new_password.empty()) {
    response::Error(w, apperr::Invalid("validation.required"));
    return;
  }
  if (utf8::RuneCount(request.new_password) < kMinStaffPassword) {
    response::Error(w, apperr::Invalid("validation.too_short"));
    return;
  }
  errs::Result<std::string> hash = auth::HashPIN(request.new_password);
  if (!hash) {
    response::Error(w, apperr::Internal(hash.error()));
    return;
  }
  if (errs::Result<void> saved = d.staff_admin->SetAnalyticsAdminHash(r.context, b->tenant, *hash);
      !saved) {
    return Answer(w, saved.error());
  }
  reserved->Succeed();
  response::JSON(w, 200, StaffPasswordView{stored->empty()});
}

struct StaffReportView {
  an::StaffReport report;
};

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

void HandleStaffReport(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<Begun> b = Begin(d, w, r);
  if (!b) return;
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
  errs::Result<std::string> stored = d.staff_admin->AnalyticsAdminHash(r.context, b->tenant);
  if (!stored) return Answer(w, stored.error());
  // Before the password is looked at: nothing to guess against.
  if (stored->empty()) {
    response::Error(w, apperr::New("analytics.admin_password_unset"));
    return;
  }
  if (!auth::VerifyPIN(request.password, *stored)) {
    const errs::Error refused = apperr::New("auth.invalid_credentials");
    Settle(*reserved, refused);
    response::Error(w, refused);
    return;
  }
  reserved->Succeed();
  errs::Result<an::StaffReport> report = d.staff->StaffReportOf(r.context, b->tenant);
  if (!report) return Answer(w, report.error());
  response::JSON(w, 200, StaffReportView{std::move(*report)});
}

}  // namespace

errs::Error AnalyticsFault(const errs::Error& err) {
  if (!err) return err;
  const auto* failure = dynamic_cast<const an::Error*>(err.node());
  if (failure == nullptr) return err;
  apperr::Error fault = apperr::New(failure->code()).Wrap(err);
  if (failure->code() == apperr::Code("internal.timeout") && !failure->timeout().empty()) {
    fault = fault.WithParams(apperr::MustParams({{"timeout", failure->timeout()}}));
  }
  return fault;
}

void RegisterAnalytics(APIMux& mux, const AnalyticsDeps& deps) {
  using Handler = void (*)(const AnalyticsDeps&, httpx::ResponseWriter&, httpx::Request&);
  struct Route {
    const char* pattern;
    Handler handle;
    bool console_owned;  // refused while the console owns the reports
  };
  const Route routes[] = {
      {"GET /api/v1/analytics", HandleReport, true},
      {"GET /api/v1/analytics/daily-performance", HandleDailyPerformance, true},
      {"POST /api/v1/analytics/daily-performance/fill", HandleFillDay, true},
      {"POST /api/v1/analytics/daily-performance/fill-range", HandleFillRange, true},
      {"POST /api/v1/analytics/daily-performance/fill-jobs", HandleFillJob, true},
      {"GET /api/v1/analytics/insights", HandleInsights, true},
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
    mux.Handle(route.pattern,
               [deps, handle = route.handle](httpx::ResponseWriter& w, httpx::Request& r) {
                 handle(deps, w, r);
               });
  }
}

}  // namespace kalvento::httpapi
