// The shop's daily performance from the stored day rollups: the figures of a
// period, the filling of missing days (one, a range, or as a background
// job), and the channel insights.

#include <string>
#include <utility>
#include <vector>

#include "internal/domain/analytics/error.h"
#include "internal/domain/analytics/rollup.h"
#include "internal/httpapi/analytics/analytics_shared.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/chain/throttle.h"
#include "internal/httpapi/paging/paging.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/pin.h"
#include "internal/kernel/authz/policy.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::httpapi::analytics {

namespace {

namespace an = domain::analytics;
using an::DayKey;

// ---- rollups -------------------------------------------------------------

void WriteProducts(jsonx::Writer& w, const std::vector<an::ProductLine>& products) {
  auto member = [&w](std::string_view name, const auto& value) {
    w.Key(name);
    jsonx::Write(w, value);
  };
  w.BeginArray();
  for (const an::ProductLine& p : products) {
    w.BeginObject();
    // Empty texts are left out, but the figures below are written even at zero, so a reader must
    // cope with a product that has no name or slug and can rely on finding its grams and revenue.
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

// Writes members into an object the caller has already opened and leaves it open. That lets
// DayView put its day beside the same figures, while TotalsView wraps them in an object of their
// own.
void WriteTotals(jsonx::Writer& w, const an::Totals& t) {
  auto member = [&w](std::string_view name, const auto& value) {
    w.Key(name);
    jsonx::Write(w, value);
  };
  member("orders", t.orders);
  member("grams", t.grams);
  member("revenue", t.revenue);
  member("shippingOrders", t.shipping_orders);
  // The pickup count comes from a method of the totals, not from a field like its neighbours; the
  // change block below has to call it as well.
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

// Gives the totals an object of their own, for the aggregate and previous members of the
// performance answer.
struct TotalsView {
  an::Totals totals;
};
void JsonWrite(jsonx::Writer& w, const TotalsView& v) {
  w.BeginObject();
  WriteTotals(w, v.totals);
  w.EndObject();
}

// One stored day as a flat object: the totals stand next to the day instead of nested under it, so
// a new member of WriteTotals must not be called day.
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

// Splits the requested days by whether a rollup is stored. A day goes into exactly one of the two
// lists, both keep the request order, and a day asked for twice appears twice.
struct Collected {
  std::vector<an::DayRollup> found;
  std::vector<DayKey> missing;
};

// Asks the store one day at a time. The first lookup that fails ends the call with its error and
// drops what was gathered so far, whereas a day without a rollup is no error: 7 days with 2 not
// stored give 5 found and 2 missing.
errs::Result<Collected> Collect(const AnalyticsDeps& d, const ctx::Context& c,
                                const tenant::ID& tenant, const std::vector<DayKey>& days) {
  Collected out;
  for (const DayKey& day : days) {
    KV_ASSIGN_OR_RETURN(auto found, d.rollups->Lookup(c, tenant, day));
    // The first half of the pair says whether a rollup exists; the second half is used only when
    // it does.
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
                                                   const AnalyticsCall& b, an::Range range,
                                                   std::string_view from, std::string_view to) {
  // Both the period and the one it is compared with come from this single call, resolved against
  // the clock reading in b, so they cannot disagree about which day is today.
  const an::ResolvedRange days =
      an::ResolveDailyPerformanceRange(range, from, to, b.now, b.location);
  // The comparison period is as binding as the current one: a failed lookup in either of them
  // fails the whole view.
  KV_ASSIGN_OR_RETURN(Collected current, Collect(d, c, b.tenant, days.days));
  KV_ASSIGN_OR_RETURN(Collected before, Collect(d, c, b.tenant, days.previous));
  AnalyticsPerformanceView view;
  // A source without support is reported as a flag here and not refused, unlike in ServeFillJob,
  // which answers such a source with an error.
  view.supported = d.rollups->Supports();
  view.range = std::string(an::String(range));
  view.today = an::DayOf(b.now, b.location).String();
  view.days = DayTexts(days.days);
  view.prev_days = DayTexts(days.previous);
  view.missing = DayTexts(current.missing);
  view.missing_prev = DayTexts(before.missing);
  // Both merges cover stored days only; the missing lists tell a reader what the sums leave out.
  // This merge has to come before the move into series below, which empties current.found.
  view.aggregate = an::MergeDayRollups(current.found);
  view.previous = an::MergeDayRollups(before.found);
  view.series = std::move(current.found);
  return view;
}

}  // namespace

// The period defaults to today when the request names none. BeginAnalytics has already answered
// when it returns no tenant, so the handler must then leave without writing a second response.
void HandleAnalyticsDailyPerformance(const AnalyticsDeps& d, httpx::ResponseWriter& w,
                                     httpx::Request& r) {
  const std::optional<tenant::ID> tenant = BeginAnalytics(d, w, r);
  if (!tenant) return;
  const AnalyticsPeriod period = AnalyticsPeriodOf(r, an::Range::kToday);
  errs::Result<AnalyticsPerformanceView> view =
      DailyPerformanceSnapshot(d, r.context, *tenant, period.range, period.from, period.to);
  if (!view) return AnswerAnalytics(w, view.error());
  response::JSON(w, 200, *view);
}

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
  // Looks at both periods, since the change figures depend on both. With 7 of 7 current days
  // stored but one previous day absent, missing is empty and complete is still false.
  member("complete", v.missing.empty() && v.missing_prev.empty());
  // Holds stored days only, so it can be shorter than days. A reader has to match entries by their
  // day member and not by position.
  w.Key("series").BeginArray();
  for (const an::DayRollup& rollup : v.series) jsonx::Write(w, DayView{rollup});
  w.EndArray();
  member("aggregate", TotalsView{v.aggregate});
  member("previous", TotalsView{v.previous});
  const an::Totals& c = v.aggregate;
  const an::Totals& p = v.previous;
  w.Key("change").BeginObject();
  // The current figure goes first and the earlier one second; swapping them would turn the
  // comparison round. When days are missing, the two sides may cover different numbers of days,
  // which complete reveals.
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

// The same figures without a request or response, for callers that already hold a tenant. The
// rollups are checked first because Performance dereferences them unchecked. Errors from
// Performance pass through AnalyticsFault here, so callers receive them as API errors.
errs::Result<AnalyticsPerformanceView> DailyPerformanceSnapshot(
    const AnalyticsDeps& d, const ctx::Context& c, const tenant::ID& tenant, an::Range period,
    std::string_view from, std::string_view to) {
  if (!d.rollups) return errs::Fail(chain::Unavailable());
  KV_ASSIGN_OR_RETURN(const AnalyticsCall b, AdmitAnalytics(d, tenant));
  errs::Result<AnalyticsPerformanceView> view = Performance(d, c, b, period, from, to);
  if (!view) return errs::Fail(AnalyticsFault(view.error()));
  return view;
}

namespace {

// The key is kept as sent; ServeFillDay trims and parses it. A body without dayKey leaves it
// empty, which is treated as a missing parameter.
struct FillDayRequest {
  std::string day_key;
  static const jsonx::Fields<FillDayRequest>& JsonFields() {
    static const jsonx::Fields<FillDayRequest> f{jsonx::Field<&FillDayRequest::day_key>("dayKey")};
    return f;
  }
};

// The optional separates a list that was left out from an empty one: without dayKeys the request
// is refused as missing a parameter, while an empty list is accepted and ServeFillRange answers it
// with nothing filled and nothing failed.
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

// Admission, wiring, body and key are checked in that order before anything is filled. A step that
// refuses writes its answer and returns, which keeps it to one response per request.
void ServeFillDay(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r,
                  const tenant::ID& tenant) {
  const std::optional<AnalyticsCall> b = AdmittedAnalytics(d, w, tenant);
  if (!b) return;
  if (!d.rollups) {
    response::Error(w, chain::Unavailable());
    return;
  }
  FillDayRequest request;
  if (!response::DecodeJSON(w, r, request)) return;
  // Trimming comes before the empty check, so a key of blanks alone is reported as missing and not
  // as malformed.
  const std::string text(textfold::TrimSpace(request.day_key));
  if (text.empty()) {
    response::Error(w, AnalyticsMissingParameter("dayKey"));
    return;
  }
  const errs::Result<DayKey> day = AnalyticsDayKeyOf(text, "dayKey");
  if (!day) {
    response::Error(w, day.error());
    return;
  }
  // The filler takes a list, so the one day is passed as a list of one. Its result carries an
  // error and rollups side by side, which is why the error is looked at first.
  an::FillResult filled = d.rollups->Fill(r.context, b->tenant, {*day});
  if (filled.err) return AnswerAnalytics(w, filled.err);
  // Guards the front() below: a filler that reports no error but returns 0 or 2 rollups for the
  // one day becomes an internal error, not a read from an empty list or an arbitrary pick.
  if (filled.rollups.size() != 1) {
    response::Error(w, apperr::Internal(errs::ErrorfRuntime(
                           "analytics: the filler returned %d rollups for one requested day",
                           filled.rollups.size())));
    return;
  }
  // The key in the answer is the parsed day's own text, not the text the caller sent.
  response::JSON(w, 200, FillDayView{day->String(), DayView{filled.rollups.front()}});
}

namespace {

// The key is the caller's untouched text when it could not be parsed, and the parsed day's text
// when the fill itself failed.
struct FailedDay {
  std::string day_key;
  response::Problem error;
  static const jsonx::Fields<FailedDay>& JsonFields() {
    static const jsonx::Fields<FailedDay> f{jsonx::Field<&FailedDay::day_key>("dayKey"),
                                            jsonx::Field<&FailedDay::error>("error")};
    return f;
  }
};

// The two lists let one answer report success and failure together, so a 200 from ServeFillRange
// does not mean that the requested days were filled.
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
    response::Error(w, AnalyticsMissingParameter("dayKeys"));
    return std::nullopt;
  }
  const std::size_t count = request.day_keys->size();
  // Counts the entries as sent, before parsing, so repeated and malformed keys use up the limit
  // too. Exactly kMaxHistoryJobDays entries still pass.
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

}  // namespace

// Bad keys do not stop the good ones: with three keys of which one is malformed, the other two go
// to the filler in a single call, the third lands in failed, and the status is 200.
void ServeFillRange(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r,
                    const tenant::ID& tenant) {
  const std::optional<AnalyticsCall> b = AdmittedAnalytics(d, w, tenant);
  if (!b) return;
  if (!d.rollups) {
    response::Error(w, chain::Unavailable());
    return;
  }
  const std::optional<std::vector<std::string>> keys = DayKeysOf(w, r, true);
  if (!keys) return;
  FillRangeView view;
  std::vector<DayKey> days;
  for (const std::string& key : *keys) {
    const errs::Result<DayKey> day = AnalyticsDayKeyOf(textfold::TrimSpace(key), "dayKeys");
    if (day) {
      days.push_back(*day);
    } else {
      // Reports the key untrimmed, so the caller can find it among the entries it sent.
      view.failed.push_back(FailedDay{key, response::Describe(day.error())});
    }
  }
  // When no key could be parsed, the filler is not called at all and the answer lists just the
  // failures.
  if (!days.empty()) {
    an::FillResult filled = d.rollups->Fill(r.context, b->tenant, days);
    // The error belongs to the call as a whole, so the same problem is recorded for each parsed
    // day. Rollups that the result still carries are listed as filled by the loop after this
    // block.
    if (filled.err) {
      const response::Problem problem = response::Describe(AnalyticsFault(filled.err));
      for (const DayKey& day : days) view.failed.push_back(FailedDay{day.String(), problem});
    }
    for (an::DayRollup& rollup : filled.rollups) view.filled.push_back(DayView{rollup});
  }
  response::JSON(w, 200, view);
}

// Shared by the submit answer and the status lookup, so a job looks the same in both.
AnalyticsFillJobView FillJobViewOf(const domain::analytics::FillJobSnapshot& s) {
  AnalyticsFillJobView v{std::string(an::String(s.state)), s.total, s.completed, s.revision,
                         std::nullopt};
  // The error stays unset unless the snapshot has one, and it is mapped as in the routes, so a
  // failed job shows the same codes.
  if (s.err) v.error = response::Describe(AnalyticsFault(s.err));
  return v;
}

// Gives nullopt both when no job runner is wired and when the tenant has no job; a caller cannot
// tell the two apart. It does not admit the tenant, so that is left to the caller.
std::optional<AnalyticsFillJobView> FillJobStatusOf(const AnalyticsDeps& d,
                                                    const tenant::ID& tenant) {
  if (!d.fill_jobs) return std::nullopt;
  const auto [snapshot, found] = d.fill_jobs->Snapshot(tenant);
  if (!found) return std::nullopt;
  return FillJobViewOf(snapshot);
}

// All or nothing, unlike ServeFillRange: the first key that is malformed or in the future refuses
// the request, and no job is submitted for the others.
void ServeFillJob(const AnalyticsDeps& d, httpx::ResponseWriter& w, httpx::Request& r,
                  const tenant::ID& tenant) {
  const std::optional<AnalyticsCall> b = AdmittedAnalytics(d, w, tenant);
  if (!b) return;
  if (!d.rollups) {
    response::Error(w, chain::Unavailable());
    return;
  }
  if (!d.rollups->Supports()) {
    response::Error(w, apperr::New("analytics.source_unsupported"));
    return;
  }
  if (!d.fill_jobs) {
    response::Error(w, chain::Unavailable());
    return;
  }
  const std::optional<std::vector<std::string>> keys = DayKeysOf(w, r, false);
  if (!keys) return;
  // Taken from the admission's clock reading in the configured zone, so the limit on future days
  // stays the same for the whole list.
  const DayKey today = an::DayOf(b->now, b->location);
  std::vector<DayKey> days;
  for (const std::string& key : *keys) {
    const errs::Result<DayKey> day = AnalyticsDayKeyOf(textfold::TrimSpace(key), "dayKeys");
    if (!day) {
      response::Error(w, day.error());
      return;
    }
    // Today itself is allowed. If today is 5 May, a key for 5 May passes and one for 6 May refuses
    // the request.
    if (day->After(today)) {
      response::Error(w, paging::InvalidParameter("dayKeys"));
      return;
    }
    days.push_back(*day);
  }
  // Submitted in the order sent; repeated days are not removed here, and an empty list is passed
  // on as well.
  const errs::Result<an::FillJobSnapshot> job = d.fill_jobs->Submit(b->tenant, days);
  if (!job) return AnswerAnalytics(w, job.error());
  // Answers 202 because the filling goes on in the background; FillJobStatusOf reads its progress
  // afterwards.
  response::JSON(w, 202, FillJobViewOf(*job));
}

namespace {

// ServeInsights fills this by position, so a change in the order of the fields must be made there
// too.
struct InsightsView {
  bool supported = false;
  std::string range;
  std::vector<std::string> days, missing;
  an::ChannelInsights insights;
};

// The position is the weekday number, with Sunday at 0.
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
    // Brings any number into 0 to 6 before it is used as an index. C++ keeps the sign in a
    // remainder, so -1 % 7 is -1; adding 7 gives 6, saturday. A 7 becomes 0, sunday, and a 3 stays
    // wednesday.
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

// Uses the month when no range is named, and reads only the period itself, not the one before it.
// Days without a rollup do not fail the request: the insights are built from what is stored, and
// missing names the rest.
void ServeInsights(const AnalyticsDeps& d, httpx::ResponseWriter& w, const httpx::Request& r,
                   const tenant::ID& tenant) {
  const std::optional<AnalyticsCall> b = AdmittedAnalytics(d, w, tenant);
  if (!b) return;
  if (!d.rollups) {
    response::Error(w, chain::Unavailable());
    return;
  }
  const AnalyticsPeriod period = AnalyticsPeriodOf(r, an::Range::kMonth);
  const an::ResolvedRange days =
      an::ResolveDailyPerformanceRange(period.range, period.from, period.to, b->now, b->location);
  errs::Result<Collected> collected = Collect(d, r.context, b->tenant, days.days);
  if (!collected) return AnswerAnalytics(w, collected.error());
  InsightsView view{d.rollups->Supports(), std::string(an::String(period.range)),
                    DayTexts(days.days), DayTexts(collected->missing),
                    an::BuildChannelInsights(collected->found)};
  response::JSON(w, 200, view);
}

}  // namespace kalvento::httpapi::analytics
