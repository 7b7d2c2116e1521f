// The analytics family over TLS: day rollups in PostgreSQL behind the real
// filler and fill jobs, the staff-analytics password in the settings
// repository with argon2id hashes and the real password throttle, and the
// shop's order range and the data refresh stood in at the edge.

#include "internal/httpapi/analytics/analytics_routes.h"

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "date/tz.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/domain/analytics/days.h"
#include "internal/domain/analytics/rollup.h"
#include "internal/httpapi/routes_test_support.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/sync/sync.h"
#include "internal/repository/analytics/rollups.h"
#include "internal/repository/analytics/staff_report_source.h"
#include "internal/repository/weighing/repository.h"

namespace kalvento::httpapi::analytics {
namespace {

namespace an = domain::analytics;
using fixtures::CodeIn;
using ::testing::HasSubstr;
using ::testing::Not;

// A fill job's task asks at the same time as the requests do.
class ShopRange final : public an::OrderRangeSource {
 public:
  // Records each window and returns the same orders whatever the window is. A test that wants to
  // know how a period was cut must therefore look at LastAsked, not at the orders in the answer.
  errs::Result<std::vector<an::Order>> OrdersInRange(const ctx::Context&, const tenant::ID&,
                                                     clock::Instant from,
                                                     clock::Instant to) override {
    sync::MutexLock lock(mu_);
    asked_.emplace_back(from, to);
    // Copied out while the lock is held, so a later SetOrders cannot change a list that a fill or
    // a report is still reading.
    return orders_;
  }
  void SetOrders(std::vector<an::Order> orders) {
    sync::MutexLock lock(mu_);
    orders_ = std::move(orders);
  }
  std::pair<clock::Instant, clock::Instant> LastAsked() {
    sync::MutexLock lock(mu_);
    // back() on an empty vector is undefined, so a range that was never asked gives a pair of
    // default instants instead.
    return asked_.empty() ? std::pair<clock::Instant, clock::Instant>{} : asked_.back();
  }

 private:
  sync::Mutex mu_;
  std::vector<an::Order> orders_ KV_GUARDED_BY(mu_);
  std::vector<std::pair<clock::Instant, clock::Instant>> asked_ KV_GUARDED_BY(mu_);
};

// An empty catalogue: the report needs a catalogue wired to be served at all, but none of these
// tests looks up a purchase price.
class Prices final : public an::PurchaseCatalogSource {
 public:
  errs::Result<an::Catalog> PurchaseCatalog(const ctx::Context&, const tenant::ID&) override {
    return an::Catalog();
  }
};

class FreshParts final : public an::FreshnessSource {
 public:
  errs::Result<std::vector<an::NamedFreshnessInput>> Parts(const ctx::Context&,
                                                           const tenant::ID&) override {
    return inputs;
  }
  // Filled by the test before it sends requests. There is no lock here, unlike in ShopRange, so it
  // must not change while a request is running.
  std::vector<an::NamedFreshnessInput> inputs;
};

class Held final : public an::ReservationProgressSource {
 public:
  errs::Result<std::optional<an::ReservationProgress>> ReservationProgressOf(
      const ctx::Context&, const tenant::ID&) override {
    return progress;
  }
  // No value stands for progress that is not known and reaches the client as a JSON null, which
  // differs from a value whose total alone is missing.
  std::optional<an::ReservationProgress> progress;
};

// A refresh that lasts until its context ends.
class SlowRefresh final : public an::Refresher {
 public:
  errs::Result<void> Refresh(const ctx::Context& c, const tenant::ID&) override {
    // Counted before anything else, so a run that later times out counts as much as a quick one. A
    // request refused by the route leaves the number as it was, and the tests use that to prove
    // the refresh was not reached.
    ++runs;
    // Looked at once on entry: setting quick does not end a run that is already waiting in the
    // loop below.
    if (quick) return {};
    while (!c.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Passes on why the context ended. For a deadline the route turns this into 504
    // internal.timeout.
    return errs::Fail(c.Err());
  }
  std::atomic<int> runs{0};
  bool quick = false;
};

// Gives the status, the code and, where the fault names one, its parameter in a single string,
// such as "400 request.invalid_parameter dayKeys", so one comparison covers all three.
std::string FaultOf(const fixtures::Served& s) { return fixtures::FaultOf(s.status, s.body); }

// The text of a JSON member's value up to the next "," or "}".
std::string Member(const std::string& body, std::string_view name) {
  // The quotes and the colon belong to the mark, so a string value that happens to equal the name
  // is not taken for the key. The first match in the body wins, at whatever depth it stands.
  const std::string mark = "\"" + std::string(name) + "\":";
  const std::size_t at = body.find(mark);
  if (at == std::string::npos) return "<none>";
  const std::size_t from = at + mark.size();
  // Lists are cut at the first "]", brackets included, which suits flat lists such as the day
  // keys. A list that holds other lists would come back short.
  if (body[from] == '[') return body.substr(from, body.find(']', from) - from + 1);
  // Text values keep their quotes: from "range":"heute", this returns "heute" with the quotes,
  // which is why the expected ranges in the period cases carry escaped quotes.
  return body.substr(from, body.find_first_of(",}", from) - from);
}

class ApiAnalyticsTest : public fixtures::RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    // A skip or a fatal failure inside the base SetUp returns from that function only, so it has
    // to be asked for here. Without this the next line could dereference a store that was never
    // opened.
    if (IsSkipped() || HasFatalFailure()) return;
    store_ = std::make_shared<repository::analytics::Rollups>(*st_);
    // Filler and test share store_, so a rollup that Store writes directly is seen by the routes
    // as if a fill had produced it. Today is decided by the fixture's clock, and days are cut in
    // the same zone that the routes use.
    filler_ = std::make_shared<an::Filler>(an::FillerOptions{
        .store = store_,
        .source = range_,
        .now = f_.clock.Func(),
        .loc = Berlin(),
        .today_window = {},
        .timeout = {},
    });
    // Jobs run on a background context of their own, because a fill has to go on after the request
    // that submitted it was answered. The task holds the filler by shared pointer and so keeps it
    // alive for as long as the jobs exist.
    jobs_ = std::make_shared<an::FillJobs>(
        ctx::Background(), std::chrono::seconds(60),
        [filler = filler_](const ctx::Context& c, const tenant::ID& t,
                           const std::vector<an::DayKey>& days) {
          return filler->Fill(c, t, days);
        });
    // A local copy that the lambdas below capture by value; they hold the repository itself and do
    // not reach through the fixture.
    auto settings = settings_repo_;
    journal_ = std::make_shared<repository::weighing::Repository>(*st_);
    // The privacy switch is handed over as a function and read again when asked, so a settings
    // change shows in the next report without building the routes anew.
    staff_ = std::make_unique<repository::analytics::StaffReportSource>(
        [journal = journal_](const ctx::Context& c, const tenant::ID& t, int limit) {
          return journal->List(c, t, limit);
        },
        nullptr,
        [settings](const ctx::Context& c, const tenant::ID& t) {
          return settings->StaffOperatorAnalytics(c, t);
        });
    // The order source, the catalogue and both staff members are raw pointers into this fixture,
    // which must outlive the server. The services left null are on purpose: tests wire them when
    // needed, and some check what their absence answers. The throttle runs on the fixture's clock,
    // so real time passing during a test does not let attempts expire.
    f_.options.analytics = AnalyticsDeps{
        .management_reports_only = false,
        .management_refresh_only = false,
        .range_orders = range_.get(),
        .catalogue = &prices_,
        .rollups = filler_,
        .fill_jobs = jobs_,
        .history_progress = nullptr,
        .freshness = nullptr,
        .health = nullptr,
        .refresh = refresh_,
        .reservations = nullptr,
        .coverage = nullptr,
        .full_refresh = nullptr,
        .refresh_timeout = std::chrono::seconds(360),
        .mode = {},
        .staff_admin = settings_repo_.get(),
        .staff = staff_.get(),
        .staff_privacy =
            [settings](const ctx::Context& c, const tenant::ID& t) {
              return settings->StaffOperatorAnalytics(c, t);
            },
        .password = *kalvento::auth::NewThrottle(
            kalvento::auth::Kind::kPassword, {kalvento::auth::WithThrottleClock(f_.clock.Func())}),
        .now = f_.clock.Func(),
        .location = Berlin(),
    };
    // Comes after the record is complete, since the routes are built from the options. A test that
    // changes the record later calls Rebuild for the change to reach the served routes.
    ServeOverTLS();
    UseSession(authz::Role::kAdmin);
  }
  void TearDown() override {
    // Ends running fills while the store and the database handle under it still exist. jobs_ is
    // null when SetUp returned early.
    if (jobs_) jobs_->Close();
    RoutesTest::TearDown();
  }

  // The entry belongs to the time zone database of the library, so the pointer needs no owner. An
  // unknown zone name would throw.
  static const date::time_zone* Berlin() { return date::locate_zone("Europe/Berlin"); }
  // The live record, not a copy. Requests through Call see a change only after Rebuild, while the
  // console tests pass this record directly and see it at once.
  AnalyticsDeps& Deps() { return f_.options.analytics; }
  void UseSession(authz::Role role) { cookie_ = f_.Token(role, nord_); }

  // Writes a rollup past the filler, so a test can choose figures without making up orders. The
  // day must be a valid key because the parse result is dereferenced unchecked, and a failed save
  // ends only this helper, not the calling test.
  void Store(std::string_view day, an::Totals totals) {
    ASSERT_TRUE(store_->SaveDayRollup(ctx_, nord_, an::DayRollup{*an::ParseDayKey(day), totals}));
  }

  std::shared_ptr<ShopRange> range_ = std::make_shared<ShopRange>();
  std::shared_ptr<SlowRefresh> refresh_ = std::make_shared<SlowRefresh>();
  std::shared_ptr<repository::analytics::Rollups> store_;
  std::shared_ptr<an::Filler> filler_;
  std::shared_ptr<an::FillJobs> jobs_;
  Prices prices_;
  std::shared_ptr<repository::weighing::Repository> journal_;
  std::unique_ptr<repository::analytics::StaffReportSource> staff_;
};

// The clock stands at 10:00 in Berlin on 2 March 2026.
TEST_F(ApiAnalyticsTest, ReportPeriods) {
  // The rows cover the choices in turn: an unknown word is today; swapped custom bounds are put in
  // order; a custom range without bounds is today; a span that is too long keeps its newest 90
  // days; "date" wins over "range" and makes a custom period of one day. For the fourth row, 4
  // October to 1 January is 28 + 30 + 31 + 1 = 90 days.
  struct Case {
    std::string query;
    std::string range, first, last;
    std::size_t count;
  } cases[] = {
      {"range=week", "\"heute\"", "2026-03-02", "2026-03-02", 1},
      {"range=gestern", "\"gestern\"", "2026-03-01", "2026-03-01", 1},
      {"range=custom&from=2025-03-10&to=2025-03-01", "\"custom\"", "2025-03-01", "2025-03-10", 10},
      {"range=custom", "\"custom\"", "2026-03-02", "2026-03-02", 1},
      {"range=custom&from=2024-01-01&to=2025-01-01", "\"custom\"", "2024-10-04", "2025-01-01", 90},
      {"range=monat&date=2025-03-05", "\"custom\"", "2025-03-05", "2025-03-05", 1},
  };
  // The order of the rows matters: the checks after the loop read the last window asked for, which
  // has to be that of the single day, 5 March 2025.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const fixtures::Served s = Call("GET", "/api/v1/analytics?" + c.query);
    ASSERT_EQ(s.status, 200) << s.body;
    EXPECT_EQ(Member(s.body, "range"), c.range);
    const std::string days = Member(s.body, "days");
    EXPECT_TRUE(days.starts_with("[\"" + c.first + "\"")) << days;
    EXPECT_TRUE(days.ends_with("\"" + c.last + "\"]")) << days;
    // Day keys hold no comma, so n days show n - 1 of them. An empty list would also count as one
    // day, but the two checks above would report it.
    EXPECT_EQ(static_cast<std::size_t>(std::count(days.begin(), days.end(), ',')) + 1, c.count);
  }
  // One day is cut in Berlin: 5 March 2025 starts at 23:00 UTC the day before.
  EXPECT_EQ(range_->LastAsked().first, *clock::ParseRFC3339("2025-03-04T23:00:00Z"));
  // Berlin is one hour ahead of UTC in early March, so the window ends at local midnight of 6
  // March and spans exactly 24 hours.
  EXPECT_EQ(range_->LastAsked().second, *clock::ParseRFC3339("2025-03-05T23:00:00Z"));
  // A date in another notation is refused and does not quietly fall back to today.
  EXPECT_EQ(FaultOf(Call("GET", "/api/v1/analytics?date=05.03.2025")),
            "422 validation.malformed date");
}

TEST_F(ApiAnalyticsTest, ReportSamplesTheFiftyNewestOrders) {
  // One below, at and one above the sample limit of 50.
  for (std::size_t n : {49u, 50u, 51u}) {
    SCOPED_TRACE(n);
    std::vector<an::Order> orders;
    for (std::size_t i = 0; i < n; ++i) {
      an::Order o;
      o.number = std::to_string(i);
      // Each order is a minute older than the one before it, which gives "newest" a definite
      // meaning. The oldest of 51 is from 09:10 in Berlin, still within today, the period of a
      // request without a range.
      o.created_at = f_.clock.Func()() - std::chrono::minutes(i);
      o.reservation_status = "new";
      orders.push_back(o);
    }
    range_->SetOrders(std::move(orders));
    const fixtures::Served s = Call("GET", "/api/v1/analytics");
    ASSERT_EQ(s.status, 200) << s.body;
    const std::string used = std::to_string(std::min<std::size_t>(n, 50));
    // The sample is complete only below the limit. With exactly 50 orders it is reported as
    // incomplete, just as with 51, although nothing was left out.
    EXPECT_THAT(s.body, HasSubstr(R"("sample":{"limit":50,"orders":)" + used + R"(,"complete":)" +
                                  (n < 50 ? "true" : "false") + "}"));
    // The figures are counted over the sample, not over what the shop returned: 51 orders still
    // show as 50.
    EXPECT_THAT(s.body, HasSubstr(R"("byStatus":[{"status":"new","orders":)" + used + "}]"));
  }
  // A missing order source answers 409 with a code of its own, not the internal.unavailable that a
  // missing catalogue or clock gives, so a client can tell a shop without this feature from a
  // service that is down.
  Deps().range_orders = nullptr;
  Rebuild();
  EXPECT_EQ(FaultOf(Call("GET", "/api/v1/analytics")), "409 analytics.source_unsupported");
}

TEST_F(ApiAnalyticsTest, DailyPerformanceComparesWithThePeriodBefore) {
  // With nothing stored, both the day and its comparison day are listed as missing. The period
  // before has the same length, here the single day 28 February, as 2026 is no leap year.
  const fixtures::Served empty = Call("GET", "/api/v1/analytics/daily-performance?range=gestern");
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_TRUE(empty.body.starts_with(
      R"({"supported":true,"range":"gestern","today":"2026-03-02","days":["2026-03-01"],)"
      R"("prevDays":["2026-02-28"],"missing":["2026-03-01"],"missingPrev":["2026-02-28"],)"
      R"("complete":false,"series":[],)"))
      << empty.body;
  // Nothing against nothing is a change of 0, not an undefined one.
  EXPECT_THAT(empty.body, HasSubstr(R"("change":{"orders":0,"grams":0,"revenue":0,)"));

  // Only revenue is set before, while now has revenue and orders. That yields each kind of change
  // at once: a real percentage, one without a base and one of zero against zero.
  an::Totals before;
  before.revenue = 200;
  an::Totals now;
  now.revenue = 150;
  now.orders = 3;
  Store("2026-02-28", before);
  Store("2026-03-01", now);
  const fixtures::Served s = Call("GET", "/api/v1/analytics/daily-performance?range=gestern");
  // Complete needs the days of both periods stored. The rollups written above are enough, with no
  // fill requested.
  EXPECT_THAT(s.body, HasSubstr(R"("complete":true,"series":[{"day":"2026-03-01","orders":3,)"));
  // Revenue goes from 200 to 150, which is (150 - 200) / 200 = -25 percent. Orders go from 0 to 3,
  // which has no percentage and is null. Grams stay at 0 and show 0.
  EXPECT_THAT(s.body, HasSubstr(R"("change":{"orders":null,"grams":0,"revenue":-25,)"));
}

// A past day without orders, once filled, and a period that has not begun
// both answer complete with no figures, not as days still to load.
TEST_F(ApiAnalyticsTest, EmptyPastDaysAndFutureDaysAnswerNoFigures) {
  const std::string past =
      "/api/v1/analytics/daily-performance?range=custom&from=2026-01-10&to=2026-01-10";
  // The day before is filled as well, because the answer compares with it; otherwise missingPrev
  // would name 9 January and the period would not be complete.
  for (const std::string_view day : {"2026-01-09", "2026-01-10"}) {
    const fixtures::Served filled = Call("POST", "/api/v1/analytics/daily-performance/fill",
                                         R"({"dayKey":")" + std::string(day) + R"("})");
    ASSERT_EQ(filled.status, 200) << filled.body;
  }
  const fixtures::Served empty = Call("GET", past);
  ASSERT_EQ(empty.status, 200) << empty.body;
  // The shop returned no orders, yet the fill stored a rollup of zeros. That stored row is what
  // sets an empty day apart from one that was never loaded.
  EXPECT_THAT(empty.body, HasSubstr(R"("missing":[],"missingPrev":[],"complete":true,)"
                                    R"("series":[{"day":"2026-01-10","orders":0,)"));

  // Seven days, all after the clock's 2 March. The period before is therefore 24 February to 2
  // March, with none of its days filled.
  const fixtures::Served future =
      Call("GET", "/api/v1/analytics/daily-performance?range=custom&from=2026-03-03&to=2026-03-09");
  ASSERT_EQ(future.status, 200) << future.body;
  // Days that have not begun cannot be loaded, so they are not missing. Listing them would make a
  // client ask again and again for fills that cannot succeed.
  EXPECT_THAT(future.body, HasSubstr(R"("missing":[],"missingPrev":["2026-02-24","2026-02-25",)"));
  EXPECT_THAT(future.body, HasSubstr(R"("aggregate":{"orders":0,)"));
  // Today is in the period before: only it and the days before are missing.
  EXPECT_THAT(future.body, HasSubstr(R"("2026-03-01","2026-03-02"],"complete":false,)"));
  // Asks the store itself, as the answer alone could not show whether reading the period had
  // written a row.
  EXPECT_EQ(store_->DayRollupOf(ctx_, nord_, *an::ParseDayKey("2026-03-03")).value().first, false)
      << "a day that has not begun is never stored";
}

TEST_F(ApiAnalyticsTest, FillsCheckTheirDays) {
  // Keys are checked one by one: the bad one lands in "failed" with its own fault, the others are
  // filled and the answer is still 200. Blanks around a key are trimmed before it is parsed.
  const fixtures::Served range = Call("POST", "/api/v1/analytics/daily-performance/fill-range",
                                      R"({"dayKeys":["2026-02-01","bad"," 2026-02-02 "]})");
  ASSERT_EQ(range.status, 200) << range.body;
  EXPECT_THAT(range.body, HasSubstr(R"("filled":[{"day":"2026-02-01",)"));
  EXPECT_THAT(range.body, HasSubstr(R"({"day":"2026-02-02",)"));
  EXPECT_THAT(
      range.body,
      HasSubstr(
          R"("failed":[{"dayKey":"bad","error":{"code":"validation.malformed","params":{"parameter":"dayKeys"})"));

  std::string many = R"({"dayKeys":[)";
  // The same day 181 times. The limit of 180 applies to the keys as sent, before duplicates are
  // dropped, or this request would pass as a single day.
  for (int i = 0; i < 181; ++i) many += std::string(i ? "," : "") + "\"2026-01-01\"";
  many += "]}";
  const fixtures::Served over =
      Call("POST", "/api/v1/analytics/daily-performance/fill-range", many);
  EXPECT_THAT(over.body, HasSubstr(R"("params":{"count":181,"limit":180,"parameter":"dayKeys"})"));
  const fixtures::Served job_over =
      Call("POST", "/api/v1/analytics/daily-performance/fill-jobs", many);
  // The job route refuses the same list but names only the parameter, without count and limit.
  EXPECT_THAT(job_over.body, HasSubstr(R"("params":{"parameter":"dayKeys"})"));

  // A job refuses a day that has not begun, here the day after the clock's today.
  EXPECT_EQ(FaultOf(Call("POST", "/api/v1/analytics/daily-performance/fill-jobs",
                         R"({"dayKeys":["2026-03-03"]})")),
            "400 request.invalid_parameter dayKeys");
  // Three keys with one repeated make a total of 2. Today itself may be filled.
  const fixtures::Served job = Call("POST", "/api/v1/analytics/daily-performance/fill-jobs",
                                    R"({"dayKeys":["2026-03-02","2026-03-01","2026-03-02"]})");
  // 202, not 200: the fill runs in the task of the jobs and may still be going when the answer
  // arrives.
  EXPECT_EQ(job.status, 202) << job.body;
  EXPECT_THAT(job.body, HasSubstr(R"("total":2,)"));

  // The answer carries the trimmed key, not the text as it was sent.
  const fixtures::Served day =
      Call("POST", "/api/v1/analytics/daily-performance/fill", R"({"dayKey":" 2026-02-03 "})");
  EXPECT_THAT(day.body, HasSubstr(R"({"dayKey":"2026-02-03","rollup":{"day":"2026-02-03",)"));
  // Month and day need their leading zeros. A key that cannot be read is a 422, while an absent
  // one below is a 400 with a code of its own.
  EXPECT_EQ(
      FaultOf(Call("POST", "/api/v1/analytics/daily-performance/fill", R"({"dayKey":"2026-2-3"})")),
      "422 validation.malformed dayKey");
  EXPECT_EQ(FaultOf(Call("POST", "/api/v1/analytics/daily-performance/fill", R"({})")),
            "400 request.missing_parameter dayKey");
}

TEST_F(ApiAnalyticsTest, InsightsDefaultToThirtyDays) {
  // Without a range the insights fall back to the month, where the report falls back to today. The
  // month is 30 days ending today: 28 in February and 2 in March.
  const fixtures::Served month = Call("GET", "/api/v1/analytics/insights");
  ASSERT_EQ(month.status, 200) << month.body;
  EXPECT_TRUE(month.body.starts_with(R"({"supported":true,"range":"monat","days":["2026-02-01",)"))
      << month.body;
  EXPECT_THAT(month.body, HasSubstr(R"("weekdays":[{"weekday":"monday",)"));
  // The fallback is for an absent word only. An unknown word is today here too, so "quartal" gives
  // one day and not thirty.
  const fixtures::Served word = Call("GET", "/api/v1/analytics/insights?range=quartal");
  EXPECT_TRUE(word.body.starts_with(R"({"supported":true,"range":"heute","days":["2026-03-02"],)"))
      << word.body;
}

TEST_F(ApiAnalyticsTest, FreshnessJobsAndRefresh) {
  // The jobs view works without a freshness source. History and job are left out of the body when
  // there are none, and the closing newline is part of the exact text.
  EXPECT_EQ(Call("GET", "/api/v1/data-freshness?view=jobs").body, "{\"refreshing\":false}\n");
  // The full view does need the freshness source, which SetUp leaves unset.
  EXPECT_EQ(FaultOf(Call("GET", "/api/v1/data-freshness")), "503 internal.unavailable");

  auto parts = std::make_shared<FreshParts>();
  // A part whose sync is switched off reports the state "off" and has null for its instants and
  // its age.
  parts->inputs = {{"orders", an::FreshnessInput{.sync_switched_off = true}}};
  auto held = std::make_shared<Held>();
  Deps().freshness = parts;
  Deps().reservations = held;
  Rebuild();
  // The view word is matched as written: "JOBS" in capitals is not the jobs view and gets the full
  // one.
  const fixtures::Served none = Call("GET", "/api/v1/data-freshness?view=JOBS");
  ASSERT_EQ(none.status, 200) << none.body;
  // Pins the difference between null and absent. Reservations and the connection's instants are
  // written as null, while the connection's code, coverage, history and the job disappear when
  // empty.
  EXPECT_EQ(none.body,
            R"({"refreshing":false,"source":"demo","parts":[{"name":"orders","state":"off",)"
            R"("fetchedAt":null,"ageMs":null,"scheduledFetchAt":null}],)"
            R"("connection":{"state":"unknown","failingSince":null,"lastOkAt":null},)"
            R"("reservations":null})"
            "\n");
  // No Rebuild is needed, since the routes share this object and ask it on each request. An
  // unknown total is null, not 0, so it does not read as nothing to hold.
  held->progress = an::ReservationProgress{.held = 3, .total = std::nullopt};
  EXPECT_THAT(Call("GET", "/api/v1/data-freshness").body,
              HasSubstr(R"("reservations":{"held":3,"total":null,)"
                        R"("fetchedAt":"0001-01-01T00:00:00Z","bytes":0})"));

  // The refresh double waits until its context ends, so the route's own limit has to end the
  // request. SetUp's 360 seconds would make the test wait that long.
  Deps().refresh_timeout = std::chrono::milliseconds(50);
  Rebuild();
  const fixtures::Served late = Call("POST", "/api/v1/data-freshness/refresh");
  EXPECT_EQ(FaultOf(late), "504 internal.timeout");
  refresh_->quick = true;
  EXPECT_EQ(Call("POST", "/api/v1/data-freshness/refresh?window=recent").status, 204);
  // A window that is not served here, with no full refresher wired, is refused before any refresh
  // starts; the run count below stays at two.
  EXPECT_EQ(FaultOf(Call("POST", "/api/v1/data-freshness/refresh?window=all")),
            "400 request.invalid_parameter window");
  // The timed-out run and the quick one.
  EXPECT_EQ(refresh_->runs.load(), 2);

  Deps().management_refresh_only = true;
  Rebuild();
  // The same request that was a 400 above is now a 403: whether the route may be used here is
  // decided before its window is looked at.
  EXPECT_EQ(FaultOf(Call("POST", "/api/v1/data-freshness/refresh?window=all")),
            "403 authz.forbidden");
  EXPECT_EQ(refresh_->runs.load(), 2);
}

TEST_F(ApiAnalyticsTest, ReportsOnlyManagementRefusesReportsAndStaff) {
  Deps().management_reports_only = true;
  Rebuild();
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/v1/analytics"},
           {"GET", "/api/v1/analytics/insights"},
           {"POST", "/api/v1/analytics/daily-performance/fill-jobs"},
           {"GET", "/api/v1/analytics/staff/status"},
           {"POST", "/api/v1/analytics/staff"}}) {
    // An empty object would fail the checks of the fill and staff routes. Getting 403 throughout
    // shows that the refusal comes before the body is judged.
    EXPECT_EQ(FaultOf(Call(method, path, "{}")), "403 authz.forbidden") << path;
  }
  // Freshness is not part of the reports, so this switch leaves it open. The refresh has a switch
  // of its own.
  EXPECT_EQ(Call("GET", "/api/v1/data-freshness?view=jobs").status, 200);
}

TEST_F(ApiAnalyticsTest, StaffPasswordGuardsTheReport) {
  const std::string status = "/api/v1/analytics/staff/status";
  const std::string password = "/api/v1/analytics/staff/password";
  const std::string report = "/api/v1/analytics/staff";
  EXPECT_EQ(Call("GET", status).body,
            "{\"configured\":false,\"operatorAnalyticsEnabled\":false}\n");
  // While no password is set the report answers 403 with its own code, not the 401 of a wrong one,
  // so a client can ask for a password to be set up.
  EXPECT_EQ(FaultOf(Call("POST", report, R"({"password":"egal"})")),
            "403 analytics.admin_password_unset");

  // Eleven characters with umlauts: more than eleven bytes, still too short.
  EXPECT_EQ(FaultOf(Call("POST", password, R"({"newPassword":"äöüäöüäöüäö"})")),
            "422 validation.too_short");
  // Twelve characters are enough, and 24 bytes in UTF-8. Together with the refusal above, which
  // was 22 bytes long, this shows that the minimum counts characters.
  const fixtures::Served first = Call("POST", password, R"({"newPassword":"äöüäöüäöüäöü"})");
  EXPECT_EQ(first.body, "{\"created\":true}\n");
  EXPECT_EQ(Call("GET", status).body, "{\"configured\":true,\"operatorAnalyticsEnabled\":false}\n");
  // Once a password exists, leaving out the current one counts as a wrong one.
  EXPECT_EQ(FaultOf(Call("POST", password, R"({"newPassword":"zweites-passwort"})")),
            "401 auth.invalid_credentials");
  const fixtures::Served second = Call(
      "POST", password, R"({"newPassword":"zweites-passwort","currentPassword":"äöüäöüäöüäöü"})");
  // created is false because an existing password was replaced.
  EXPECT_EQ(second.body, "{\"created\":false}\n");

  // A pharmacist may read the report with the password but may not change it, even when she knows
  // the current one.
  UseSession(authz::Role::kPharmacist);
  EXPECT_EQ(
      FaultOf(Call("POST", password,
                   R"({"newPassword":"drittes-passwort","currentPassword":"zweites-passwort"})")),
      "403 authz.tenant_admin_required");
  // Doubles as proof that the refused change left the second password in force.
  const fixtures::Served read = Call("POST", report, R"({"password":"zweites-passwort"})");
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_TRUE(read.body.starts_with(R"({"fillings":0,"flowers":0,"grams":0,)")) << read.body;
}

// Two fillings by the signed-in pharmacist, one of them released: the
// report names her as the operator of both (once the pharmacy counts by
// operator) and as the signer of the one release with its date; the filling
// nobody released is no one's signature.
TEST_F(ApiAnalyticsTest, TheStaffReportNamesWhoFilledAndWhoReleased) {
  namespace wg = domain::weighing;
  // 09:15 in Berlin, so before the fixture's 10:00.
  const clock::Instant filled = clock::ParseRFC3339("2026-03-02T08:15:00Z").value();
  for (const std::string order : {"A-1", "A-2"}) {
    wg::Record r;
    r.order = wg::ParseOrderNumber(order).value();
    r.recorded_at = filled;
    r.op = wg::ParseOperator("Dr. Anna Weber").value();
    r.source = wg::Source::kScale;
    // Two records of 2'000 make the 4 grams expected below, so the mass is given in milligrams.
    r.measured = wg::Mass(2'000);
    r.items.push_back(wg::RecordItem{.batch_number = "LOT-" + order});
    ASSERT_TRUE(journal_->Append(ctx_, nord_, false, r));
    // The second order stays without a release and must not add a signature to anyone.
    if (order != "A-1") continue;
    r.release = wg::Release{.kind = wg::ReleaseKind::kInternalRelease,
                            .algorithm = "HMAC-SHA256",
                            .value = "c2ln",
                            .signed_by = "Dr. Anna Weber",
                            .signed_at = filled + std::chrono::minutes(30)};
    // Appends the same filling once more, now with its release. The journal then holds three
    // records for two orders: the report shows records 3, but fillings 2 and signatures 1.
    ASSERT_TRUE(journal_->Append(ctx_, nord_, true, r));
  }
  ASSERT_EQ(
      Call("POST", "/api/v1/analytics/staff/password", R"({"newPassword":"richtiges-passwort"})")
          .status,
      200);
  // Shared by both answers below, because the signers are named whether or not figures by operator
  // are switched on. The last signature is at 08:45, 30 minutes after the filling.
  const std::string pharmacists =
      R"("signatures":1,"sample":{"limit":2000,"records":3,"complete":true},)"
      R"("pharmacists":[{"name":"Dr. Anna Weber","signatures":1,"lastAt":"2026-03-02T08:45:00Z"}],)";
  fixtures::Served s =
      Call("POST", "/api/v1/analytics/staff", R"({"password":"richtiges-passwort"})");
  ASSERT_EQ(s.status, 200) << s.body;
  // With the switch off the totals still count both fillings; only the list of operators stays
  // empty.
  EXPECT_THAT(s.body, HasSubstr(R"({"fillings":2,"flowers":2,"grams":4,"weighed":2,)" +
                                pharmacists + R"("operators":[],)"));
  EXPECT_THAT(s.body, HasSubstr(R"("operatorsIncluded":false})"));

  // Takes effect in the next request without Rebuild, as the switch is read from the settings for
  // each report.
  ASSERT_TRUE(
      settings_->Patch(ctx_, nord_, R"({"privacy":{"staffOperatorAnalyticsEnabled":true}})"));
  s = Call("POST", "/api/v1/analytics/staff", R"({"password":"richtiges-passwort"})");
  ASSERT_EQ(s.status, 200) << s.body;
  // The operator's last instant is that of the filling, 08:15, while the signer's is that of the
  // release, 08:45.
  EXPECT_THAT(s.body, HasSubstr(pharmacists + R"("operators":[{"name":"Dr. Anna Weber",)"
                                              R"("fillings":2,"flowers":2,"grams":4,"weighed":2,)"
                                              R"("lastAt":"2026-03-02T08:15:00Z"}],)"));
  EXPECT_THAT(s.body, HasSubstr(R"("operatorsIncluded":true})"));
}

TEST_F(ApiAnalyticsTest, WrongReportPasswordsEndInTheThrottle) {
  ASSERT_EQ(
      Call("POST", "/api/v1/analytics/staff/password", R"({"newPassword":"richtiges-passwort"})")
          .status,
      200);
  fixtures::Served s;
  // Leaves s holding the first throttled answer. Should the throttle not step in within six tries,
  // the loop ends with a 401 in s and the check below fails instead of looping on.
  for (int i = 0; i < 6; ++i) {
    s = Call("POST", "/api/v1/analytics/staff", R"({"password":"falsch"})");
    if (s.status == 429) break;
    EXPECT_EQ(FaultOf(s), "401 auth.invalid_credentials");
  }
  EXPECT_EQ(FaultOf(s), "429 auth.rate_limited");
  EXPECT_FALSE(s.header.Get("Retry-After").empty());
  // The right password is refused as well, since the throttle is asked before the password is
  // verified.
  EXPECT_EQ(Call("POST", "/api/v1/analytics/staff", R"({"password":"richtiges-passwort"})").status,
            429);
}

TEST_F(ApiAnalyticsTest, PlatformAdministratorReachesNoAnalytics) {
  // This session belongs to no pharmacy, so there is no tenant whose figures it could be shown.
  cookie_ = f_.PlatformToken();
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/v1/analytics"},
           {"GET", "/api/v1/analytics/daily-performance"},
           {"POST", "/api/v1/analytics/daily-performance/fill"},
           {"POST", "/api/v1/analytics/daily-performance/fill-range"},
           {"POST", "/api/v1/analytics/daily-performance/fill-jobs"},
           {"GET", "/api/v1/analytics/insights"},
           {"GET", "/api/v1/data-freshness"},
           {"POST", "/api/v1/data-freshness/refresh"},
           {"GET", "/api/v1/analytics/staff/status"},
           {"POST", "/api/v1/analytics/staff/password"},
           {"POST", "/api/v1/analytics/staff"}}) {
    EXPECT_EQ(FaultOf(Call(method, path, R"({"dayKeys":["2026-03-01"]})")),
              "403 authz.platform_admin_has_no_tenant_data")
        << path;
  }
  // Refused requests must have no effect either: no refresh was started on the way to the 403.
  EXPECT_EQ(refresh_->runs.load(), 0);
}

// Fills that wait at a gate, so a job stays running while more days come.
class GatedFill {
 public:
  an::FillResult operator()(const ctx::Context& c, const tenant::ID&,
                            const std::vector<an::DayKey>& days) {
    // Written by the job's task without a lock, so the test reads it only after it has closed the
    // jobs.
    calls.push_back(days);
    // A promise can be fulfilled once; a second set_value would throw. Later fills therefore skip
    // it.
    if (calls.size() == 1) entered.set_value();
    // Waits in short steps, not endlessly, so that closing the jobs or their time limit can still
    // end a fill whose gate was never opened. Once open, the gate stays open for later calls.
    while (open.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      if (c.Done()) return an::FillResult{{}, c.Err()};
    }
    an::FillResult out;
    // One rollup of zeros for each day, so that the job counts every day as completed.
    for (const an::DayKey& day : days) out.rollups.push_back(an::DayRollup{day, {}});
    return out;
  }
  std::vector<std::vector<an::DayKey>> calls;
  std::promise<void> entered;
  std::promise<void> release;
  // Initialised from release, so it has to be declared after it: members are built in the order
  // they are declared.
  std::shared_future<void> open = release.get_future().share();
};

TEST_F(ApiAnalyticsTest, SubmitIntoARunningFillJobAddsOnlyUnseenDays) {
  auto gate = std::make_shared<GatedFill>();
  // Taken before the job exists; a promise hands out its future only once.
  std::future<void> entered = gate->entered.get_future();
  auto jobs = std::make_shared<an::FillJobs>(
      ctx::Background(), std::chrono::seconds(60),
      [gate](const ctx::Context& c, const tenant::ID& t, const std::vector<an::DayKey>& days) {
        // The gate holds promises and cannot be copied, which std::function requires of its
        // target. The lambda copies a shared pointer to it instead, and the test keeps access to
        // the same object.
        return (*gate)(c, t, days);
      });
  Deps().fill_jobs = jobs;
  Rebuild();
  const std::string path = "/api/v1/analytics/daily-performance/fill-jobs";
  const fixtures::Served first = Call("POST", path, R"({"dayKeys":["2026-02-01","2026-02-02"]})");
  EXPECT_EQ(first.status, 202) << first.body;
  EXPECT_THAT(first.body, HasSubstr(R"({"state":"running","total":2,"completed":0,)"));
  // The job is inside its first fill when the second submission comes.
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // One day is already in the running job and one is new, so the total grows from 2 to 3, not to
  // 4. Nothing is completed yet, as the gate is still shut.
  const fixtures::Served more = Call("POST", path, R"({"dayKeys":["2026-02-02","2026-02-03"]})");
  EXPECT_EQ(more.status, 202) << more.body;
  EXPECT_THAT(more.body, HasSubstr(R"({"state":"running","total":3,"completed":0,)"));
  gate->release.set_value();

  std::string polled;
  // The closing quote and the comma pick out the state "completed"; the counter is written
  // "completed": with a colon and does not match. At most 400 polls of 10 ms each keep a stuck job
  // from hanging the test.
  for (int i = 0; i < 400 && polled.find("\"completed\",") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    polled = Call("GET", "/api/v1/data-freshness?view=jobs").body;
  }
  EXPECT_THAT(polled, HasSubstr(R"("analyticsJob":{"state":"completed","total":3,"completed":3,)"));
  // This object is not the fixture's jobs_, so TearDown would not close it. It is closed before
  // gate->calls is read, as that list has no lock.
  jobs->Close();
  ASSERT_EQ(gate->calls.size(), 2u);
  // The day submitted later gets a fill of its own, and the repeated day is not fetched a second
  // time.
  EXPECT_EQ(gate->calls[1], std::vector<an::DayKey>{*an::ParseDayKey("2026-02-03")});
}

// ---- the console's entry points -------------------------------------------

std::string CodeOf(const errs::Error& err) {
  if (!err) return "ok";
  // Errors without a registered code give their message, which is how an ended context shows up as
  // "context canceled" in the tests below.
  const std::optional<apperr::Error> fault = apperr::From(err);
  return fault ? std::string(fault->code().String()) : err.Message();
}

// Lets the entry points be compared alike whatever they return; the value itself is ignored.
template <class T>
std::string CodeOf(const errs::Result<T>& r) {
  return r ? "ok" : CodeOf(r.error());
}

class ApiAnalyticsConsoleTest : public ApiAnalyticsTest {
 protected:
  // The code of each entry point for the pharmacy with the record as it
  // stands; the serving steps answer on a recorder.
  std::vector<std::pair<std::string, std::string>> Codes(const tenant::ID& t) {
    const AnalyticsDeps& d = Deps();
    // A generic lambda, because the serving steps differ in type: report and insights take the
    // request as const, the fills do not. Each call gets a fresh recorder and request.
    auto served = [&](auto serve, std::string method, std::string body) {
      httpx::ResponseRecorder rec;
      httpx::Request r = fixtures::MakeRequest(std::move(method), "/console", {}, std::move(body));
      r.header.Set("Content-Type", "application/json");
      serve(d, rec, r, t);
      // Judged by the code in the body alone; an answer without one counts as "ok" whatever its
      // status.
      return fixtures::CodeIn(rec.body()).empty() ? "ok" : fixtures::CodeIn(rec.body());
    };
    const std::string days = R"({"dayKeys":["2026-03-01"]})";
    // Each call to Codes really runs the steps, so for a pharmacy the days are filled and a job is
    // submitted. Changer, reader and read use one client key, but together hold at most three
    // attempts, under the limit of five.
    return {
        {"report", served(ServeReport, "GET", "")},
        {"fill", served(ServeFillDay, "POST", R"({"dayKey":"2026-03-01"})")},
        {"fill-range", served(ServeFillRange, "POST", days)},
        {"fill-job", served(ServeFillJob, "POST", days)},
        {"insights", served(ServeInsights, "GET", "")},
        {"performance", CodeOf(DailyPerformanceSnapshot(d, ctx_, t, an::Range::kToday, "", ""))},
        {"monitoring", CodeOf(MonitoringSnapshot(d, ctx_, t))},
        {"jobs", CodeOf(MonitoringJobs(d, ctx_, t))},
        {"staff-status", CodeOf(StaffStatusSnapshot(d, ctx_, t))},
        {"changer", CodeOf(NewStaffPasswordChanger(d, ctx_, t, "203.0.113.9"))},
        {"reader", CodeOf(NewStaffReportReader(d, ctx_, t, "203.0.113.9"))},
        {"read", CodeOf(ReadStaffReport(d, ctx_, t, "egal", "203.0.113.9"))},
    };
  }
  const std::string kClient = "203.0.113.9";
};

TEST_F(ApiAnalyticsConsoleTest, EveryEntryPointRefusesWhatIsNotAPharmacy) {
  // SetUp leaves freshness unset, and monitoring would then answer internal.unavailable for the
  // real pharmacy further down.
  Deps().freshness = std::make_shared<FreshParts>();
  // Two kinds of owner that are no pharmacy: an id that was never set and the platform scope,
  // which is a real id but has no figures.
  for (const tenant::ID& t : {tenant::ID(), tenant::Platform()}) {
    SCOPED_TRACE(t.String());
    for (const auto& [entry, code] : Codes(t)) EXPECT_EQ(code, "authz.forbidden") << entry;
  }
  // The same record serves a pharmacy; the staff report has no password yet.
  const std::map<std::string, std::string> nord = [&] {
    auto v = Codes(nord_);
    return std::map<std::string, std::string>(v.begin(), v.end());
  }();
  for (const auto& [entry, code] : nord) {
    // Building a reader succeeds without a stored password. Only its use finds that none is set,
    // which is why "reader" is ok and "read" is not.
    EXPECT_EQ(code, entry == "read" ? "analytics.admin_password_unset" : "ok") << entry;
  }
}

TEST_F(ApiAnalyticsConsoleTest, UnsetServicesAreUnavailable) {
  // Each row removes one service and lists the entry points that fail without it. The others are
  // checked too, so a step that starts to depend on another service shows up here. The order
  // source is not among the rows, as its absence has a code of its own.
  struct Case {
    std::string name;
    std::function<void(AnalyticsDeps&)> unset;
    std::vector<std::string> entries;  // the entry points that need it
  } cases[] = {
      {"clock",
       [](AnalyticsDeps& d) { d.now = nullptr; },
       {"report", "fill", "fill-range", "fill-job", "insights", "performance", "monitoring"}},
      {"zone",
       [](AnalyticsDeps& d) { d.location = nullptr; },
       {"report", "fill", "fill-range", "fill-job", "insights", "performance"}},
      {"rollups",
       [](AnalyticsDeps& d) { d.rollups = nullptr; },
       {"fill", "fill-range", "fill-job", "insights", "performance"}},
      {"catalogue", [](AnalyticsDeps& d) { d.catalogue = nullptr; }, {"report"}},
      {"fill jobs", [](AnalyticsDeps& d) { d.fill_jobs = nullptr; }, {"fill-job"}},
      {"freshness", [](AnalyticsDeps& d) { d.freshness = nullptr; }, {"monitoring"}},
      {"staff passwords",
       [](AnalyticsDeps& d) { d.staff_admin = nullptr; },
       {"staff-status", "changer", "reader", "read"}},
      {"staff report", [](AnalyticsDeps& d) { d.staff = nullptr; }, {"reader", "read"}},
      {"throttle", [](AnalyticsDeps& d) { d.password.reset(); }, {"changer", "reader", "read"}},
  };
  const AnalyticsDeps wired = Deps();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restored for each row, so that exactly one service is missing at a time.
    Deps() = wired;
    Deps().freshness = std::make_shared<FreshParts>();
    c.unset(Deps());
    for (const auto& [entry, code] : Codes(nord_)) {
      const bool needs = std::find(c.entries.begin(), c.entries.end(), entry) != c.entries.end();
      if (needs) {
        EXPECT_EQ(code, "internal.unavailable") << entry;
      } else {
        // Not compared with "ok", since "read" answers analytics.admin_password_unset when
        // everything it needs is wired.
        EXPECT_NE(code, "internal.unavailable") << entry;
      }
    }
  }
  Deps() = wired;
  // An empty client key is refused even with all services wired: without a name for the caller the
  // throttle could not count the attempts.
  EXPECT_EQ(CodeOf(NewStaffReportReader(Deps(), ctx_, nord_, "")), "internal.unavailable");
  EXPECT_EQ(CodeOf(NewStaffPasswordChanger(Deps(), ctx_, nord_, "")), "internal.unavailable");
}

TEST_F(ApiAnalyticsConsoleTest, ChangersAndReadersServeOnce) {
  auto changer = NewStaffPasswordChanger(Deps(), ctx_, nord_, kClient);
  ASSERT_TRUE(changer) << changer.error().Message();
  // The empty current password is accepted here only because none is set yet.
  const errs::Result<bool> created = (*changer)->Change(ctx_, "", "konsolen-passwort");
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_TRUE(*created);
  // The first use succeeded, and still the object is used up. A further change needs a new
  // changer, and with it a new place in the throttle.
  EXPECT_EQ(CodeOf((*changer)->Change(ctx_, "", "noch-ein-passwort")), "internal.unavailable");
  (*changer)->Release();

  auto second = NewStaffPasswordChanger(Deps(), ctx_, nord_, kClient);
  ASSERT_TRUE(second);
  // The current password is right and the new one has only four characters, so the change fails on
  // the new one.
  EXPECT_EQ(CodeOf((*second)->Change(ctx_, "konsolen-passwort", "kurz")), "validation.too_short");
  // The failed change kept the password.
  const errs::Result<StaffReportView> read =
      ReadStaffReport(Deps(), ctx_, nord_, "konsolen-passwort", kClient);
  ASSERT_TRUE(read) << read.error().Message();
  // No weighing was recorded in this test; the zero shows that a report came back, not that
  // figures were left out.
  EXPECT_EQ(read->report.fillings, 0);

  auto reader = NewStaffReportReader(Deps(), ctx_, nord_, kClient);
  ASSERT_TRUE(reader);
  (*reader)->Release();
  // Releasing uses the attempt up even though no password was tried.
  EXPECT_EQ(CodeOf((*reader)->Read(ctx_, "konsolen-passwort")), "internal.unavailable");
  // A default-made object has no record and no reservation, so it must refuse before touching
  // either.
  EXPECT_EQ(CodeOf(StaffReportReader().Read(ctx_, "konsolen-passwort")), "internal.unavailable");
  EXPECT_EQ(CodeOf(StaffPasswordChanger().Change(ctx_, "", "konsolen-passwort")),
            "internal.unavailable");

  // An ended context refuses before the throttle and uses the object up.
  auto [ended, cancel] = ctx::WithCancel(ctx_);
  cancel();
  // Answers the context's own error, which has no registered code.
  EXPECT_EQ(CodeOf(NewStaffReportReader(Deps(), ended, nord_, kClient)), "context canceled");
  auto late = NewStaffReportReader(Deps(), ctx_, nord_, kClient);
  ASSERT_TRUE(late);
  EXPECT_EQ(CodeOf((*late)->Read(ended, "konsolen-passwort")), "context canceled");
  // The read with the ended context tried no password but was the one use, so a live context no
  // longer helps.
  EXPECT_EQ(CodeOf((*late)->Read(ctx_, "konsolen-passwort")), "internal.unavailable");
}

TEST_F(ApiAnalyticsConsoleTest, AttemptsHoldTheirPlaceInTheThrottleUntilReleased) {
  // Sets the password that the readers need. The changer is a temporary and is gone at the end of
  // the statement, and its success takes none of the five places filled next.
  ASSERT_TRUE(*NewStaffPasswordChanger(Deps(), ctx_, nord_, kClient)
                   .value()
                   ->Change(ctx_, "", "konsolen-passwort"));
  // Attempts in flight count against the limit of five.
  std::vector<std::unique_ptr<StaffReportReader>> held;
  for (int i = 0; i < 5; ++i) {
    auto reader = NewStaffReportReader(Deps(), ctx_, nord_, kClient);
    ASSERT_TRUE(reader) << i << reader.error().Message();
    held.push_back(std::move(*reader));
  }
  // The sixth is refused when it is built, before any password is given.
  EXPECT_EQ(CodeOf(NewStaffReportReader(Deps(), ctx_, nord_, kClient)), "auth.rate_limited");
  // Places are counted per client key: another caller at the same pharmacy is not held up.
  EXPECT_EQ(CodeOf(NewStaffReportReader(Deps(), ctx_, nord_, "198.51.100.4")), "ok");
  held[0]->Release();
  held[1].reset();  // destruction releases as well
  // Released attempts count as nothing.
  EXPECT_EQ(CodeOf(NewStaffReportReader(Deps(), ctx_, nord_, kClient)), "ok");
  // Frees the three readers still held. If they stayed, they and two wrong passwords would make
  // five, and the third try below would already be throttled.
  held.clear();

  // Wrong passwords count as failures even though the reader is released.
  for (int i = 0; i < 5; ++i) {
    // Each call builds, uses and releases its own reader. The failed use settles the attempt as
    // lost, and the release afterwards does not take that back.
    EXPECT_EQ(CodeOf(ReadStaffReport(Deps(), ctx_, nord_, "falsch", kClient)),
              "auth.invalid_credentials");
  }
  // After five failures even the right password is turned away, as the reservation fails before it
  // could be verified.
  EXPECT_EQ(CodeOf(ReadStaffReport(Deps(), ctx_, nord_, "konsolen-passwort", kClient)),
            "auth.rate_limited");
}

}  // namespace
}  // namespace kalvento::httpapi::analytics
