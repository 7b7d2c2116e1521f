// The weighing routes over TLS on the real handler, with the protocol
// journal and capture receipts on PostgreSQL, station tokens from the
// staff check-in route, and the shop's order sources stood in by fakes.

#include "internal/httpapi/weighing/weighing_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "internal/domain/weighing/error.h"
#include "internal/domain/weighing/service.h"
#include "internal/httpapi/order_routes_test_support.h"
#include "internal/httpapi/weighing_test_support.h"
#include "internal/integrations/release/approver.h"
#include "internal/integrations/release/signer.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/repository/weighing/repository.h"

namespace kalvento::httpapi::weighing {
namespace {

namespace wg = domain::weighing;
using fixtures::CodeIn;
using fixtures::FaultOf;
using fixtures::Served;
using ::testing::HasSubstr;
using ::testing::Not;

// The station is named by this header and not by the body; a stationId in the body is refused as
// an invalid parameter, as a case of the refusal table below shows.
const std::vector<std::pair<std::string, std::string>> kAtKasse = {{"X-Station-Id", "kasse-1"}};
// Thirty-two lower-case hex digits. The same identifier in upper case is refused, so the case of
// the letters matters here.
constexpr std::string_view kCapture = "0123456789abcdef0123456789abcdef";

using weighing_fixtures::ServiceClock;
using weighing_fixtures::WeighingOrders;

// A weight request of 10.05 g from the scale, confirmed a second ago.
std::string Weight(std::string_view order, std::string_view extra = "") {
  // `extra` is spliced in raw before the closing brace, so it has to start with a comma and be
  // valid JSON members. Several tests change the mass by replacing the first "10.05" in the
  // result; the value stands before `extra`, so an item's measuredGrams of 10.05 is left alone.
  return R"({"orderNumber":")" + std::string(order) +
         R"(","operator":"Anna Apo","confirmedAgeMs":1000,"source":"scale","value":10.05,)"
         R"("stability":"stable")" +
         std::string(extra) + "}";
}

// Sets up the weighing dependencies over one journal and leaves switches (`tolerance_fails_`,
// `block_`, `test_mode_`) that tests flip between requests. `orders_` supplies what is to be
// weighed, while the base fixture's `source_` holds the shop orders whose status a completion
// changes; a completion test therefore has to fill `source_` as well.
class ApiWeighingTest : public ApiOrdersTest {
 protected:
  void SetUp() override {
    ApiOrdersTest::SetUp();
    // A skip or a fatal failure in the base set-up ends that function alone. Without this check
    // the set-up would go on and dereference `st_` although the base never finished.
    if (IsSkipped() || HasFatalFailure()) return;
    // One repository serves as protocol store, capture store and chain verifier, so what a request
    // records is what `Revisions` and the chain route read back.
    journal_ = std::make_shared<repository::weighing::Repository>(*st_);
    // The same signer is passed twice below, as `releases` and as `payloads`.
    releases_ = integrations::release::NewSigner(std::string(32, 'k')).value();
    // `captures` takes a plain pointer, so the `journal_` member must outlive the service's use of
    // it; `protocols` shares ownership.
    service_ = wg::Service::New(wg::ServiceDeps{
                                    .orders = orders_,
                                    .scan_orders = orders_,
                                    .protocols = journal_,
                                    .captures = journal_.get(),
                                    .clock = std::make_shared<ServiceClock>(f_.clock.Func()),
                                    .releases = releases_,
                                    .payloads = releases_,
                                    .rehearsing =
                                        [this](const ctx::Context&, const tenant::ID&) {
                                          // Read on each call and not fixed at construction, which
                                          // lets a test switch rehearsal on and off while the
                                          // service stays the same.
                                          return errs::Result<bool>(test_mode_.load());
                                        },
                                })
                   .value();
    // A reference into the options, so the assignments below change what the handlers are given.
    // The dependencies are copied into the handlers, hence changes belong before the first
    // request.
    WeighingDeps& w = f_.options.weighing;
    w.service = service_;
    // Two callbacks feed the completions: the pharmacy's tolerance, and whether a deviation beyond
    // it also blocks the order's status change.
    weighing_fixtures::ComposeCompletions(
        f_.options,
        [this](const ctx::Context&, const tenant::ID&) -> errs::Result<wg::Tolerance> {
          // A failing settings read is passed on as an error. The scan test relies on it: the scan
          // still answers its targets, with null in place of the bands.
          if (tolerance_fails_) return errs::Fail(errs::New("settings: unreadable"));
          return tolerance_;
        },
        [this](const ctx::Context&, const tenant::ID&) {
          // With true, a completion whose mass is out of tolerance is refused before anything is
          // recorded; with false, the status change goes ahead despite the deviation.
          return errs::Result<bool>(block_.load());
        });
    // Station tokens are checked with the fixture's staff key and the fixture's clock, so their
    // lifetime follows the test's time. The operators are looked up in the same `roster_` that
    // `CheckIn` writes to.
    w.stations = std::make_shared<const domain::staff::TokenOperators>(
        std::make_shared<const kalvento::auth::StaffSigner>(*kalvento::auth::NewStaffSigner(
            fixtures::kStaffKey, {kalvento::auth::WithStaffClock(f_.clock.Func())})),
        staff_, roster_);
    // The lambda holds its own shared pointer to the journal and not `this`, so the chain check
    // does not depend on the fixture's lifetime.
    w.chain = [journal = journal_](const ctx::Context& c, const tenant::ID& t) {
      return journal->VerifyProtocolChain(c, t);
    };
  }

  // A station token of the member of staff "u-1", Bea Filler.
  std::string CheckIn() {
    // The order matters: the account must be in the roster before a PIN can be set for it, and the
    // PIN must be set before the check-in. EXPECT is used throughout because gtest's fatal
    // assertions cannot be used in a function that returns a value.
    EXPECT_TRUE(roster_->RecordAccount(ctx_, Nord(),
                                       domain::settings::RosterEntry{.id = "u-1",
                                                                     .name = "Bea Filler",
                                                                     .username = "bea",
                                                                     .role = "pharmacist",
                                                                     .active = true}));
    const Served pin =
        Call("PUT", "/api/v1/staff/u-1/pin", R"({"pin":"4711","positions":["filling"]})");
    EXPECT_EQ(pin.status, 200) << pin.body;
    const Served in = Call("POST", "/api/v1/staff/checkin", R"({"accountId":"u-1","pin":"4711"})");
    EXPECT_EQ(in.status, 200) << in.body;
    constexpr std::string_view kMark = R"("staffToken":")";
    const std::size_t at = in.body.find(kMark);
    // An answer without a token yields an empty string, which callers assert against before they
    // build a request with it.
    if (at == std::string::npos) return "";
    // The token is cut from the raw body, from behind the mark up to the next quotation mark; this
    // holds as long as the token contains no escaped quote.
    const std::size_t from = at + kMark.size();
    return in.body.substr(from, in.body.find('"', from) - from);
  }

  // Counts the journal entries of one order straight from the repository, past the HTTP routes. A
  // first weighing, a replacement and a release each add one, so 2 can mean "weighed and released"
  // as well as "weighed twice".
  std::size_t Revisions(std::string_view order) {
    auto history = journal_->History(ctx_, Nord(), wg::ParseOrderNumber(order).value());
    // gtest evaluates the streamed message only when the expectation fails, so `error()` is not
    // called on a successful result.
    EXPECT_TRUE(history) << history.error().Message();
    // A failed read also returns 0, but the expectation above has then already failed the test, so
    // a check for zero revisions cannot pass by accident.
    return history ? history->size() : 0;
  }

  // Serves both the scan and the weighing. Orders such as "A-1" are answered without being entered
  // first (Erika Muster, one flower item with a target of 10 g); tests add entries only for other
  // shapes.
  std::shared_ptr<WeighingOrders> orders_ = std::make_shared<WeighingOrders>();
  std::shared_ptr<repository::weighing::Repository> journal_;
  std::shared_ptr<const integrations::release::Signer> releases_;
  std::shared_ptr<const wg::Service> service_;
  // The unit is a hundredth of a percent: 100 is 1 percent, which gives a band of 0.1 g on a
  // target of 10 g. So 10.05 g is within it and 10.3 g is not.
  wg::Tolerance tolerance_ = wg::Tolerance::Relative(100);
  bool tolerance_fails_ = false;
  // Atomic because the handlers read it while serving requests and the test sets it from its own
  // thread.
  std::atomic<bool> block_{false};
  // While it is set, a weight is judged but not appended, and releases are refused as rehearsals.
  std::atomic<bool> test_mode_{false};
};

// The routes record only through the completions the composition root
// hands them: without them a weight records nothing and a scan shows no
// bands.
TEST_F(ApiWeighingTest, WithoutCompletionsAWeightIsUnavailableAndAScanShowsNoBands) {
  // Has to happen before the first call, since the handlers work on their own copy of the
  // dependencies.
  f_.options.weighing.completions = nullptr;
  const Served weight = Call("POST", "/api/v1/scan/weight", Weight("A-1"), kAtKasse);
  EXPECT_EQ(FaultOf(weight.status, weight.body), "503 internal.unavailable");
  EXPECT_EQ(Revisions("A-1"), 0u);
  // The same missing completions do not fail the scan: the order and its targets come from the
  // service alone, and just the two tolerance fields turn null.
  const Served scan = Call("POST", "/api/v1/scan", R"({"qr":"A-1"})");
  ASSERT_EQ(scan.status, 200) << scan.body;
  EXPECT_THAT(scan.body, HasSubstr(R"("toleranceGrams":null,"tolerancePercent":null,)"));
}

// Pins the complete scan answer first, then what remains of it when the tolerance cannot be read,
// then the refusals.
TEST_F(ApiWeighingTest, ScanAnswersTargetsAndTheBandsOfTheTolerance) {
  // Mass counts milligrams: 2000 and 3000 become 2 g and 3 g. At 1 percent the items get bands of
  // 0.02 g and 0.03 g, and the total of 5 g gets 0.05 g.
  orders_->orders["A-7"] = wg::Order{.number = wg::ParseOrderNumber("A-7").value(),
                                     .customer = {"Erika", "Muster"},
                                     .items = {wg::Item{.name = "A",
                                                        .kind = wg::Kind::kFlower,
                                                        .target = wg::Mass(2000),
                                                        .target_stated = true},
                                               wg::Item{.name = "B",
                                                        .kind = wg::Kind::kExtract,
                                                        .target = wg::Mass(3000),
                                                        .target_stated = true}}};
  // The scanned code may carry the "KALVENTO:ORDER:" prefix; the requests further down send the
  // bare number and reach the same order.
  const Served s = Call("POST", "/api/v1/scan", R"({"qr":"KALVENTO:ORDER:A-7","room":"filling"})");
  ASSERT_EQ(s.status, 200) << s.body;
  // Compared as a whole, with the closing line break, so a renamed, reordered or dropped field
  // fails here, as does a null field that is left out.
  EXPECT_EQ(s.body,
            R"({"orderNumber":"A-7","customer":{"firstName":"Erika","lastName":"Muster"},)"
            R"("kind":"flower","items":[{"name":"A","kind":"flower","targetGrams":2,)"
            R"("toleranceGrams":0.02},{"name":"B","kind":"extract","targetGrams":3,)"
            R"("toleranceGrams":0.03}],"target":{"totalGrams":5,"complete":true,"lines":2},)"
            R"("toleranceGrams":0.05,"tolerancePercent":1,"alreadyRecorded":false,"record":null})"
            "\n");

  // From here on the tolerance callback fails. The scan must not fail with it, because the station
  // still needs the targets.
  tolerance_fails_ = true;
  const Served blind = Call("POST", "/api/v1/scan", R"({"qr":"A-7"})");
  ASSERT_EQ(blind.status, 200) << blind.body;
  // The item keeps its target of 2 g and loses just its band.
  EXPECT_THAT(blind.body, HasSubstr(R"("targetGrams":2,"toleranceGrams":null})"));
  EXPECT_THAT(blind.body, HasSubstr(R"("toleranceGrams":null,"tolerancePercent":null,)"));

  // Room names are compared with their case: "filling" was accepted above and "Filling" is
  // malformed, not silently ignored.
  const Served room = Call("POST", "/api/v1/scan", R"({"qr":"A-7","room":"Filling"})");
  EXPECT_EQ(FaultOf(room.status, room.body), "422 validation.malformed");
  const Served unknown = Call("POST", "/api/v1/scan", R"({"qr":"NONE-1"})");
  EXPECT_EQ(FaultOf(unknown.status, unknown.body), "404 order.not_found");
  // The refusal repeats the order number it looked for, so the station can show which code had no
  // order.
  EXPECT_THAT(unknown.body, HasSubstr(R"("orderNumber":"NONE-1")"));
}

// Runs a table of single faults against the weight route, looks closer at the parameters of two of
// them, and ends by checking that none left a revision behind.
TEST_F(ApiWeighingTest, WeightRefusalsNameWhatIsWrongAndRecordNothing) {
  struct Case {
    const char* name;
    std::string body;
    std::string fault;
  };
  // A valid beginning, so a case built on it differs from an acceptable request in just the
  // members it adds.
  const std::string base = R"({"orderNumber":"A-1","operator":"Anna Apo","confirmedAgeMs":1000,)";
  // The expected text is the status, the code and, for an invalid parameter, its name. Spelling
  // variants are refused rather than corrected. The ages show two different outcomes: 172800000 ms
  // is two days, is capped at one and is still expired, whereas a negative or absent age counts as
  // never confirmed.
  const Case cases[] = {
      {"not weighed with a value", base + R"("source":"not-weighed","value":0.5})",
       "400 request.invalid_parameter value"},
      {"not weighed with a unit", base + R"("source":"not-weighed","unit":"g"})",
       "400 request.invalid_parameter value"},
      {"no source", base + R"("value":1})", "400 request.invalid_parameter source"},
      {"source in capitals", base + R"("source":"Scale","value":1})",
       "400 request.invalid_parameter source"},
      {"unit in capitals", base + R"("source":"manual","value":1,"unit":"G"})",
       "422 weighing.unit_unknown"},
      {"stability in capitals", base + R"("source":"scale","value":1,"stability":"Stable"})",
       "400 request.invalid_parameter stability"},
      {"no stability reads unstable", base + R"("source":"scale","value":1})",
       "409 weighing.not_stable"},
      {"below tare", base + R"("source":"manual","value":-0.2})", "422 weighing.below_tare"},
      {"over ten kilograms", base + R"("source":"manual","value":10001})",
       "422 weighing.weight_invalid"},
      {"confirmed two days ago counts as one",
       R"({"orderNumber":"A-1","operator":"Anna","confirmedAgeMs":172800000,"source":"manual",)"
       R"("value":10})",
       "409 weighing.confirmation_expired"},
      {"negative age",
       R"({"orderNumber":"A-1","operator":"Anna","confirmedAgeMs":-1,)"
       R"("source":"manual","value":10})",
       "409 weighing.not_confirmed"},
      // Its milliseconds as nanoseconds would wrap to an age of zero.
      {"most negative age",
       R"({"orderNumber":"A-1","operator":"Anna","confirmedAgeMs":-9223372036854775808,)"
       R"("source":"manual","value":10})",
       "409 weighing.not_confirmed"},
      {"never confirmed", R"({"orderNumber":"A-1","operator":"Anna","source":"manual","value":10})",
       "409 weighing.not_confirmed"},
      {"no operator", R"({"orderNumber":"A-1","confirmedAgeMs":1,"source":"manual","value":10})",
       "422 weighing.operator_missing"},
      {"blank inside the order number", Weight("A 1"), "422 validation.malformed"},
      {"item masses out of range",
       Weight("A-1", R"(,"items":[{"measuredGrams":-1},{"measuredGrams":20000}])"),
       "422 validation.failed"},
      // Left out, the position would be filed without its weight and the
      // total would stand for less than was weighed.
      {"a position without its weight",
       Weight("A-1", R"(,"items":[{"measuredGrams":10.05},{"batchNumber":"CH-2"}])"),
       "422 weighing.position_unweighed"},
      {"completion status in capitals", Weight("A-1", R"(,"completion":{"status":"Complete"})"),
       "422 order.status_unknown"},
      {"station in the body", Weight("A-1", R"(,"stationId":"kasse-1")"),
       "400 request.invalid_parameter stationId"},
      {"a foreign station token", Weight("A-1", R"(,"stationToken":"kvt1.forged")"),
       "403 authz.station_token_invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nearly all cases name the same order "A-1", so a single count at the end of the test covers
    // them together.
    const Served s = Call("POST", "/api/v1/scan/weight", c.body, kAtKasse);
    EXPECT_EQ(FaultOf(s.status, s.body), c.fault) << s.body;
  }
  // The table compares only status and code. This request is sent again to look at the parameters,
  // which tell the station which item to correct.
  const Served items =
      Call("POST", "/api/v1/scan/weight",
           Weight("A-1", R"(,"items":[{"measuredGrams":-1},{"measuredGrams":20000}])"), kAtKasse);
  // Positions count from one. Both faults arrive in a single answer: -1 at position 1 and 20000 at
  // position 2, so the check does not stop at the first bad item.
  EXPECT_THAT(items.body, HasSubstr(R"({"field":"measuredGrams","code":"validation.out_of_range",)"
                                    R"("params":{"position":1}})"));
  EXPECT_THAT(items.body, HasSubstr(R"("params":{"position":2}})"));
  const Served unweighed =
      Call("POST", "/api/v1/scan/weight",
           Weight("A-1", R"(,"items":[{"measuredGrams":10.05},{"batchNumber":"CH-2"}])"), kAtKasse);
  // The first item has its 10.05 g; the second carries just a batch number, so position 2 is
  // named.
  EXPECT_THAT(unweighed.body, HasSubstr(R"("params":{"position":2})")) << unweighed.body;
  EXPECT_EQ(Revisions("A-1"), 0u);

  cookie_ = f_.PlatformToken();
  // The body is deliberately broken JSON. The answer is still about the missing authority, which
  // shows that a platform administrator is turned away before the body is parsed.
  const Served platform = Call("POST", "/api/v1/scan/weight", "{", kAtKasse);
  EXPECT_EQ(FaultOf(platform.status, platform.body), "403 authz.platform_admin_has_no_tenant_data");
}

// Follows one order through its first weighing, a refused second one and an allowed replacement,
// and lastly a scan that shows the newest revision.
TEST_F(ApiWeighingTest, RecordsOnceAndAnswersTheRecord) {
  const std::string token = CheckIn();
  ASSERT_FALSE(token.empty());
  // The body names "Anna Apo" as operator, but the token belongs to Bea Filler. The record must
  // carry the token's name, so a checked-in operator cannot be overridden by the text in the
  // request.
  const Served s = Call("POST", "/api/v1/scan/weight",
                        Weight("A-1", R"(,"stationToken":")" + token +
                                          R"(","packagingMaterial":"Dose","items":[)"
                                          R"({"measuredGrams":10.05,"batchNumber":"CH-2",)"
                                          R"("batchProposed":"CH-1"}])"),
                        kAtKasse);
  ASSERT_EQ(s.status, 201) << s.body;
  // The target is 10 g and 10.05 g was weighed: the deviation of 0.05 g lies inside the band of
  // 0.1 g, hence "within" and both permissions true. The batch used, CH-2, differs from the
  // proposed CH-1, which sets batchDeviates without refusing the weighing.
  EXPECT_EQ(
      s.body,
      R"({"record":{"orderNumber":"A-1","revision":1,"recordedAt":"2026-03-02T09:00:00Z",)"
      R"("operator":"Bea Filler","source":"scale","kind":"flower",)"
      R"("customer":{"firstName":"Erika","lastName":"Muster"},"measuredGrams":10.05,)"
      R"("comparison":{"status":"within","targetGrams":10,"measuredGrams":10.05,)"
      R"("deviationGrams":0.05,"toleranceGrams":0.1,"tolerancePercent":1},)"
      R"("packagingMaterial":"Dose","items":[{"name":"Amnesia Haze","targetGrams":10,)"
      R"("measuredGrams":10.05,"batchNumber":"CH-2","batchProposed":"CH-1","batchDeviates":true,)"
      R"("status":"within","toleranceGrams":0.1}],"release":null},"recorded":true,)"
      R"("simulated":false,"releasePermitted":true,"statusChangePermitted":true})"
      "\n");

  // A second weighing without allowReplace is a conflict. Its parameters carry the mass and time
  // of the existing record, so the station can ask whether to replace it.
  const Served again = Call("POST", "/api/v1/scan/weight", Weight("A-1"), kAtKasse);
  EXPECT_EQ(FaultOf(again.status, again.body), "409 weighing.already_recorded");
  EXPECT_THAT(again.body, HasSubstr(R"("params":{"measuredGrams":10.05,"orderNumber":"A-1",)"
                                    R"("recordedAt":"2026-03-02T09:00:00Z"})"));
  // A replacement appends revision 2 and leaves revision 1 in the journal.
  const Served replaced =
      Call("POST", "/api/v1/scan/weight", Weight("A-1", R"(,"allowReplace":true)"), kAtKasse);
  EXPECT_EQ(replaced.status, 201) << replaced.body;
  EXPECT_THAT(replaced.body, HasSubstr(R"("revision":2,)"));

  // The scan answers the latest revision as the record, not the first one.
  const Served scan = Call("POST", "/api/v1/scan", R"({"qr":"A-1"})");
  EXPECT_THAT(scan.body, HasSubstr(R"("alreadyRecorded":true,"record":{"orderNumber":"A-1",)"
                                   R"("revision":2,)"));
}

// A mass out of tolerance is still a weighing that took place: it is recorded, and the answer says
// what it rules out. A rehearsal is answered with the same fields but leaves nothing in the
// journal.
TEST_F(ApiWeighingTest, DeviationsAndTestModeAreAnsweredNotHidden) {
  // "%s" is a plain marker that `body` replaces, not a printf format. A manual reading carries no
  // stability, unlike one from the scale.
  const std::string heavy = R"({"orderNumber":"%s","operator":"Anna","confirmedAgeMs":1000,)"
                            R"("source":"manual","value":10.3})";
  auto body = [&](std::string_view order) {
    // Works on a copy, so the marker is still there for the next order.
    std::string b = heavy;
    b.replace(b.find("%s"), 2, order);
    return b;
  };
  // 10.3 g against 10 g deviates by 0.3 g, three times the band of 0.1 g. Release is refused, but
  // the status may still change because `block_` is off.
  const Served loose = Call("POST", "/api/v1/scan/weight", body("A-1"), kAtKasse);
  ASSERT_EQ(loose.status, 201) << loose.body;
  EXPECT_THAT(loose.body,
              HasSubstr(R"("releasePermitted":false,"statusChangePermitted":true,)"
                        R"("releaseRefusal":{"code":"weighing.tolerance_exceeded","params":)"
                        R"({"deviationGrams":0.3,"measuredGrams":10.3,"orderNumber":"A-1",)"
                        R"("targetGrams":10,"toleranceGrams":0.1},"number":"KV-6043"}})"));
  // The same deviation with blocking on now forbids the status change as well.
  block_ = true;
  const Served blocked = Call("POST", "/api/v1/scan/weight", body("A-2"), kAtKasse);
  EXPECT_THAT(blocked.body,
              HasSubstr(R"("releasePermitted":false,"statusChangePermitted":false,)"));

  // `block_` is still on, but 10.05 g is within the band, so the refusal below can come only from
  // the rehearsal.
  test_mode_ = true;
  const Served rehearsed = Call("POST", "/api/v1/scan/weight", Weight("A-3"), kAtKasse);
  // Nothing was created: no 201.
  ASSERT_EQ(rehearsed.status, 200) << rehearsed.body;
  EXPECT_THAT(rehearsed.body, HasSubstr(R"("recorded":false,"simulated":true,)"
                                        R"("releasePermitted":false,"statusChangePermitted":false,)"
                                        R"("releaseRefusal":{"code":"weighing.rehearsal",)"));
  EXPECT_EQ(Revisions("A-3"), 0u);
}

// Covers the order of the two effects of a completing weight: checks come first, then the append
// to the journal, then the status write to the shop. A refusal by the checks leaves neither; a
// failed write leaves the weighing alone. `source_->writes` grows through the whole test, so its
// size is checked against the running total.
TEST_F(ApiWeighingTest, CompletionWritesTheStatusAfterTheWeighing) {
  // The completion needs the shop's order in a state from which "manufactured" may be reached.
  source_->orders["A-1"] = ShopOrder("A-1", ord::kStatusInProcess);
  const std::string complete = R"(,"completion":{"status":"manufactured"})";
  const Served done = Call("POST", "/api/v1/scan/weight", Weight("A-1", complete), kAtKasse);
  ASSERT_EQ(done.status, 201) << done.body;
  ASSERT_EQ(source_->writes.size(), 1u);
  EXPECT_EQ(source_->writes[0].target, ord::kStatusManufactured);
  // The write asks the shop side to require a release, in addition to the checks made here.
  EXPECT_TRUE(source_->writes[0].options.require_release);
  EXPECT_EQ(Revisions("A-1"), 1u);

  struct Case {
    const char* name;
    ord::Status status;
    bool pending;
    // Replaces the 10.05 g of the request; empty leaves the mass within tolerance.
    std::string heavy;
    bool block;
    std::string fault;
  };
  // Each row fails for a different reason: the order's pending write, its status, or the mass
  // together with the blocking setting.
  const Case refused[] = {
      {"a write still pending", ord::kStatusInProcess, true, "", false, "409 resource.conflict"},
      {"a forbidden transition", ord::kStatusComplete, false, "", false,
       "409 order.status_transition_invalid"},
      {"a deviation that blocks", ord::kStatusInProcess, false, "10.3", true,
       "409 weighing.tolerance_exceeded"},
  };
  int n = 10;
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // The number is raised before use, so the rows run on A-11, A-12 and A-13. A fresh order for
    // each row makes a count of zero revisions meaningful.
    const std::string order = "A-" + std::to_string(++n);
    ord::Order o = ShopOrder(order, c.status);
    o.status_pending = c.pending;
    source_->orders[order] = o;
    block_ = c.block;
    std::string body = Weight(order, complete);
    // Hits the value and not the order number, as none of these numbers contains "10.05".
    if (!c.heavy.empty()) body.replace(body.find("10.05"), 5, c.heavy);
    const Served s = Call("POST", "/api/v1/scan/weight", body, kAtKasse);
    EXPECT_EQ(FaultOf(s.status, s.body), c.fault) << s.body;
    EXPECT_EQ(Revisions(order), 0u) << "a refused completion adds no revision";
  }
  // Still the one write from the accepted completion: the refused rows never reached the shop.
  EXPECT_EQ(source_->writes.size(), 1u);

  // A deviation that does not block lets the status through.
  block_ = false;
  source_->orders["A-20"] = ShopOrder("A-20", ord::kStatusInProcess);
  // The mass that was refused in the table, 10.3 g, is now accepted with its completion, since
  // blocking was the only obstacle.
  std::string heavy = Weight("A-20", complete);
  heavy.replace(heavy.find("10.05"), 5, "10.3");
  EXPECT_EQ(Call("POST", "/api/v1/scan/weight", heavy, kAtKasse).status, 201);
  EXPECT_EQ(source_->writes.size(), 2u);

  // The write fails after the append: the weighing stays and says so.
  source_->orders["A-30"] = ShopOrder("A-30", ord::kStatusInProcess);
  source_->write_error = ord::Raise("order.source_mismatch");
  const Served failed = Call("POST", "/api/v1/scan/weight", Weight("A-30", complete), kAtKasse);
  EXPECT_EQ(FaultOf(failed.status, failed.body), "409 order.source_mismatch");
  // The append came before the failing write, so revision 1 exists. The parameters say so,
  // otherwise the station would weigh the same order again and meet a conflict.
  EXPECT_THAT(failed.body, HasSubstr(R"("params":{"revision":1,"weighingRecorded":true})"));
  EXPECT_EQ(Revisions("A-30"), 1u);

  // The shop refuses the write: the request's one line in the log names the
  // refusal once, not its code twice over.
  {
    // Installed before the request and limited to this block, so the captured lines are those of
    // this one refusal.
    logx::ScopedDefaultCapture logs;
    source_->orders["A-31"] = ShopOrder("A-31", ord::kStatusInProcess);
    source_->write_error = apperr::New("partner.upstream");
    const Served refused = Call("POST", "/api/v1/scan/weight", Weight("A-31", complete), kAtKasse);
    EXPECT_EQ(FaultOf(refused.status, refused.body), "502 partner.upstream");
    std::string lines;
    // The lines are joined so that one search covers them all and a failure prints the whole log.
    for (const std::string& line : logs.Lines()) lines += line + "\n";
    EXPECT_THAT(lines, HasSubstr("partner.upstream"));
    // The doubled form would appear if the error were wrapped under its own code once more on its
    // way to the log.
    EXPECT_THAT(lines, Not(HasSubstr("partner.upstream: apperr: partner.upstream"))) << lines;
  }

  // Held by another station: refused before anything is recorded.
  source_->write_error = {};
  source_->orders["A-40"] = ShopOrder("A-40", ord::kStatusInProcess);
  // Another station claims the order for the filling step; the weighing below comes from
  // "kasse-1".
  const Served held =
      Call("POST", "/api/v1/orders/locks/claim", R"({"step":"filling","orderNumbers":["A-40"]})",
           {{"X-Station-Id", "waage-2"}});
  ASSERT_THAT(held.body, HasSubstr(R"("held":true)"));
  // No completion is asked for here, so the lock guards the weighing itself and not just the
  // status change.
  const Served elsewhere = Call("POST", "/api/v1/scan/weight", Weight("A-40"), kAtKasse);
  EXPECT_EQ(FaultOf(elsewhere.status, elsewhere.body), "409 station.order_held");
  EXPECT_EQ(Revisions("A-40"), 0u);
}

// Two requests both find the order unweighed, so the early check lets both pass. The journal's
// append has to decide between them: one is recorded, and the other gets the conflict a late
// second weighing would get.
TEST_F(ApiWeighingTest, TwoFirstWeighingsAtOnceRecordOne) {
  // Makes the requests wait in the fake orders until two have arrived. Without it one could finish
  // before the other starts, and the race at the append would go untested.
  orders_->hold_for = 2;
  auto weigh = [this] { return Call("POST", "/api/v1/scan/weight", Weight("A-9"), kAtKasse); };
  // The first call starts the TLS server; both then race on it.
  EXPECT_EQ(Call("GET", "/api/v1/protocols").status, 200);
  // `std::launch::async` is needed: under the default policy a call may be deferred until `get()`,
  // and the first would then wait for a second that has not started.
  std::future<Served> one = std::async(std::launch::async, weigh);
  std::future<Served> two = std::async(std::launch::async, weigh);
  const Served a = one.get();
  const Served b = two.get();
  std::vector<std::string> outcomes = {FaultOf(a.status, a.body), FaultOf(b.status, b.body)};
  // Either request may win, so the outcomes are sorted before the comparison. A success has no
  // code, which leaves "201 " with its trailing blank.
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"201 ", "409 weighing.already_recorded"}))
      << a.body << "\n"
      << b.body;
  EXPECT_EQ(orders_->arrived.load(), 2) << "both passed the check before either appended";
  EXPECT_EQ(Revisions("A-9"), 1u);
}

// Four revisions over three orders are recorded a second apart, then listed under different sorts,
// limits, groupings and searches. The journal holds, from oldest to newest, A-1, A-2, B-2 and A-1
// again.
TEST_F(ApiWeighingTest, ProtocolListsSortAndCut) {
  // The item has no target, so this order shows where a weighing without comparison is sorted, and
  // the customer's umlauts serve the search.
  orders_->orders["B-2"] = wg::Order{.number = wg::ParseOrderNumber("B-2").value(),
                                     .customer = {"Özlem", "Ärger"},
                                     .items = {wg::Item{.name = "X"}}};
  ASSERT_EQ(Call("POST", "/api/v1/scan/weight", Weight("A-1"), kAtKasse).status, 201);
  // The clock moves between recordings so that their times differ and "newest first" has one
  // answer.
  f_.clock.Advance(std::chrono::seconds(1));
  std::string heavy = Weight("A-2");
  // This order alone is out of tolerance, which gives the sort by status a third state to place.
  heavy.replace(heavy.find("10.05"), 5, "10.3");
  ASSERT_EQ(Call("POST", "/api/v1/scan/weight", heavy, kAtKasse).status, 201);
  f_.clock.Advance(std::chrono::seconds(1));
  ASSERT_EQ(Call("POST", "/api/v1/scan/weight", Weight("B-2"), kAtKasse).status, 201);
  f_.clock.Advance(std::chrono::seconds(1));
  // Becomes revision 2 of A-1, so the order appears twice in ungrouped lists, at both ends.
  ASSERT_EQ(Call("POST", "/api/v1/scan/weight", Weight("A-1", R"(,"allowReplace":true)"), kAtKasse)
                .status,
            201);

  struct Case {
    const char* name;
    std::string query;
    std::vector<std::string> orders;  // in answer order; empty for a refusal
    std::string fault;
  };
  // Collects the order numbers in the sequence of the raw answer, which makes the row order
  // visible without parsing the JSON.
  auto order_numbers = [](const std::string& body) {
    std::vector<std::string> out;
    for (std::size_t at = body.find(R"("orderNumber":")"); at != std::string::npos;
         at = body.find(R"("orderNumber":")", at + 1)) {
      // The searched mark is 15 characters long, so this is the first character of the number.
      const std::size_t from = at + 15;
      out.push_back(body.substr(from, body.find('"', from) - from));
    }
    return out;
  };
  // The three rows with a target of 10 g tie in the sort by target and stay newest first, with the
  // order without a target at the end. Sort and limit are strict about case and refuse what they
  // do not know, whereas an unknown group such as "Order" is passed over and lists revisions.
  const Case cases[] = {
      {"revisions newest first", "", {"A-1", "B-2", "A-2", "A-1"}, ""},
      {"a limit with blanks", "?limit=%202%20", {"A-1", "B-2"}, ""},
      {"all", "?limit=all", {"A-1", "B-2", "A-2", "A-1"}, ""},
      {"limit zero", "?limit=0", {}, "400 request.invalid_parameter limit"},
      {"limit too high", "?limit=501", {}, "400 request.invalid_parameter limit"},
      {"limit negative", "?limit=-1", {}, "400 request.invalid_parameter limit"},
      {"all in capitals", "?limit=ALL", {}, "400 request.invalid_parameter limit"},
      {"order without sort", "?order=desc", {}, "400 request.invalid_parameter order"},
      {"sort in capitals", "?sort=Customer", {}, "400 request.invalid_parameter sort"},
      {"by target descending, unweighed last",
       "?sort=target&order=desc",
       {"A-1", "A-2", "A-1", "B-2"},
       ""},
      {"by status", "?sort=status", {"A-2", "B-2", "A-1", "A-1"}, ""},
      {"grouped and cut", "?group=order&limit=2", {"A-1", "B-2"}, ""},
      {"group in capitals lists revisions", "?group=Order", {"A-1", "B-2", "A-2", "A-1"}, ""},
      {"query in capitals with umlauts", "?query=%C3%96ZLEM", {"B-2"}, ""},
      {"a blank query finds all", "?query=%20%20", {"A-1", "B-2", "A-2", "A-1"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Served s = Call("GET", "/api/v1/protocols" + c.query);
    if (!c.fault.empty()) {
      EXPECT_EQ(FaultOf(s.status, s.body), c.fault);
      // A refusal has no rows to compare, and the checks for status 200 below would not apply.
      continue;
    }
    ASSERT_EQ(s.status, 200) << s.body;
    EXPECT_EQ(order_numbers(s.body), c.orders) << s.body;
  }
  // Grouping keeps the latest revision of each order and adds how many there are: A-1 stands once,
  // with revision 2 of 2. The count is of the rows returned, here one.
  const Served grouped = Call("GET", "/api/v1/protocols?group=order&limit=1");
  EXPECT_THAT(grouped.body, HasSubstr(R"({"protocols":[{"revisionCount":2,"orderNumber":"A-1",)"
                                      R"("revision":2,"isLatest":true,)"
                                      R"("customer":"Erika Muster","measuredGrams":10.05,)"
                                      R"("targetGrams":10,"status":"within","recordedAt":)"));
  EXPECT_THAT(grouped.body, HasSubstr(R"("released":false}],"count":1})"));

  // The history of one order starts at revision 1 and runs upwards, the reverse of the overview
  // list.
  const Served history = Call("GET", "/api/v1/protocols/A-1");
  ASSERT_EQ(history.status, 200) << history.body;
  EXPECT_THAT(history.body, HasSubstr(R"({"orderNumber":"A-1","revisions":[{"orderNumber":"A-1",)"
                                      R"("revision":1,)"));
  EXPECT_THAT(history.body, HasSubstr(R"("count":2})"));
  const Served none = Call("GET", "/api/v1/protocols/C-1");
  EXPECT_EQ(FaultOf(none.status, none.body), "404 document.not_found");
  EXPECT_THAT(none.body, HasSubstr(R"("params":{"orderNumber":"C-1"})"));
  // The path decodes to "C 1". A number that is not well formed is told apart from a well-formed
  // one without records, which is a 404.
  const Served blank = Call("GET", "/api/v1/protocols/C%201");
  EXPECT_EQ(FaultOf(blank.status, blank.body), "422 validation.malformed");
}

// A release is bound to the person behind the station token. The steps try it without a token, in
// rehearsal, properly, a second time, and for an order that was never weighed.
TEST_F(ApiWeighingTest, ReleaseNeedsAStationTokenAndHappensOnce) {
  const std::string token = CheckIn();
  ASSERT_EQ(Call("POST", "/api/v1/scan/weight", Weight("A-1"), kAtKasse).status, 201);
  const std::string path = "/api/v1/protocols/A-1/release";
  // A missing token and one made of blanks get the same answer; the station header alone does not
  // identify anyone who could sign.
  for (const std::string& body : {std::string("{}"), std::string(R"({"stationToken":"  "})")}) {
    const Served s = Call("POST", path, body, kAtKasse);
    EXPECT_EQ(FaultOf(s.status, s.body), "403 authz.station_token_invalid");
  }
  // The token is valid, so the refusal comes from the mode. Nothing may be appended here, or the
  // release below would not be revision 2.
  test_mode_ = true;
  const Served rehearsal = Call("POST", path, R"({"stationToken":")" + token + R"("})", kAtKasse);
  EXPECT_EQ(FaultOf(rehearsal.status, rehearsal.body), "409 weighing.rehearsal");
  test_mode_ = false;

  // The signedBy in the body is not taken over: the answer names Bea Filler, whom the token
  // identifies.
  const Served released = Call(
      "POST", path, R"({"signedBy":"Someone Else","stationToken":")" + token + R"("})", kAtKasse);
  ASSERT_EQ(released.status, 201) << released.body;
  EXPECT_THAT(released.body, HasSubstr(R"("release":{"type":"internal-release",)"
                                       R"("algorithm":"HMAC-SHA256","value":")"));
  EXPECT_THAT(released.body, HasSubstr(R"("signedBy":"Bea Filler","signedAt":)"));
  // The weighing was revision 1; the release is appended as the next one and does not alter it.
  EXPECT_THAT(released.body, HasSubstr(R"("revision":2,)"));
  const Served again = Call("POST", path, R"({"stationToken":")" + token + R"("})", kAtKasse);
  EXPECT_EQ(FaultOf(again.status, again.body), "409 weighing.already_released");
  // An order without a weighing is a conflict here, not a 404 as when its history is read.
  const Served unrecorded = Call("POST", "/api/v1/protocols/Z-1/release",
                                 R"({"stationToken":")" + token + R"("})", kAtKasse);
  EXPECT_EQ(FaultOf(unrecorded.status, unrecorded.body), "409 weighing.not_recorded");

  // With a limit of 1 the newest entry is returned, which is the one that carries the release.
  const Served row = Call("GET", "/api/v1/protocols?limit=1");
  EXPECT_THAT(row.body, HasSubstr(R"("released":true,"release":{"type":"internal-release",)"
                                  R"("signedBy":"Bea Filler",)"));
}

// The credential registry behind password approvals: "richtig" confirms the
// signed-in account as Anna Beispiel, a pharmacist of "nord".
class PasswordRegistry final : public integrations::release::Registry {
 public:
  errs::Result<integrations::release::Identity> Reauthenticate(
      const ctx::Context&, const integrations::release::Request& request) override {
    // Counted before the password is compared, so wrong attempts count too. A count of zero
    // therefore proves that no password got this far.
    ++asked;
    if (request.password.view() != "richtig") {
      return errs::Fail(apperr::New("auth.invalid_credentials"));
    }
    // The user is taken from the request, so the confirmed identity is the account that asked; the
    // name that ends up on the protocol comes from here.
    return integrations::release::Identity{.user_id = request.user_id,
                                           .username = "anna",
                                           .display_name = "Anna Beispiel",
                                           .role = "pharmacist",
                                           .pharmacy_id = "nord",
                                           .active = true};
  }
  std::atomic<int> asked{0};
};

// Adds what a collective release needs on top of the weighing: password confirmation, a limit on
// attempts and the queue of approvals.
class ApiReleaseProtocolsTest : public ApiWeighingTest {
 protected:
  void SetUp() override {
    ApiWeighingTest::SetUp();
    // Needed again at this level, since a return in the parent's set-up does not stop this one.
    if (IsSkipped() || HasFatalFailure()) return;
    WeighingDeps& w = f_.options.weighing;
    w.release.reauth = integrations::release::NewAuthenticator(registry_).value();
    // The throttle runs on the fixture's clock, so its waiting times depend on the test's time and
    // not on real time.
    w.release.approvals = *kalvento::auth::NewThrottle(
        kalvento::auth::Kind::kPassword, {kalvento::auth::WithThrottleClock(f_.clock.Func())});
    w.approvals_queue = std::make_shared<domain::approvals::Queue>();
  }
  // Sends no station header: a collective release rests on the signed-in account and its password,
  // not on a station token.
  Served Collective(std::string_view body) {
    return Call("POST", "/api/v1/protocols/releases", std::string(body));
  }
  std::shared_ptr<PasswordRegistry> registry_ = std::make_shared<PasswordRegistry>();
};

// The protocols are released one by one under a single password, so one that cannot be released
// does not hold back the others. A wrong password refuses the request as a whole.
TEST_F(ApiReleaseProtocolsTest, ReleasesTheListedProtocolsWithOnePassword) {
  ASSERT_EQ(Call("POST", "/api/v1/scan/weight", Weight("A-1"), kAtKasse).status, 201);
  ASSERT_EQ(Call("POST", "/api/v1/scan/weight", Weight("A-3"), kAtKasse).status, 201);
  // Z-9 was never weighed. " A-3" has a leading blank, which is trimmed before the lookup and is
  // gone from the outcome.
  const Served s = Collective(R"({"password":"richtig","orderNumbers":["A-1","Z-9"," A-3"]})");
  ASSERT_EQ(s.status, 200) << s.body;
  // Two of three were signed, so "ok" is false and "partial" is true. The outcomes keep the order
  // of the request.
  EXPECT_EQ(s.body,
            R"({"ok":false,"partial":true,"method":"internal","signedCount":2,"failedCount":1,)"
            R"("outcomes":[{"orderNumber":"A-1","ok":true},{"orderNumber":"Z-9","ok":false},)"
            R"({"orderNumber":"A-3","ok":true}]})"
            "\n");
  EXPECT_THAT(Call("GET", "/api/v1/protocols?limit=5").body,
              HasSubstr(R"("release":{"type":"internal-release","signedBy":"Anna Beispiel",)"));
  EXPECT_EQ(Revisions("A-1"), 2u);
  // A-1 is already released and is the only one listed, so nothing is signed and the result is not
  // even partial.
  const Served again = Collective(R"({"password":"richtig","orderNumbers":["A-1"]})");
  EXPECT_THAT(again.body, ::testing::StartsWith(R"({"ok":false,"partial":false,)"));
  const Served wrong = Collective(R"({"password":"falsch","orderNumbers":["A-1"]})");
  EXPECT_EQ(FaultOf(wrong.status, wrong.body), "401 auth.invalid_credentials");
}

// What can be refused without the password has to be refused first, so that a faulty list or a
// rehearsal does not use up an attempt.
TEST_F(ApiReleaseProtocolsTest, RefusesQESListsAndRehearsalsBeforeAnyPassword) {
  struct Case {
    const char* name;
    std::string body;
    const char* fault;
  };
  const Case cases[] = {
      {"qes", R"({"method":"qes","password":"richtig","orderNumbers":["A-1"]})",
       R"({"field":"method","code":"validation.malformed"})"},
      {"129 characters",
       R"({"password":"richtig","orderNumbers":[")" + std::string(129, 'A') + R"("]})",
       R"("field":"orderNumbers","code":"validation.too_long","params":{"limit":128})"},
      {"a zero-width space", R"({"password":"richtig","orderNumbers":["A\u200b1"]})",
       R"({"field":"orderNumbers","code":"validation.malformed"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Served s = Collective(c.body);
    EXPECT_EQ(FaultOf(s.status, s.body), "422 validation.failed") << s.body;
    EXPECT_THAT(s.body, HasSubstr(c.fault));
  }
  test_mode_ = true;
  // The password is wrong on purpose: checked first, it would give a 401 instead of the
  // rehearsal's 409.
  const Served rehearsal = Collective(R"({"password":"falsch","orderNumbers":["A-1"]})");
  EXPECT_EQ(FaultOf(rehearsal.status, rehearsal.body), "409 weighing.rehearsal");
  EXPECT_EQ(registry_->asked.load(), 0) << "no password was examined";
}

// Verifies the chain once as recorded and once after an entry was changed behind the application's
// back, then tries the route as a pharmacist.
TEST_F(ApiWeighingTest, ChainVerificationIsForAdministratorsAndSeesTampering) {
  ASSERT_EQ(Call("POST", "/api/v1/scan/weight", Weight("A-1"), kAtKasse).status, 201);
  ASSERT_EQ(Call("POST", "/api/v1/scan/weight", Weight("A-2"), kAtKasse).status, 201);
  const Served intact = Call("GET", "/api/v1/protocol-chain");
  ASSERT_EQ(intact.status, 200) << intact.body;
  EXPECT_THAT(intact.body, HasSubstr(R"({"valid":true,"count":2,"brokenAt":null,"head":")"));

  // The trigger keeps journal rows from being changed, so it is switched off for this one update
  // and on again right after.
  Admin("ALTER TABLE " + name_ + ".journal DISABLE TRIGGER journal_append_only");
  // Puts the hash of the hash in place of the stored one. It still has the form of a hash, so it
  // is the verification that has to notice the mismatch, at entry 2.
  Admin("UPDATE " + name_ + ".journal SET hash = sha256(hash) WHERE tenant = 'nord' AND seq = 2");
  Admin("ALTER TABLE " + name_ + ".journal ENABLE TRIGGER journal_append_only");
  // A broken chain is a finding and not a failure of the request, hence still 200, with the
  // position of the first entry that does not fit.
  const Served broken = Call("GET", "/api/v1/protocol-chain");
  ASSERT_EQ(broken.status, 200) << broken.body;
  EXPECT_THAT(broken.body, HasSubstr(R"({"valid":false,"count":2,"brokenAt":2,)"));

  cookie_ = Token(authz::Role::kPharmacist);
  const Served pharmacist = Call("GET", "/api/v1/protocol-chain");
  EXPECT_EQ(pharmacist.status, 403) << pharmacist.body;
  EXPECT_THAT(CodeIn(pharmacist.body), HasSubstr("authz."));
}

// The handler of a paired workstation, as the per-device handler builds it.
class ApiWeighingCaptureTest : public ApiWeighingTest {
 protected:
  void SetUp() override {
    ApiWeighingTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The device is a separate thing from the station: requests below still come from the station
    // "kasse-1", while this identifier is part of the capture's key. It has to be set before the
    // first request, as it also selects how the body is read.
    f_.options.weighing.capture_device_id = "waage-2";
  }

  // Builds the same weight of A-1 with a capture identifier; changing just `value` or `id` gives a
  // request that differs from the default in that one respect.
  std::string Captured(std::string_view id = kCapture, std::string_view value = "10.05") {
    std::string body = Weight("A-1", R"(,"captureId":")" + std::string(id) + "\"");
    body.replace(body.find("10.05"), 5, value);
    return body;
  }
};

// A workstation that lost the answer sends its capture again. It must get the first answer back,
// while a request that merely reuses the identifier with other content or another user must learn
// nothing.
TEST_F(ApiWeighingCaptureTest, ARepeatedCaptureIsAnsweredFromItsReceipt) {
  const Served first = Call("POST", "/api/v1/scan/weight", Captured(), kAtKasse);
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_THAT(first.body,
              HasSubstr(R"("captureId":")" + std::string(kCapture) + R"(","requestDigest":")"));
  EXPECT_THAT(first.body, HasSubstr(R"(","committed":true})"));
  // Without the receipt this would be a second weighing of A-1 and end in the already-recorded
  // conflict. The body is compared as a whole with the first.
  const Served repeat = Call("POST", "/api/v1/scan/weight", Captured(), kAtKasse);
  EXPECT_EQ(repeat.status, 201) << repeat.body;
  EXPECT_EQ(repeat.body, first.body);
  EXPECT_EQ(Revisions("A-1"), 1u);

  const Served receipt = Call("GET", "/api/v1/scan/captures/" + std::string(kCapture));
  EXPECT_EQ(receipt.status, 200) << receipt.body;
  EXPECT_THAT(receipt.body, HasSubstr(R"("committed":true})"));

  struct Case {
    const char* name;
    std::string method, target, body, subject;
    std::string fault;
  };
  std::string aged = Captured();
  // Changes the confirmation age from 1000 to 1001 ms. The age is part of what the digest covers,
  // so a retry has to send the original body and not one with a fresh age.
  aged.replace(aged.find("1000"), 4, "1001");
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  // Mismatches of content, user and identifier share one code, so the answer does not tell which
  // of them failed. The doubled identifier differs only in case and is refused while the body is
  // read, as a bad request.
  const Case refused[] = {
      {"a changed value", "POST", "/api/v1/scan/weight", Captured(kCapture, "10.06"), "acct-1",
       "403 authz.forbidden"},
      {"a changed age", "POST", "/api/v1/scan/weight", aged, "acct-1", "403 authz.forbidden"},
      {"another user", "POST", "/api/v1/scan/weight", Captured(), "acct-2", "403 authz.forbidden"},
      {"another user's receipt", "GET", "/api/v1/scan/captures/" + std::string(kCapture), "",
       "acct-2", "403 authz.forbidden"},
      {"an upper-case identifier", "GET", "/api/v1/scan/captures/" + upper, "", "acct-1",
       "403 authz.forbidden"},
      {"a manual capture", "POST", "/api/v1/scan/weight",
       R"({"orderNumber":"A-5","operator":"A","confirmedAgeMs":1,"source":"manual","value":1,)"
       R"("captureId":"0123456789abcdef0123456789abcdee"})",
       "acct-1", "403 authz.forbidden"},
      {"the identifier twice in two cases", "POST", "/api/v1/scan/weight",
       Weight("A-6", R"(,"captureId":"0123456789abcdef0123456789abcde1","CaptureID":"x")"),
       "acct-1", "400 request.invalid_parameter"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // Role and pharmacy stay the same and just the account varies, so a refusal of "acct-2" is due
    // to the user alone.
    cookie_ = Token(authz::Role::kAdmin, Nord(), c.subject);
    // An empty body in the table means that none is sent, as for the GET rows.
    const Served s =
        Call(c.method, c.target, c.body.empty() ? std::optional<std::string>() : c.body, kAtKasse);
    EXPECT_EQ(FaultOf(s.status, s.body), c.fault) << s.body;
  }
  EXPECT_EQ(Revisions("A-1"), 1u);

  // The loop leaves the session of its last row behind, so the account is set explicitly for what
  // follows.
  cookie_ = Token(authz::Role::kAdmin, Nord(), "acct-1");
  // The capture reader insists on JSON as the content type; the next request shows that a charset
  // parameter is accepted.
  const Served typed = Call("POST", "/api/v1/scan/weight", Weight("A-7"),
                            {{"Content-Type", "text/plain"}, {"X-Station-Id", "kasse-1"}});
  EXPECT_EQ(FaultOf(typed.status, typed.body), "415 request.unsupported_media_type");
  const Served charset =
      Call("POST", "/api/v1/scan/weight", Weight("A-7"),
           {{"Content-Type", "application/json; charset=utf-8"}, {"X-Station-Id", "kasse-1"}});
  EXPECT_EQ(charset.status, 201) << charset.body;
  // A request without an identifier is still recorded on a paired handler, as an ordinary weighing
  // without a receipt in its answer.
  EXPECT_THAT(charset.body, Not(HasSubstr("captureId")));
}

// The shop refuses the completion's status write after the weighing was
// recorded: the identical capture sent again makes the write, and answers
// done only once the write went through.
TEST_F(ApiWeighingCaptureTest, ARepeatedCaptureFinishesTheStatusWriteLeftUndone) {
  // Ends inside the open string of captureId; the body below appends the identifier and the
  // closing quote.
  const std::string completes = R"(,"completion":{"status":"manufactured"},"captureId":")";
  struct Case {
    const char* name;
    std::string order;
    // The write's answer is lost although it reached the order.
    bool reached;
    // Counts the attempts, refused ones included. When the write never arrived there are three:
    // the first, the refused repeat and the successful retry. When it did arrive there is just the
    // first, because the retry finds the order already in its target status.
    std::size_t writes_after_retry;
  };
  const Case cases[] = {
      {"the write is made again", "A-50", false, 3},
      {"the write reached the order", "A-60", true, 1},
  };
  char id = 'a';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, so the expected counts start from zero.
    source_->writes.clear();
    source_->orders[c.order] = ShopOrder(c.order, ord::kStatusInProcess);
    // Thirty-two times "a", then "b" in the next row: valid lower-case hex, and a different
    // capture for each order.
    const std::string body = Weight(c.order, completes + std::string(32, id++) + "\"");
    // A plain error without a code of its own, as from a lost connection, so it surfaces as
    // internal.error.
    source_->write_error = errs::New("shop: connection reset");
    const Served first = Call("POST", "/api/v1/scan/weight", body, kAtKasse);
    EXPECT_EQ(FaultOf(first.status, first.body), "500 internal.error") << first.body;
    // The weighing was appended before the write failed, and it must stay the only one through the
    // retries that follow.
    EXPECT_EQ(Revisions(c.order), 1u);
    if (!c.reached) {
      // Refused again: the same failure, never done.
      const Served again = Call("POST", "/api/v1/scan/weight", body, kAtKasse);
      EXPECT_EQ(FaultOf(again.status, again.body), "500 internal.error") << again.body;
      EXPECT_THAT(again.body, HasSubstr(R"("weighingRecorded":true)"));
    } else {
      // Stands for the write that took effect although its answer was lost: the shop's order has
      // moved on, and the station does not know it.
      source_->orders[c.order].status = ord::kStatusManufactured;
    }
    source_->write_error = {};
    const Served retried = Call("POST", "/api/v1/scan/weight", body, kAtKasse);
    ASSERT_EQ(retried.status, 201) << retried.body;
    EXPECT_THAT(retried.body, HasSubstr(R"("committed":true})"));
    // Asserted rather than expected, since `back()` on an empty list would be undefined.
    ASSERT_EQ(source_->writes.size(), c.writes_after_retry);
    EXPECT_EQ(source_->writes.back().target, ord::kStatusManufactured);
    EXPECT_EQ(Revisions(c.order), 1u) << "the weighing is recorded once";
    // Done now: answered from the receipt without another write.
    const Served repeat = Call("POST", "/api/v1/scan/weight", body, kAtKasse);
    EXPECT_EQ(repeat.body, retried.body);
    EXPECT_EQ(source_->writes.size(), c.writes_after_retry);
  }
}

// Cancelling settles a capture whose fate the workstation does not know. If it was not recorded,
// the identifier is used up; if it was, the record stands and is returned.
TEST_F(ApiWeighingCaptureTest, ACancelledCaptureIsSpent) {
  const std::string id = "fedcba9876543210fedcba9876543210";
  // A digest of 64 characters, the same length as the one cut from a recorded answer at the end of
  // this test.
  const std::string digest(64, 'a');
  const std::string cancel = "/api/v1/scan/captures/" + id + "/cancel";
  const std::string body = R"({"requestDigest":")" + digest + R"("})";
  // The capture was never sent before. Cancelling it still succeeds and leaves a mark that the
  // later weighing runs into.
  const Served first = Call("POST", cancel, body);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, R"({"captureId":")" + id + R"(","requestDigest":")" + digest +
                            R"(","committed":false,"cancelled":true})" + "\n");
  // Cancelling twice gives the same answer, so a lost reply to the cancellation can simply be
  // asked for again.
  EXPECT_EQ(Call("POST", cancel, body).body, first.body);
  // A reading that arrives after its cancellation must not be recorded, even though nothing else
  // is wrong with it.
  const Served later = Call("POST", "/api/v1/scan/weight", Captured(id), kAtKasse);
  EXPECT_EQ(FaultOf(later.status, later.body), "403 authz.forbidden");
  EXPECT_EQ(Revisions("A-1"), 0u);

  // With 18 characters before and 2 after the 1005 letters, the body is 1025 bytes long, one more
  // than 1 KiB.
  const Served oversized =
      Call("POST", cancel, R"({"requestDigest":")" + std::string(1005, 'a') + R"("})");
  EXPECT_EQ(FaultOf(oversized.status, oversized.body), "400 request.invalid_parameter");

  // Cancelling a recorded capture answers its record.
  const Served recorded = Call("POST", "/api/v1/scan/weight", Captured(), kAtKasse);
  ASSERT_EQ(recorded.status, 201) << recorded.body;
  // The mark is 17 characters long, so `at` is the start of the digest, which the next line takes
  // with its 64 characters.
  const std::size_t at = recorded.body.find(R"("requestDigest":")") + 17;
  const std::string its_digest = recorded.body.substr(at, 64);
  // Sent with the digest the recording answered, the cancellation comes too late: it undoes
  // nothing and reports the capture as committed.
  const Served late = Call("POST", "/api/v1/scan/captures/" + std::string(kCapture) + "/cancel",
                           R"({"requestDigest":")" + its_digest + R"("})");
  EXPECT_EQ(late.status, 200) << late.body;
  EXPECT_THAT(late.body, HasSubstr(R"("committed":true})"));
}

}  // namespace
}  // namespace kalvento::httpapi::weighing
