// The console's pages for the bound pharmacy: sync and freshness, reports,
// catalogue and order locks, pharmacy, logo and partner, shared settings,
// rooms and presets, specimens and staff. The pharmacy and shared settings
// sources are the real ones over the test's store; the others stand in for
// the runtime's adapters.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/domain/printing/error.h"
#include "internal/httpapi/console/console_test_support.h"
#include "internal/httpapi/httpapi.h"
#include "internal/services/server/servermanagement/pharmacy.h"
#include "internal/services/server/servermanagement/shared_settings.h"

namespace kalvento::httpapi::console {
namespace {

using testing::CodeOf;

class ConsolePagesTest : public testing::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    // A fatal assertion or a skip in GoogleTest leaves just the function it stands in, so the base
    // SetUp() returns here as if it had succeeded. Without this check the demonstration would be
    // set up on a half-built fixture and hide the first failure. The derived fixtures repeat the
    // check for the same reason.
    if (IsSkipped() || HasFatalFailure()) return;
    CompleteDemo();
    SignIn();
  }
  // Whether the session is still alive after the idle window passed since
  // the request made `minutes` ago.
  bool AliveAfterIdle(std::string method, std::string_view path) {
    // The fresh session makes the sum exact: at the last call 20 minutes have passed since sign-in
    // but 10 since the request under test. The answer is true if that request renewed the session
    // and false if it did not, which holds as long as the idle window lies between those two
    // spans.
    SignIn();
    f_.clock.Advance(std::chrono::minutes(10));
    // The reply is dropped on purpose of the measurement: a page that answers with a fault is
    // judged by its effect on the session alone. The caller is left with a clock 20 minutes on
    // and, after a false, without a live session, so further page calls need a new SignIn().
    Call(std::move(method), path);
    f_.clock.Advance(std::chrono::minutes(10));
    // The probe tells by its status whether the session was still accepted; it runs last, so it
    // can't influence the result.
    return Call("GET", "/api/v1/server-management/session-policy").status == 200;
  }
};

// ---- sync ------------------------------------------------------------------

class FakeSync final : public ServerSync, public ServerDataRefresh {
 public:
  errs::Result<ServerSyncStatus> Status(const ctx::Context&) override { return status; }
  errs::Result<analytics::AnalyticsFreshnessView> Freshness(const ctx::Context&) override {
    // An empty error counts as no failure, so assigning {} to the field switches the page back to
    // its normal answer.
    if (freshness_failure) return errs::Fail(freshness_failure);
    analytics::AnalyticsFreshnessView view;
    view.refreshing = true;
    return view;
  }
  errs::Result<analytics::AnalyticsJobsView> Jobs(const ctx::Context&) override {
    analytics::AnalyticsJobsView view;
    view.refreshing = true;
    return view;
  }
  errs::Result<void> Refresh(const ctx::Context&) override {
    ++refreshes;
    return {};
  }
  ServerSyncStatus status;
  errs::Error freshness_failure;
  int refreshes = 0;
};

class StatusOnlySync final : public ServerSync {
 public:
  errs::Result<ServerSyncStatus> Status(const ctx::Context&) override { return {}; }
};

// The test goes from the plain answers through refused queries and session renewal to a console
// without a refresh. The order matters for the counter: the refreshes are counted before
// AliveAfterIdle() triggers a further one.
TEST_F(ConsolePagesTest, SyncAndFreshness) {
  auto sync = std::make_shared<FakeSync>();
  sources_.sync = sync;
  // This pointer is borrowed and keeps nothing alive. The local shared pointer owns the object
  // until the test ends, even after sources_.sync is given another one below.
  sources_.data_refresh = sync.get();
  Rebuild();
  SignIn();
  // Before a binding: no snapshot and no further sources.
  EXPECT_EQ(Call("GET", "/api/v1/server-management/sync").body,
            "{\"bound\":false,\"snapshot\":null}\n");
  sync->freshness_failure = apperr::New("setup.incomplete");
  EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/data-freshness")), "setup.incomplete");
  sync->freshness_failure = {};
  EXPECT_EQ(Call("GET", "/api/v1/server-management/data-freshness?view=jobs").body,
            "{\"refreshing\":true}\n");
  EXPECT_EQ(Call("POST", "/api/v1/server-management/data-freshness/refresh").status, 204);
  EXPECT_EQ(sync->refreshes, 1);
  // A known parameter with another spelling of its value is refused like an unknown parameter:
  // "JOBS" is not taken for "jobs", and a valid view does not excuse the extra x.
  for (const char* refused :
       {"/api/v1/server-management/sync?x=1", "/api/v1/server-management/data-freshness?view=JOBS",
        "/api/v1/server-management/data-freshness?view=jobs&x=1"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(CodeOf(Call("GET", refused)), "request.invalid_parameter");
  }
  EXPECT_EQ(CodeOf(Call("POST", "/api/v1/server-management/data-freshness/refresh?now=1")),
            "request.invalid_parameter");
  // The count is still 1 after the refused POST, so the query is checked before the refresh is
  // started.
  EXPECT_EQ(sync->refreshes, 1);
  // Polled pages never keep a session alive; a refresh does.
  EXPECT_FALSE(AliveAfterIdle("GET", "/api/v1/server-management/sync"));
  EXPECT_FALSE(AliveAfterIdle("GET", "/api/v1/server-management/data-freshness"));
  EXPECT_TRUE(AliveAfterIdle("POST", "/api/v1/server-management/data-freshness/refresh"));

  // A sync without refresh serves only its status; so does one that could
  // refresh but whose refresh nobody named.
  for (const bool offers : {false, true}) {
    SCOPED_TRACE(offers ? "offered, not named" : "not offered");
    // In the second round the object does implement the refresh, yet the pages must answer as in
    // the first. The console therefore has to go by the data_refresh pointer and must not discover
    // the interface by a cast.
    sources_.sync = offers ? std::shared_ptr<ServerSync>(std::make_shared<FakeSync>())
                           : std::make_shared<StatusOnlySync>();
    // The pointer still names the first FakeSync at this point; it has to be cleared along with
    // the replaced sync, or the freshness pages would go on answering from the old object.
    sources_.data_refresh = nullptr;
    Rebuild();
    SignIn();
    EXPECT_EQ(Call("GET", "/api/v1/server-management/sync").status, 200);
    EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/data-freshness")),
              "internal.unavailable");
    EXPECT_EQ(CodeOf(Call("POST", "/api/v1/server-management/data-freshness/refresh")),
              "internal.unavailable");
  }
}

// The function returns an extended status and leaves its argument as it was. The last check shows
// both: the original still encodes without further sources, and an empty list of them is left out
// of the JSON instead of appearing as an empty array.
TEST(ConsolePagesSyncStatusTest, FurtherSourcesAreAddedOnlyWhenThere) {
  ServerSyncStatus status;
  status.bound = true;
  const clock::Instant now = *clock::ParseRFC3339("2026-03-02T09:00:00Z");
  const ServerSyncStatus added =
      WithAdditionalSources(status, {{.name = "accounts", .input = {}}}, now);
  EXPECT_TRUE(added.bound);
  ASSERT_EQ(added.additional_sources.size(), 1u);
  EXPECT_EQ(added.additional_sources[0].name, "accounts");
  EXPECT_EQ(jsonx::Encode(status).value(), "{\"bound\":true,\"snapshot\":null}");
}

// ---- reports ---------------------------------------------------------------

class FakeReports final : public ServerReports {
 public:
  errs::Result<ServerAnalyticsReader> AnalyticsReader(const ctx::Context&) override {
    // The call is counted before the failure is looked at, so readers means attempts, not
    // successes.
    ++readers;
    if (failure) return errs::Fail(failure);
    return NewServerAnalyticsReader(tenant::Demo(), {});
  }
  errs::Result<analytics::AnalyticsPerformanceView> DailyPerformance(const ctx::Context&,
                                                                     domain::analytics::Range range,
                                                                     std::string_view from,
                                                                     std::string_view to) override {
    // The three values are joined with single blanks, which makes a stray blank inside one of them
    // visible in the comparison.
    asked = std::string(domain::analytics::String(range)) + " " + std::string(from) + " " +
            std::string(to);
    if (failure) return errs::Fail(failure);
    return analytics::AnalyticsPerformanceView{};
  }
  errs::Result<analytics::StaffReportView> StaffReport(const ctx::Context&) override {
    if (failure) return errs::Fail(failure);
    return analytics::StaffReportView{};
  }
  errs::Result<analytics::StaffStatusView> StaffStatus(const ctx::Context&) override {
    if (failure) return errs::Fail(failure);
    return analytics::StaffStatusView{.configured = false, .operator_analytics_enabled = true};
  }
  int readers = 0;
  std::string asked;
  errs::Error failure;
};

// Pages differ in the parameters they take: date is fine for the overview but refused for insights
// and daily performance, and range is refused for the staff status. Accepted queries are shown to
// arrive at the source, refused ones to stop before it.
TEST_F(ConsolePagesTest, ReportsTakeOnlyTheirQueryParameters) {
  auto reports = std::make_shared<FakeReports>();
  sources_.reports = reports;
  Rebuild();
  SignIn();
  // The report's own parameters reach the reader, which here has no clock.
  EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/analytics?range=7tage&date=2026-03-01")),
            "internal.unavailable");
  // One reader was asked for, so internal.unavailable came from the reader itself and not from a
  // missing source. The same count after the refused queries below shows that none of them got
  // this far.
  EXPECT_EQ(reports->readers, 1);
  for (const char* refused : {"/api/v1/server-management/analytics/insights?date=2026-03-01",
                              "/api/v1/server-management/analytics/daily-performance?date=x",
                              "/api/v1/server-management/analytics/staff?x=1",
                              "/api/v1/server-management/analytics/staff/status?range=monat"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(CodeOf(Call("GET", refused)), "request.invalid_parameter");
  }
  // The three fill actions take their input from elsewhere than the query, so even range, which
  // the matching GET page accepts, is refused here.
  for (const char* fill : {"fill", "fill-range", "fill-jobs"}) {
    SCOPED_TRACE(fill);
    EXPECT_EQ(
        CodeOf(Call("POST", std::string("/api/v1/server-management/analytics/daily-performance/") +
                                fill + "?range=heute")),
        "request.invalid_parameter");
  }
  EXPECT_EQ(reports->readers, 1);
  EXPECT_EQ(
      Call("GET",
           "/api/v1/server-management/analytics/daily-performance?range=custom&from=%202026-03-01"
           "&to=2026-03-02")
          .status,
      200);
  // The query carried from=%202026-03-01, which decodes to a date with a leading blank. A single
  // blank between "custom" and the date shows that the value was trimmed before it was handed on;
  // untrimmed there would be two.
  EXPECT_EQ(reports->asked, "custom 2026-03-01 2026-03-02");
  EXPECT_EQ(Call("GET", "/api/v1/server-management/analytics/staff/status").body,
            "{\"configured\":false,\"operatorAnalyticsEnabled\":true}\n");

  // Before a binding every page says so.
  reports->failure = apperr::New("setup.incomplete");
  // These pages are called without a query, so nothing but the source's failure can decide the
  // answer, and its code has to come through unchanged.
  for (const char* page :
       {"/api/v1/server-management/analytics", "/api/v1/server-management/analytics/insights",
        "/api/v1/server-management/analytics/daily-performance",
        "/api/v1/server-management/analytics/staff",
        "/api/v1/server-management/analytics/staff/status"}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(CodeOf(Call("GET", page)), "setup.incomplete");
  }
}

// A request without a session is refused but still leaves an event, and that event must not name a
// user.
TEST_F(ConsolePagesTest, WithoutASessionNoReportActivityIsNoted) {
  sources_.reports = std::make_shared<FakeReports>();
  Rebuild();
  // SetUp() has already signed in, so the cookie has to be dropped for the request to arrive
  // without a session.
  cookie_.clear();
  const std::size_t before = f_.activity->events().size();
  EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/analytics/staff")), "auth.required");
  const auto events = f_.activity->events();
  // This has to be a fatal check: without a new event, back() would read one left by the set-up,
  // or an element of an empty list.
  ASSERT_GT(events.size(), before);
  EXPECT_EQ(events.back().user_id, "");
}

// The reader notes each tenant it is asked for, so the test can see which calls were turned away
// before any report was read.
class KeptStaffReport final : public domain::analytics::StaffReportReader {
 public:
  errs::Result<domain::analytics::StaffReport> StaffReportOf(const ctx::Context&,
                                                             const tenant::ID& tenant) override {
    asked.push_back(tenant.String());
    return domain::analytics::StaffReport{};
  }
  std::vector<std::string> asked;
};

// With just the staff reader set, the report is served for the demonstration tenant, forbidden for
// the platform tenant and unavailable when no reader is set. The dependencies hold a plain pointer
// to the reader, so the local shared pointer must outlive the calls.
TEST(ConsolePagesStaffReportTest, NeedsNoAnalyticsPassword) {
  auto staff = std::make_shared<KeptStaffReport>();
  analytics::AnalyticsDeps deps;
  deps.staff = staff.get();
  // No password store, no throttle: the administrator is not asked.
  EXPECT_TRUE(analytics::AdministrativeStaffReport(deps, ctx::Background(), tenant::Demo()));
  EXPECT_EQ(staff->asked, std::vector<std::string>{"demo"});
  EXPECT_TRUE(apperr::HasCode(
      analytics::AdministrativeStaffReport(deps, ctx::Background(), tenant::Platform()).error(),
      "authz.forbidden"));
  EXPECT_TRUE(apperr::HasCode(analytics::AdministrativeStaffReport(
                                  analytics::AnalyticsDeps{}, ctx::Background(), tenant::Demo())
                                  .error(),
                              "internal.unavailable"));
  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  EXPECT_FALSE(analytics::AdministrativeStaffReport(deps, ended, tenant::Demo()));
  // The list still has its one entry from the first call, so neither the platform tenant nor the
  // ended context reached the reader. A check moved behind the read would break this.
  EXPECT_EQ(staff->asked.size(), 1u);
}

// With management_reports_only set, the ordinary API refuses its analytics routes even to a
// request that brings a session token. The status 403 with authz.forbidden sets this apart from a
// request that lacks a session.
TEST(ConsolePagesManagedAnalyticsTest, TheStaffFacingReportsAreTheConsoles) {
  fixtures::Fixture f;
  f.options.core_routes_only = false;
  f.options.analytics.management_reports_only = true;
  auto api = New(f.options);
  ASSERT_TRUE(api) << api.error().Message();
  for (const char* path : {"/api/v1/analytics", "/api/v1/analytics/staff/status"}) {
    SCOPED_TRACE(path);
    // The first star takes the handler out of the result, the second follows the pointer; the
    // fatal check above makes both valid.
    const fixtures::Served s = fixtures::Serve(
        **api, fixtures::MakeRequest("GET", path, {{"Cookie", "kalvento_session=" + f.Token()}}));
    EXPECT_EQ(s.status, 403) << s.body;
    EXPECT_EQ(fixtures::CodeIn(s.body), "authz.forbidden");
  }
}

// ---- catalogue and locks -----------------------------------------------------

class EmptyCatalogue final : public domain::inventory::CatalogueSource {
 public:
  errs::Result<std::shared_ptr<const domain::inventory::Catalog>> Snapshot(
      const ctx::Context&, const tenant::ID&) override {
    return std::shared_ptr<const domain::inventory::Catalog>();
  }
};

class FakeInventory final : public ServerInventory {
 public:
  errs::Result<ServerInventoryReader> ProductsReader(const ctx::Context&) override {
    // The reader is given the address of the member, so this object has to live as long as any
    // reader it hands out; sources_ keeps it alive during the test.
    return NewServerInventoryReader(&catalogue_, std::nullopt, tenant::Demo());
  }

 private:
  EmptyCatalogue catalogue_;
};

// Release() notes the order number as it arrives after the page's own checks. It answers false, so
// the test can tell that the page passes this result on and does not report success by itself.
class FakeLocks final : public ServerOrderLocks {
 public:
  errs::Result<std::vector<domain::stations::Lock>> List(const ctx::Context&) override {
    return std::vector<domain::stations::Lock>{};
  }
  errs::Result<bool> Release(const ctx::Context&, std::string_view order) override {
    released.emplace_back(order);
    return false;
  }
  std::vector<std::string> released;
};

TEST_F(ConsolePagesTest, CatalogueAndLocks) {
  auto locks = std::make_shared<FakeLocks>();
  sources_.inventory = std::make_shared<FakeInventory>();
  sources_.order_locks = locks;
  Rebuild();
  SignIn();
  EXPECT_EQ(Call("GET", "/api/v1/server-management/inventory/products?page=2&size=10").status, 200);
  EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/inventory/products?sort=name")),
            "request.invalid_parameter");
  EXPECT_EQ(Call("GET", "/api/v1/server-management/order-locks").body,
            "{\"locks\":[],\"count\":0}\n");
  // A bare "?x" without a value already counts as a query and is refused.
  EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/order-locks?x")),
            "request.invalid_parameter");
  EXPECT_EQ(CodeOf(Call("POST", "/api/v1/server-management/order-locks/release?x=1",
                        R"({"orderNumber":"A-1"})")),
            "request.invalid_parameter");
  // The two values mark the edges of an order number: one that is blank after trimming, and one of
  // 129 characters, one more than allowed. The fault names the field, so the client can point to
  // it.
  for (const std::string& refused : {std::string("   "), std::string(129, '7')}) {
    const fixtures::Served s = Call("POST", "/api/v1/server-management/order-locks/release",
                                    R"({"orderNumber":")" + refused + "\"}");
    EXPECT_EQ(fixtures::FaultOf(s.status, s.body), "400 request.invalid_parameter orderNumber");
  }
  // Neither the refused query nor the refused numbers may reach the source, since a release can't
  // be taken back by a later error.
  EXPECT_TRUE(locks->released.empty());
  // The number is sent with a leading blank, 129 characters in all. It passes because the blank is
  // trimmed first and the limit of 128 applies to what remains; the source then receives the 128
  // digits alone.
  const fixtures::Served passed = Call("POST", "/api/v1/server-management/order-locks/release",
                                       R"({"orderNumber":" )" + std::string(128, '7') + "\"}");
  EXPECT_EQ(passed.body, "{\"released\":false}\n");
  EXPECT_EQ(locks->released, std::vector<std::string>{std::string(128, '7')});
}

// ---- pharmacy, logo and partner ------------------------------------------------

class ConsolePagesPharmacyTest : public ConsolePagesTest {
 protected:
  void SetUp() override {
    ConsolePagesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    pharmacy_ = servermanagement::NewPharmacy(
        st_.get(), nullptr,
        [](const ctx::Context&, const tenant::ID&,
           const domain::settings::Interim&) -> errs::Result<domain::settings::Discovered> {
          return domain::settings::Discovered{};
        },
        [this](const ctx::Context&,
               std::string_view url) -> errs::Result<repository::settings::Logo> {
          // The image echoes the requested URL as its source and takes its time from the fixture's
          // clock, which is why the function captures the fixture.
          return repository::settings::Logo{.content_type = "image/png",
                                            .body = "PNG-1",
                                            .source_url = std::string(url),
                                            .fetched_at = f_.clock.Func()()};
        });
    sources_.pharmacy = pharmacy_;
    Rebuild();
    SignIn();
  }
  // Points the demonstration pharmacy's logo URL at url.
  void LogoURL(std::string_view url) {
    auto got =
        st_->Documents().Get(ctx_, tenant::Demo(), *store::ParseCollection("settings"), "settings");
    ASSERT_TRUE(got) << got.error().Message();
    auto document = jsonx::Parse(got->payload);
    ASSERT_TRUE(document);
    // Find() gives a pointer to const; the cast is allowed because the parsed document is a local
    // object that is not const itself.
    jsonx::Value* pharmacy = const_cast<jsonx::Value*>(document->Find("pharmacy"));
    ASSERT_NE(pharmacy, nullptr);
    jsonx::Value patched = jsonx::Value::MakeObject();
    for (const jsonx::Value::Member& m : pharmacy->object()) {
      // The old logoUrl is skipped while copying, so the object ends up with the name once. The
      // copy has to be complete before it replaces the original, because the loop reads from the
      // members it overwrites.
      if (m.name != "logoUrl") patched.Add(m.name, m.value);
    }
    patched.Add("logoUrl", jsonx::Value::String(std::string(url)));
    *pharmacy = std::move(patched);
    PutRaw(tenant::Demo(), *store::ParseCollection("settings"), "settings",
           jsonx::Encode(*document).value());
  }
  std::string Revision() {
    const std::string body = Call("GET", "/api/v1/server-management/pharmacy").body;
    // The searched text "revision":" with its quotes and colon is 12 characters long, so at is the
    // first character of the value, and the value runs to the next quote. The body must contain a
    // revision for this to hold.
    const std::size_t at = body.find(R"("revision":")") + 12;
    return body.substr(at, body.find('"', at) - at);
  }
  std::shared_ptr<servermanagement::Pharmacy> pharmacy_;
};

// The logo is served only while its source URL equals the one in the pharmacy's settings. The test
// walks through no logo, a matching one, malformed queries and finally a changed URL.
TEST_F(ConsolePagesPharmacyTest, TheLogoAsTheServerHoldsIt) {
  EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/pharmacy/logo")), "resource.not_found");
  LogoURL("https://logo.example/a.png");
  // A demonstration fetches no logo of its own: the image is planted.
  ASSERT_TRUE(st_->InTx(ctx_, [&](store::Store& tx) {
    return servermanagement::SaveChangedPharmacyLogo(ctx_, tx, tenant::Demo(),
                                                     {.content_type = "image/png",
                                                      .body = "PNG-1",
                                                      .source_url = "https://logo.example/a.png",
                                                      .fetched_at = f_.clock.Func()()});
  }));
  // Nothing stored has anything to do with 17, so v is checked for its form and does not select an
  // image.
  const fixtures::Served logo = Call("GET", "/api/v1/server-management/pharmacy/logo?v=17");
  EXPECT_EQ(logo.status, 200) << logo.body;
  EXPECT_EQ(logo.body, "PNG-1");
  EXPECT_EQ(logo.header.Get("Content-Type"), "image/png");
  // The length is that of the planted body: "PNG-1" has 5 bytes.
  EXPECT_EQ(logo.header.Get("Content-Length"), "5");
  EXPECT_EQ(logo.header.Get("Cache-Control"), "no-store");
  // The query may be one v with a plain number and nothing else. Repeated, foreign and empty parts
  // are refused, stray separators too. The last case decodes to v=2 and is refused all the same,
  // so the check has to work on the query as it was sent, before decoding.
  for (const char* query :
       {"?v=-1", "?v=x", "?v=1&v=2", "?v=1&w=2", "?w=1", "?v=", "?&v=2", "?v=2&", "?%76=2"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(CodeOf(Call("GET", std::string("/api/v1/server-management/pharmacy/logo") + query)),
              "request.invalid_parameter");
  }
  EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/pharmacy?v=1")),
            "request.invalid_parameter");
  // A logo fetched from another URL than the pharmacy's is none.
  LogoURL("https://logo.example/b.png");
  // The planted image is still in the store, but its source is a.png while the settings now say
  // b.png.
  EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/pharmacy/logo")), "resource.not_found");
  // Both requests are GETs, so what renews the session is decided by the route and not by the
  // method.
  EXPECT_FALSE(AliveAfterIdle("GET", "/api/v1/server-management/pharmacy/logo"));
  EXPECT_TRUE(AliveAfterIdle("GET", "/api/v1/server-management/pharmacy"));
}

TEST_F(ConsolePagesPharmacyTest, EditsNameTheRevisionTheyWereBasedOn) {
  const std::string revision = Revision();
  // The text starts with a comma and closes two braces, so it completes a body that has been
  // opened with just the revision.
  const std::string edit = R"(,"pharmacy":{"name":"Demo-Apotheke am Markt","officialName":"",)"
                           R"("street":"Markt 1","zip":"24103","city":"Kiel","licenseNumber":"",)"
                           R"("phone":"","email":"","logoText":""}})";
  // The body begins with an empty revision, which is a malformed request and not a conflict.
  // Neither this refusal nor the next one uses up the revision, as the first real edit still
  // succeeds with it.
  EXPECT_EQ(CodeOf(Call("PUT", "/api/v1/server-management/pharmacy", R"({"revision":"")" + edit)),
            "request.invalid_parameter");
  EXPECT_EQ(CodeOf(Call("PUT", "/api/v1/server-management/pharmacy",
                        R"({"revision":")" + revision + "\"}")),
            "request.invalid_parameter");
  const fixtures::Served first = Call("PUT", "/api/v1/server-management/pharmacy",
                                      R"({"revision":")" + revision + "\"" + edit);
  EXPECT_EQ(first.status, 200) << first.body;
  EXPECT_NE(first.body.find(R"("name":"Demo-Apotheke am Markt")"), std::string::npos);
  // The same body is sent again. Its contents equal what is now stored, yet it is refused, because
  // the first edit has replaced the revision it names.
  const fixtures::Served second = Call("PUT", "/api/v1/server-management/pharmacy",
                                       R"({"revision":")" + revision + "\"" + edit);
  EXPECT_EQ(second.status, 409) << second.body;
  EXPECT_EQ(CodeOf(second), "resource.conflict");
}

TEST_F(ConsolePagesPharmacyTest, ADemonstrationsPartnerIsNotEdited) {
  const std::string view = Call("GET", "/api/v1/server-management/partner").body;
  const std::size_t at = view.find(R"("revision":")") + 12;
  const std::string revision = view.substr(at, view.find('"', at) - at);
  // The revision is current, so the 403 can't stem from a stale edit; it is the demonstration
  // itself that rules out the change.
  const fixtures::Served s =
      Call("PUT", "/api/v1/server-management/partner",
           R"({"revision":")" + revision +
               R"(","partner":{"apiKey":"k","interim":{"host":"h","email":"e","password":""}}})");
  EXPECT_EQ(s.status, 403) << s.body;
  EXPECT_EQ(CodeOf(s), "authz.forbidden");
}

// It derives from the base fixture and not from ConsolePagesTest, because that one completes the
// demonstration, whose partner can't be edited.
class ConsolePagesPartnerTest : public testing::ConsoleTest {};

// The steps build on each other: the partner is tried out, the set-up stores it together with the
// administrator's password, and only then does signing in work. Hence the fatal checks on the
// first two.
TEST_F(ConsolePagesPartnerTest, AnEmptyPasswordKeepsTheStoredOne) {
  const std::string partner =
      R"({"apiKey":"k","interim":{"host":"https://dash.example","email":"a@example.org",)"
      R"("password":"p"}})";
  ASSERT_EQ(
      Call("POST", "/api/v1/server-management/partner", R"({"partner":)" + partner + "}").status,
      200);
  ASSERT_EQ(Call("POST", "/api/v1/server-management/setup",
                 R"({"language":"de","partner":)" + partner + R"(,"password":")" +
                     std::string(testing::kAdminPassword) + "\"}")
                .status,
            201);
  SignIn();
  const std::string before = Call("GET", "/api/v1/server-management/partner").body;
  // The view shows host and email in the clear but tells of the key and the password just whether
  // they are set.
  EXPECT_NE(before.find(R"("host":"https://dash.example","email":"a@example.org",)"
                        R"("apiKeyConfigured":true,"passwordConfigured":true)"),
            std::string::npos)
      << before;
  const std::size_t at = before.find(R"("revision":")") + 12;
  const std::string revision = before.substr(at, before.find('"', at) - at);
  const fixtures::Served edited =
      Call("PUT", "/api/v1/server-management/partner",
           R"({"revision":")" + revision +
               R"(","partner":{"apiKey":"k-2","interim":{"host":"","email":"","password":""}}})");
  EXPECT_EQ(edited.status, 204) << edited.body;
  const std::string after = Call("GET", "/api/v1/server-management/partner").body;
  // The password was sent empty and is still configured, so an empty value means "keep" and not
  // "remove". The next check makes sure that the new key does not appear in the view either.
  EXPECT_NE(after.find(R"("passwordConfigured":true)"), std::string::npos) << after;
  EXPECT_EQ(after.find("k-2"), std::string::npos) << after;
  // The edit was made on the revision it replaced.
  EXPECT_EQ(CodeOf(Call("PUT", "/api/v1/server-management/partner",
                        R"({"revision":")" + revision +
                            R"(","partner":{"apiKey":"k-3","interim":{"host":"","email":"",)"
                            R"("password":""}}})")),
            "resource.conflict");
}

// ---- shared settings, rooms and presets -------------------------------------------

class ConsolePagesSettingsTest : public ConsolePagesTest {
 protected:
  void SetUp() override {
    ConsolePagesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The settings service works by reference on the fixture's store and does not own it, so the
    // store must outlive the console built here.
    sources_.settings = std::make_shared<servermanagement::SharedSettings>(*st_, nullptr);
    Rebuild();
    SignIn();
  }
  std::string RevisionOf(std::string_view path) {
    const std::string body = Call("GET", path).body;
    const std::size_t at = body.find(R"("revision":")") + 12;
    return body.substr(at, body.find('"', at) - at);
  }
};

TEST_F(ConsolePagesSettingsTest, AnyQueryIsRefused) {
  for (const char* path :
       {"/api/v1/server-management/settings?x=1", "/api/v1/server-management/rooms?x=1",
        "/api/v1/server-management/rooms/office/config?x=1",
        "/api/v1/server-management/workflow-presets?x=1"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(CodeOf(Call("GET", path)), "request.invalid_parameter");
  }
  EXPECT_NE(Call("GET", "/api/v1/server-management/rooms").body.find(R"("rooms":[)"),
            std::string::npos);
  // An unknown room is told apart from a bad request; "office" in the paths above and below is one
  // that exists.
  EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/rooms/cellar/config")),
            "resource.not_found");
}

// Settings, rooms and presets follow the same rule: a save names the revision it was based on, and
// repeating it with that revision is a conflict. Leaving the revision out is a malformed request
// instead.
TEST_F(ConsolePagesSettingsTest, StaleRevisionsAreConflicts) {
  // Settings.
  const std::string settings = RevisionOf("/api/v1/server-management/settings");
  EXPECT_EQ(CodeOf(Call("PUT", "/api/v1/server-management/settings",
                        R"({"settings":{"barcodeOnPrescription":true}})")),
            "request.invalid_parameter");
  EXPECT_EQ(CodeOf(Call("PUT", "/api/v1/server-management/settings",
                        R"({"revision":")" + settings + "\"}")),
            "request.invalid_parameter");
  const std::string edit =
      R"({"revision":")" + settings + R"(","settings":{"barcodeOnPrescription":true}})";
  EXPECT_EQ(Call("PUT", "/api/v1/server-management/settings", edit).status, 200);
  EXPECT_EQ(CodeOf(Call("PUT", "/api/v1/server-management/settings", edit)), "resource.conflict");

  // A room.
  const std::string room = RevisionOf("/api/v1/server-management/rooms/office/config");
  const std::string room_edit = R"({"revision":")" + room + R"(","statuses":[]})";
  const fixtures::Served saved =
      Call("PUT", "/api/v1/server-management/rooms/office/config", room_edit);
  EXPECT_EQ(saved.status, 200) << saved.body;
  // The reply carries a revision of its own, from which a client can go on editing without reading
  // the room again.
  EXPECT_TRUE(saved.body.starts_with(R"({"revision":")")) << saved.body;
  EXPECT_EQ(CodeOf(Call("PUT", "/api/v1/server-management/rooms/office/config", room_edit)),
            "resource.conflict");
  EXPECT_EQ(
      CodeOf(Call("PUT", "/api/v1/server-management/rooms/office/config", R"({"statuses":[]})")),
      "request.invalid_parameter");

  // A preset.
  const std::string presets = RevisionOf("/api/v1/server-management/workflow-presets");
  const std::string listed = Call("GET", "/api/v1/server-management/workflow-presets").body;
  // The key of the first listed preset is used, so the test does not depend on a certain preset.
  // The offset 7 is the length of "key":" with its quotes and colon.
  const std::size_t key_at = listed.find(R"("key":")") + 7;
  const std::string key = listed.substr(key_at, listed.find('"', key_at) - key_at);
  const std::string apply = R"({"revision":")" + presets + R"(","preset":")" + key + "\"}";
  EXPECT_EQ(Call("POST", "/api/v1/server-management/workflow-presets/apply", apply).status, 200);
  EXPECT_EQ(CodeOf(Call("POST", "/api/v1/server-management/workflow-presets/apply", apply)),
            "resource.conflict");
}

// ---- specimens and staff ------------------------------------------------------------

class FakeSpecimens final : public ServerSpecimens {
 public:
  errs::Result<domain::printing::Document> Specimen(const ctx::Context&,
                                                    std::string_view name) override {
    if (name != "batch-protocol-extract") {
      return errs::Fail(
          domain::printing::Refuse("document.unsupported_type", domain::doctype::Type(0)));
    }
    return domain::printing::Document{"muster-extrakt-protokoll", "application/pdf", "%PDF-1.7"};
  }
};

class FakeStaff final : public ServerStaffAdministration {
 public:
  errs::Result<std::vector<domain::staff::Entry>> Staff(const ctx::Context&) override {
    // The entry holds a PIN hash on purpose, so that a page that printed the stored entry as it is
    // would be noticed.
    return std::vector<domain::staff::Entry>{{.account_id = "acct-1",
                                              .pin_hash = "$argon2id$stored",
                                              .positions = {domain::staff::Position::kFilling},
                                              .version = 1}};
  }
  errs::Result<domain::staff::Administered> UpdatePIN(
      const ctx::Context&, std::string_view account_id, const std::optional<std::string>& pin,
      const std::vector<std::string>& positions) override {
    // The text keeps a missing PIN apart from an empty one: null with one position becomes "acct-1
    // no pin 1", while an empty PIN without positions becomes "acct-1 pin: 0".
    asked = std::string(account_id) + " " + (pin ? "pin:" + *pin : "no pin") + " " +
            std::to_string(positions.size());
    // An empty PIN together with no positions leaves nothing to keep for the account; the true
    // tells the page that the entry is gone.
    if (pin && pin->empty() && positions.empty()) return domain::staff::Administered{{}, true};
    return domain::staff::Administered{
        {.account_id = std::string(account_id), .pin_hash = "", .positions = {}, .version = 2},
        false};
  }
  std::string asked;
};

TEST_F(ConsolePagesTest, SpecimensAndStaff) {
  auto staff = std::make_shared<FakeStaff>();
  sources_.specimens = std::make_shared<FakeSpecimens>();
  sources_.staff = staff;
  Rebuild();
  SignIn();
  const fixtures::Served pdf =
      Call("GET", "/api/v1/server-management/specimens/batch-protocol-extract");
  EXPECT_EQ(pdf.status, 200) << pdf.body;
  EXPECT_EQ(pdf.header.Get("Content-Type"), "application/pdf");
  // The file name comes from the document and not from the name in the path, with the extension
  // added to it.
  EXPECT_EQ(pdf.header.Get("Content-Disposition"),
            "inline; filename=\"muster-extrakt-protokoll.pdf\"");
  EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/specimens/unknown")),
            "document.unsupported_type");
  EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/specimens/batch-protocol-extract?x=1")),
            "request.invalid_parameter");

  // The whole body is compared, so the stored hash can't slip through: the page reduces it to
  // hasPin.
  EXPECT_EQ(Call("GET", "/api/v1/server-management/staff").body,
            R"({"staff":[{"accountId":"acct-1","positions":["filling"],"hasPin":true}]})"
            "\n");
  EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/staff?x=1")),
            "request.invalid_parameter");
  const fixtures::Served kept = Call("PUT", "/api/v1/server-management/staff/acct-1/pin",
                                     R"({"pin":null,"positions":["filling"]})");
  EXPECT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(staff->asked, "acct-1 no pin 1");
  // The request leaves out positions, which arrives as an empty list. Together with the empty PIN
  // this removes the entry, and the page answers 204 without a body, where the update above
  // answered 200.
  const fixtures::Served removed =
      Call("PUT", "/api/v1/server-management/staff/acct-1/pin", R"({"pin":""})");
  EXPECT_EQ(removed.status, 204) << removed.body;
  EXPECT_EQ(removed.body, "");
  EXPECT_EQ(staff->asked, "acct-1 pin: 0");
}

}  // namespace
}  // namespace kalvento::httpapi::console
