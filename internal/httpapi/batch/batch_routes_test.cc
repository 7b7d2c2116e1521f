// The batch production routes over TLS, with runs, sequences, product
// types and fulfilment bookings stored in PostgreSQL, releases signed and
// verified by the installation's signer and approved through the sign-in
// service against the fake account service.

#include "internal/httpapi/batch/batch_routes.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/wiring/release_parts.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/documents/renderers/batchdocuments.h"
#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/domain/products/products_test_support.h"
#include "internal/domain/signatures/signatures_test_support.h"
#include "internal/httpapi/routes_test_support.h"
#include "internal/integrations/release/signer.h"
#include "internal/repository/batches/repository.h"
#include "internal/repository/products/repository.h"

namespace kalvento::httpapi::batch {
namespace {

namespace bp = domain::batchproduction;
namespace bfx = domain::batchproduction::fixtures;
using ::testing::HasSubstr;
using ::testing::Not;

// Joins the status and the fault code of an answer into one string, such as "404 batch.not_found".
// Invalid parameters add their name at the end, and an accepted create reads "201 " with nothing
// after the space, which is how the tables below mark success.
std::string RunFault(const fixtures::Served& s) { return fixtures::FaultOf(s.status, s.body); }

// Base of the route tests. Tests write runs straight into the repository that the routes read,
// then ask over HTTP. They may change f_.options until their first request; after that a change
// takes effect only through Rebuild().
class ApiBatchTest : public fixtures::RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so it has to be checked here
    // before st_ and the other base members are used.
    if (IsSkipped() || HasFatalFailure()) return;
    runs_ = std::make_shared<repository::batches::Repository>(*st_);
    // The same signer object signs the runs that Released() prepares and verifies them in the
    // routes below. With two different keys every prepared release would read as invalid.
    signer_ = integrations::release::NewSigner(std::string(32, 'k')).value();
    BatchProductionDeps& d = f_.options.batch_production;
    d.batches = runs_;
    // No verifier for qualified signatures is given, so only signatures of the internal signer can
    // be verified here.
    d.verifiers = bp::Verifiers{.internal = signer_, .qes = nullptr};
    // The routes take their time from the test clock, which is why answers carry fixed instants
    // such as 2026-03-02T09:00:00Z.
    d.now = f_.clock.Func();
    d.location = bfx::Berlin();
    ServeOverTLS();
    cookie_ = f_.Token(authz::Role::kPharmacist, nord_);
  }

  // Saves the run as it stands, past the checks of the routes, so tests can store states that no
  // request would produce. The check is non-fatal because gtest's ASSERT macros cannot be used in
  // a function that returns a value.
  bp::Batch Store(const bp::Batch& run) {
    EXPECT_TRUE(runs_->Save(ctx_, nord_, run));
    return run;
  }

  // Returns a signed copy of the run without storing it. Tests can therefore alter the copy after
  // signing and then Store() it, which gives a run whose signature no longer matches its figures.
  bp::Batch Released(bp::Batch run) {
    // The release is dated one hour after the run's own production, not by the fixture's clock, so
    // it follows production for runs of 2025 and of 2026 alike.
    bp::Releaser releaser(std::make_unique<bfx::TestClock>(run.produced_at + std::chrono::hours(1)),
                          signer_, nullptr);
    auto done = releaser.Release(nord_, &run, bp::ReleaseRequest{.pharmacist = "Apothekerin A"});
    EXPECT_TRUE(done) << done.error().Message();
    return run;
  }

  // Shared with the routes: what a test stores here is what the next request loads, and what a
  // request changes can be read back here.
  std::shared_ptr<repository::batches::Repository> runs_;
  std::shared_ptr<const integrations::release::Signer> signer_;
};

// The form of the number is judged before the store is asked. ABC-D01 is well formed but not
// stored and gives 404; abc-d01 gives 400. Lower case is not folded either, so DELETE on ab12-d01
// does not reach the stored AB12-D01.
TEST_F(ApiBatchTest, RunPathChecksNumberAndMethod) {
  Store(bfx::OpenRun("AB12", 1));
  struct Case {
    std::string method;
    std::string target;
    std::string fault;  // empty: 200
  } cases[] = {
      {"GET", "/api/v1/batch-production/AB12-D01", ""},
      {"HEAD", "/api/v1/batch-production/AB12-D01", ""},
      {"GET", "/api/v1/batch-production/ABC-D01", "404 batch.not_found"},
      {"GET", "/api/v1/batch-production/abc-d01", "400 batch.number_invalid"},
      {"DELETE", "/api/v1/batch-production/ab12-d01", "400 batch.number_invalid"},
      {"PUT", "/api/v1/batch-production/AB12-D01", "405 request.method_not_allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const fixtures::Served s = Call(c.method, c.target);
    if (c.fault.empty()) {
      EXPECT_EQ(s.status, 200) << s.body;
    } else {
      EXPECT_EQ(RunFault(s), c.fault) << s.body;
    }
    // HTTP requires a 405 answer to name the methods that the path does take.
    if (c.method == "PUT") {
      EXPECT_EQ(s.header.Get("Allow"), "DELETE, GET, HEAD");
    }
  }
}

// Follows one view through four states of a run: open, released with a matching signature,
// released with figures changed afterwards, and marked released with no signature at all. The
// header gives the verdict in each case, the body only where there is a release to describe.
TEST_F(ApiBatchTest, RunViewCarriesTheReleaseVerdict) {
  const bp::Batch open = Store(bfx::OpenRun("AB12", 1));
  fixtures::Served s = Call("GET", "/api/v1/batch-production/AB12-D01");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.header.Get("X-Kalvento-Release-Integrity"), "");
  EXPECT_THAT(s.body, HasSubstr(R"({"batchNumber":"AB12-D01","sourceBatch":"AB12","day":")" +
                                open.day.String() + R"(","product":{"name":"Amnesia Haze",)"));
  // The total is derived from the other two figures: 10 packages of 5000 mg make 50000 mg.
  EXPECT_THAT(s.body, HasSubstr(R"("fillWeightMg":5000,"packageCount":10,"totalWeightMg":50000,)"));
  EXPECT_THAT(s.body, HasSubstr(R"("soldCount":0,"remaining":10,"status":"open","createdAt")"));
  EXPECT_THAT(s.body, Not(HasSubstr(R"("release")")));

  Store(Released(bfx::OpenRun("AB12", 2)));
  s = Call("GET", "/api/v1/batch-production/AB12-D02");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.header.Get("X-Kalvento-Release-Integrity"), "verified");
  EXPECT_THAT(s.body, HasSubstr(R"("status":"released","release":{"kind":"internal-release",)"
                                R"("algorithm":"HMAC-SHA256","signedBy":"Apothekerin A",)"));
  EXPECT_THAT(s.body, HasSubstr(R"("integrity":"verified","container":"unknown",)"
                                R"("qualifiedContainer":false})"));

  // A signature over other figures no longer verifies.
  bp::Batch tampered = Released(bfx::OpenRun("AB12", 3));
  // The signature was made over 10 packages. Storing 12 leaves the signature in place but makes it
  // fail, so the run keeps its release object with the verdict "invalid" and a reason.
  tampered.package_count = 12;
  Store(tampered);
  s = Call("GET", "/api/v1/batch-production/AB12-D03");
  EXPECT_EQ(s.header.Get("X-Kalvento-Release-Integrity"), "invalid");
  EXPECT_THAT(s.body, HasSubstr(R"("integrity":"invalid","reason":")"));

  // Released without any signature.
  bp::Batch unsigned_run = bfx::OpenRun("AB12", 4);
  // Setting the status alone creates no signature. The header must still say "invalid", since the
  // status claims a release that nothing proves, while the body has no release object to show.
  unsigned_run.status = bp::Status::kReleased;
  Store(unsigned_run);
  s = Call("GET", "/api/v1/batch-production/AB12-D04");
  EXPECT_EQ(s.header.Get("X-Kalvento-Release-Integrity"), "invalid");
  EXPECT_THAT(s.body, Not(HasSubstr(R"("release")")));
}

// Covers the three cases that decide a delete: open and unsigned goes, released stays, and open
// but signed stays too.
TEST_F(ApiBatchTest, DeleteRemovesOnlyUnsignedOpenRuns) {
  Store(bfx::OpenRun("AB12", 1));
  Store(Released(bfx::OpenRun("AB12", 2)));
  bp::Batch signed_open = Released(bfx::OpenRun("AB12", 3));
  // Puts the status back to open but keeps the signature. A delete that looked at the status alone
  // would remove this run; the expected 409 shows that the signature counts as well.
  signed_open.status = bp::Status::kOpen;
  Store(signed_open);

  const fixtures::Served gone = Call("DELETE", "/api/v1/batch-production/AB12-D01");
  EXPECT_EQ(gone.status, 204);
  EXPECT_EQ(gone.body, "");
  EXPECT_EQ(RunFault(Call("GET", "/api/v1/batch-production/AB12-D01")), "404 batch.not_found");
  for (const std::string nr : {"AB12-D02", "AB12-D03"}) {
    SCOPED_TRACE(nr);
    EXPECT_EQ(RunFault(Call("DELETE", "/api/v1/batch-production/" + nr)),
              "409 batch.already_released");
    // A refused delete must leave the run readable, not merely answer with a fault.
    EXPECT_EQ(Call("GET", "/api/v1/batch-production/" + nr).status, 200);
  }
}

// A release stored after the DELETE loaded the open run keeps the run.
TEST_F(ApiBatchTest, ADeleteOverlappingAReleaseKeepsTheReleasedRun) {
  const bp::Batch open = Store(bfx::OpenRun("AB12", 1));
  auto hooked = std::make_shared<bfx::HookedRuns>(runs_);
  // Runs between the route's load and its delete, and stores the released form of the very run the
  // route has just seen as open. Only a check made again at the moment of deletion can notice it.
  hooked->before_delete = [&] { Store(Released(open)); };
  // Set before the first request of this test, so the routes are built with the hooked repository
  // and no Rebuild() is needed.
  f_.options.batch_production.batches = hooked;
  EXPECT_EQ(RunFault(Call("DELETE", "/api/v1/batch-production/AB12-D01")),
            "409 batch.already_released");
  const fixtures::Served kept = Call("GET", "/api/v1/batch-production/AB12-D01");
  EXPECT_EQ(kept.status, 200) << kept.body;
  EXPECT_THAT(kept.body, HasSubstr(R"("status":"released")"));
}

// The run numbers of a list answer, in order.
std::vector<std::string> RunNumbersIn(std::string_view body) {
  // Reads the numbers by plain text search, not by parsing JSON, so the result keeps the order of
  // the items in the body. That order is what the sorting checks compare.
  std::vector<std::string> out;
  constexpr std::string_view kMark = R"("batchNumber":")";
  // Searching on from at + 1 steps past the mark just found; starting again at the same place
  // would find it forever.
  for (std::size_t at = body.find(kMark); at != std::string_view::npos;
       at = body.find(kMark, at + 1)) {
    const std::size_t from = at + kMark.size();
    // Takes the text up to the next quote, so "batchNumber":"AB12-D03" yields AB12-D03. Run
    // numbers contain no quotes, so no escapes need handling.
    out.emplace_back(body.substr(from, body.find('"', from) - from));
  }
  return out;
}

// The day parameter chooses the day of the quota summary and does not filter the items: a day
// without runs still lists all stored ones. Sorting, paging and the parameter faults are checked
// on the same three runs.
TEST_F(ApiBatchTest, ListPagesSortsAndSummarises) {
  Store(bfx::OpenRun("AB12", 1));
  Store(Released(bfx::OpenRun("AB12", 2)));
  bp::Batch tampered = Released(bfx::OpenRun("AB12", 3));
  // Both figures are changed after signing, so this run counts in the total but neither as open
  // nor as released. That is why the summary below reads total 3, open 1, released 1.
  tampered.package_count = 12;
  tampered.sold_count = 2;
  Store(tampered);

  fixtures::Served s = Call("GET", "/api/v1/batch-production?day=2025-03-07");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(RunNumbersIn(s.body), (std::vector<std::string>{"AB12-D03", "AB12-D02", "AB12-D01"}));
  EXPECT_THAT(s.body, HasSubstr(R"(],"page":1,"size":50,"total":3,"summary":{"total":3,"open":1,)"
                                R"("released":1,)"));
  // The quota counts packages of the day whatever the state of their run: 10 + 10 + 12 = 32
  // produced, which leaves 100 - 32 = 68. The sold figure is the 2 set on the changed run.
  EXPECT_THAT(s.body, HasSubstr(R"("sold":2,"day":"2025-03-07","runs":3,)"
                                R"("quota":{"limit":100,"produced":32,"remaining":68}}})"));
  // The list leaves out the signature images, which would otherwise be repeated in full for each
  // drawn release.
  EXPECT_THAT(s.body, Not(HasSubstr("signatureImage")));

  // With one run to a page, page 3 is the third run of the sorted list. The day is the one after
  // production, so its quota is untouched although the list still has its runs.
  s = Call("GET", "/api/v1/batch-production?day=2025-03-08&sort=stock&order=desc&size=1&page=3");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(RunNumbersIn(s.body), (std::vector<std::string>{"AB12-D01"}));
  EXPECT_THAT(s.body, HasSubstr(R"("runs":0,"quota":{"limit":100,"produced":0,"remaining":100})"));
  s = Call("GET", "/api/v1/batch-production?sort=number&size=200");
  EXPECT_EQ(RunNumbersIn(s.body), (std::vector<std::string>{"AB12-D01", "AB12-D02", "AB12-D03"}));
  // A page past the end is not a fault: it has no items, but still reports the full total so a
  // caller can find its way back.
  s = Call("GET", "/api/v1/batch-production?page=99");
  EXPECT_THAT(s.body, HasSubstr(R"({"items":[],"page":99,"size":50,"total":3,)"));

  // Parameters are strict: 30 February does not exist, dates need both zeros, 201 is one past the
  // page size accepted above, and an order needs a sort. Where day and page are both wrong, the
  // fault names day.
  struct Case {
    std::string query;
    std::string fault;
  } cases[] = {
      {"day=2024-02-30", "400 request.invalid_parameter day"},
      {"day=2024-2-3", "400 request.invalid_parameter day"},
      {"size=201", "400 request.invalid_parameter size"},
      {"page=0", "400 request.invalid_parameter page"},
      {"sort=number&order=DESC", "400 request.invalid_parameter order"},
      {"order=asc", "400 request.invalid_parameter order"},
      {"sort=colour", "400 request.invalid_parameter sort"},
      {"day=x&page=0", "400 request.invalid_parameter day"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(RunFault(Call("GET", "/api/v1/batch-production?" + c.query)), c.fault);
  }
  const fixtures::Served put = Call("PUT", "/api/v1/batch-production");
  EXPECT_EQ(RunFault(put), "405 request.method_not_allowed");
}

// The role check comes before anything else on these paths. Operators and products have no source
// wired in this fixture and would give 503, yet a platform token gets 403 there too.
TEST_F(ApiBatchTest, GateAndAbsentDependencies) {
  Store(bfx::OpenRun("AB12", 1));
  const std::string pharmacy = cookie_;
  cookie_ = f_.PlatformToken();
  const std::pair<std::string, std::string> everywhere[] = {
      {"GET", "/api/v1/batch-production/AB12-D01"},
      {"POST", "/api/v1/batch-production"},
      {"PUT", "/api/v1/batch-production/AB12-D01/weights"},
      {"POST", "/api/v1/batch-production/AB12-D01/sales"},
      {"GET", "/api/v1/batch-production/AB12-D01/documents/label"},
      {"GET", "/api/v1/batch-production/operators"},
      {"GET", "/api/v1/batch-production/products"},
  };
  for (const auto& [method, target] : everywhere) {
    SCOPED_TRACE(method + " " + target);
    EXPECT_EQ(RunFault(Call(method, target, "{}")), "403 authz.platform_admin_has_no_tenant_data");
  }
  // Back to the pharmacist's token, since the platform token would be refused before the absent
  // repository could matter.
  cookie_ = pharmacy;
  f_.options.batch_production.batches = nullptr;
  // The server has already answered requests with the old options, so the missing repository shows
  // only after a rebuild.
  Rebuild();
  EXPECT_EQ(RunFault(Call("GET", "/api/v1/batch-production/AB12-D01")), "503 internal.unavailable");
}

// Checks the translation from domain errors to API faults without a server. Each code passes on
// only the counts that belong to it: the quota error for batch.run_too_large also holds an already
// of 0 and a remaining of 100, but only limit and requested are expected for it.
TEST(BatchFaultTest, CarriesTheCountsOfItsCode) {
  struct Case {
    errs::Error err;
    std::string code;
    std::vector<std::pair<std::string, std::int64_t>> params;
  } cases[] = {
      {bp::NewError(bp::Fault{.code = apperr::Code("batch.stock_insufficient"), .remaining = 3}),
       "batch.stock_insufficient",
       {{"remaining", 3}}},
      {bp::NewError(bp::Fault{
           .code = apperr::Code("batch.weight_count_mismatch"), .expected = 10, .got = 9}),
       "batch.weight_count_mismatch",
       {{"expected", 10}, {"got", 9}}},
      {bp::NewError(bp::Fault{.code = apperr::Code("batch.sold_count_negative"), .got = -2}),
       "batch.sold_count_negative",
       {{"soldCount", -2}}},
      {bp::CodeError(apperr::Code("batch.not_released")), "batch.not_released", {}},
      {domain::production::NewQuotaError(apperr::Code("batch.daily_limit_exceeded"), 100, 60, 41,
                                         40),
       "batch.daily_limit_exceeded",
       {{"already", 60}, {"limit", 100}, {"remaining", 40}, {"requested", 41}}},
      {domain::production::NewQuotaError(apperr::Code("batch.run_too_large"), 100, 0, 101, 100),
       "batch.run_too_large",
       {{"limit", 100}, {"requested", 101}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Reads the fault back out of the translated error; an error without one would leave the
    // optional empty and end the test here.
    const std::optional<apperr::Error> fault = apperr::From(BatchFault(c.err));
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->code().String(), c.code);
    std::vector<std::pair<std::string, std::int64_t>> got;
    // Collects the actual value for each wanted name, so a mismatch is printed as whole lists side
    // by side instead of one number at a time.
    for (const auto& [name, want] : c.params) {
      const apperr::ParamValue* value = fault->params() ? fault->params()->Find(name) : nullptr;
      const std::int64_t* number = value ? std::get_if<std::int64_t>(value) : nullptr;
      // -999 marks a parameter that is absent or not an integer. No expected value equals it, so
      // either case shows as a difference.
      got.emplace_back(name, number ? *number : -999);
    }
    EXPECT_EQ(got, c.params);
    // A code without counts must carry no parameter object at all, not an empty one.
    if (c.params.empty()) {
      EXPECT_FALSE(fault->params().has_value());
    }
  }
  // An invalid charge sequence comes from stored data and not from the request, so it is answered
  // as a server error.
  EXPECT_EQ(apperr::StatusOf(BatchFault(bp::kErrChargeSequenceInvalid)), 500);
}

// Words such as coverage and products stand in the same place as a run number. The 405 with the
// word's own Allow list shows that the route for the word was chosen; a number route would
// complain about the number's form.
TEST_F(ApiBatchTest, EveryPathAdmitsOnlyItsOwnMethods) {
  struct Case {
    std::string method;
    std::string target;
    std::string allow;
  } cases[] = {
      {"PUT", "/api/v1/batch-production", "GET, HEAD, POST"},
      {"GET", "/api/v1/batch-production/AB12-D01/weights", "PUT"},
      {"GET", "/api/v1/batch-production/AB12-D01/sales", "POST"},
      {"PUT", "/api/v1/batch-production/AB12-D01/release", "POST"},
      {"POST", "/api/v1/batch-production/AB12-D01/documents/label", "GET, HEAD"},
      {"GET", "/api/v1/batch-production/coverage", "POST"},
      {"GET", "/api/v1/batch-production/fulfilment", "POST"},
      {"POST", "/api/v1/batch-production/products", "GET, HEAD"},
      {"DELETE", "/api/v1/batch-production/operators", "GET, HEAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const fixtures::Served s = Call(c.method, c.target);
    EXPECT_EQ(RunFault(s), "405 request.method_not_allowed") << s.body;
    EXPECT_EQ(s.header.Get("Allow"), c.allow);
  }
  // The fixed words are never taken for run numbers; HEAD counts as GET.
  EXPECT_EQ(Call("HEAD", "/api/v1/batch-production/operators").status, 503);
  // This fixture wires neither a catalogue nor a fulfilment service, so 503 proves that the
  // request reached the right handler.
  EXPECT_EQ(RunFault(Call("GET", "/api/v1/batch-production/products")), "503 internal.unavailable");
  EXPECT_EQ(RunFault(Call("POST", "/api/v1/batch-production/coverage", "{}")),
            "503 internal.unavailable");
}

// Answers whether released product types are required as the test says.
class FixedRequirement final : public domain::products::DocumentRequirement {
 public:
  // Ignores the tenant and reads the flag on each call, so a test can switch the requirement
  // between two requests without a rebuild.
  errs::Result<bool> RequireReleasedProductTypes(const ctx::Context&, const tenant::ID&) override {
    return required;
  }
  // Atomic because the test sets it on its own thread while the server's threads read it.
  std::atomic<bool> required{false};
};

// Adds the product type gate to the base fixture. The requirement starts as false, so creates pass
// without any product type until a test asks for one.
class ApiBatchCreateTest : public ApiBatchTest {
 protected:
  void SetUp() override {
    ApiBatchTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    namespace pd = domain::products;
    types_ = pd::NewTypeService(repository::products::NewProductTypeRepository(*st_),
                                pd::fixtures::ReleaseSigner(), pd::fixtures::InternalOnly(),
                                bfx::Berlin())
                 .value();
    auto requirement = std::make_unique<FixedRequirement>();
    // The plain pointer has to be taken before the next statement moves the owner into the gate.
    // It stays usable as long as gate_ lives.
    requirement_ = requirement.get();
    gate_ = pd::NewGate(types_, std::move(requirement)).value();
    // The options hold only the address; gate_ keeps the object alive for the requests of the
    // test.
    f_.options.batch_production.product_gate = gate_.get();
  }

  // A create of `count` packages of Amnesia Haze from charge AB12, members
  // replaced or added as JSON texts.
  fixtures::Served Create(std::int64_t count,
                          const std::map<std::string, std::string>& members = {}) {
    // These defaults make an acceptable create, so a test names only the member it cares about and
    // any fault comes from that member.
    std::map<std::string, std::string> all{
        {"productName", R"("Amnesia Haze")"}, {"productKind", R"("flower")"},
        {"sourceBatch", R"("AB12")"},         {"fillWeightMg", "5000"},
        {"operator", R"("Petra")"},           {"packageCount", std::to_string(count)}};
    // Values are JSON texts and go in unchecked. A test can therefore send a wrong type, such as a
    // package count in quotes, or a member that the route does not know.
    for (const auto& [name, value] : members) all[name] = value;
    std::string body;
    for (const auto& [name, value] : all) {
      // The first member opens the object and the later ones are led by a comma. Without extra
      // members the body begins {"fillWeightMg":5000,"operator": because the map sorts by name.
      // The closing brace is added when the body is sent.
      body += (body.empty() ? "{\"" : ",\"") + name + "\":" + value;
    }
    return Call("POST", "/api/v1/batch-production", body + "}");
  }

  std::shared_ptr<const domain::products::TypeService> types_;
  std::shared_ptr<const domain::products::Gate> gate_;
  // Owned by the gate.
  FixedRequirement* requirement_ = nullptr;
};

// Follows a create from its raw texts to the numbered run, then shows which refused creates leave
// the numbering of a charge untouched.
TEST_F(ApiBatchCreateTest, CreatesANumberedOpenRun) {
  // A member that the route does not know is refused and not ignored.
  EXPECT_EQ(RunFault(Create(10, {{"sourceBatch2", "1"}})), "400 request.invalid_parameter");
  // Exactly 100 packages fill the day in one run. The texts show what is cleaned: the operator
  // loses its outer blanks, the charge " ab-12 " becomes AB-12, and the notes keep their blanks.
  fixtures::Served s = Create(
      100,
      {{"operator", R"(" Bernd ")"}, {"notes", R"(" frisch ")"}, {"sourceBatch", R"(" ab-12 ")"}});
  ASSERT_EQ(s.status, 201) << s.body;
  EXPECT_EQ(s.header.Get("X-Kalvento-Release-Integrity"), "");
  // Now is 10:00 in Berlin on 2 March 2026; the use-by date is 10:00 on
  // 2 June, in summer time.
  EXPECT_THAT(s.body, HasSubstr(R"({"batchNumber":"AB-12-D01","sourceBatch":"AB-12",)"
                                R"("day":"2026-03-02",)"));
  EXPECT_THAT(s.body, HasSubstr(R"("applicationRoute":"none",)"));
  EXPECT_THAT(s.body, HasSubstr(R"("packageCount":100,"totalWeightMg":500000,)"
                                R"("producedAt":"2026-03-02T09:00:00Z",)"
                                R"("useByDate":"2026-06-02T08:00:00Z","expired":false,)"
                                R"("operator":"Bernd","notes":" frisch ",)"));
  EXPECT_THAT(s.body, HasSubstr(R"("status":"open","createdAt":"2026-03-02T09:00:00Z")"));
  EXPECT_EQ(Call("GET", "/api/v1/batch-production/AB-12-D01").status, 200);

  // The day is full; refused creates, for the day or for a value, take no
  // number of the charge.
  s = Create(1, {{"sourceBatch", R"("XY")"}});
  EXPECT_EQ(RunFault(s), "409 batch.daily_limit_exceeded");
  EXPECT_THAT(s.body, HasSubstr(R"("params":{"already":100,"limit":100,"remaining":0,)"));
  // Six refusals in a row on a day that still has room, so the zero weight is the only reason for
  // them. Had any of them used up a number, the next create for XY could not become XY-D01.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(RunFault(Create(1, {{"fillWeightMg", "0"},
                                  {"producedAt", R"("2026-01-05")"},
                                  {"sourceBatch", R"("XY")"}})),
              "422 batch.fill_weight_required");
  }
  // An extract keeps its route, a flower never has one.
  s = Create(1, {{"productKind", R"("extract")"},
                 {"applicationRoute", R"("peroral")"},
                 {"producedAt", R"("2026-01-05")"},
                 {"sourceBatch", R"("XY")"}});
  ASSERT_EQ(s.status, 201) << s.body;
  EXPECT_THAT(s.body, HasSubstr(R"({"batchNumber":"XY-D01",)"));
  EXPECT_THAT(s.body, HasSubstr(R"("day":"2026-01-05",)"));
  EXPECT_THAT(s.body, HasSubstr(R"("kind":"extract",)"));
  EXPECT_THAT(s.body, HasSubstr(R"("applicationRoute":"peroral",)"));
  // A bare date means the start of that day in Berlin. In January Berlin is one hour ahead of UTC,
  // so 5 January begins at 23:00 UTC on the 4th, while the day member stays 5 January.
  EXPECT_THAT(s.body, HasSubstr(R"("producedAt":"2026-01-04T23:00:00Z",)"));
  s = Create(1, {{"applicationRoute", R"("inhalation")"},
                 {"producedAt", R"("2026-01-05")"},
                 {"sourceBatch", R"("XY")"}});
  ASSERT_EQ(s.status, 201) << s.body;
  EXPECT_THAT(s.body, HasSubstr(R"({"batchNumber":"XY-D02",)"));
  // The requested route is dropped for a flower, not refused: the create succeeds and the view
  // says "none".
  EXPECT_THAT(s.body, HasSubstr(R"("applicationRoute":"none",)"));
}

// Separates three kinds of refusal: 400 for JSON of the wrong type, 422 validation.failed for a
// malformed field, and 422 with a batch code for a value that is well formed but breaks a
// production rule.
TEST_F(ApiBatchCreateTest, RefusesBadRequestsWithTheirFaults) {
  // Two wrong fields must come back in one answer. "Flower" also shows that the kinds are
  // case-sensitive.
  const fixtures::Served both =
      Create(1, {{"productKind", R"("Flower")"}, {"applicationRoute", R"("oral")"}});
  EXPECT_EQ(both.status, 422) << both.body;
  EXPECT_THAT(both.body, HasSubstr(R"({"field":"productKind","code":"validation.malformed",)"
                                   R"("params":{"pattern":"flower|extract"}},)"
                                   R"({"field":"applicationRoute","code":"validation.malformed",)"
                                   R"("params":{"pattern":"inhalation|peroral"}})"));
  // The production instant takes up to three decimals of a second and only the Z form: a fourth
  // digit or an offset is refused. The clock stands at 09:00:00Z on 2 March, so 09:00:03Z that day
  // and 3 March both lie in the future and are refused as production dates.
  struct Case {
    std::string member;
    std::string value;
    std::string fault;
  } cases[] = {
      {"producedAt", R"("2026-03-01T08:00:00.123Z")", "201 "},
      {"producedAt", R"("2026-03-02")", "201 "},
      {"applicationRoute", R"("none")", "201 "},
      {"applicationRoute", R"("")", "201 "},
      {"producedAt", R"("2026-03-01T08:00:00.1234Z")", "422 validation.failed"},
      {"producedAt", R"("2026-03-01T08:00:00+01:00")", "422 validation.failed"},
      {"producedAt", R"("2026-3-1")", "422 validation.failed"},
      {"producedAt", R"("2026-03-03")", "422 batch.production_date_invalid"},
      {"producedAt", R"("2026-03-02T09:00:03Z")", "422 batch.production_date_invalid"},
      {"productName", R"(" ")", "422 batch.product_name_required"},
      {"operator", R"("  ")", "422 validation.failed"},
      {"fillWeightMg", "0", "422 batch.fill_weight_required"},
      {"correctionFactor", R"("11")", "422 batch.correction_factor_invalid"},
      {"packageCount", R"("1")", "400 request.invalid_parameter packageCount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member + "=" + c.value);
    // One package each, so the accepted cases stay far below the daily ceiling and cannot spoil
    // the later ones.
    const fixtures::Served s = Create(1, {{c.member, c.value}});
    EXPECT_EQ(RunFault(s), c.fault) << s.body;
  }
  // Texts past their limits are refused at their fields; a name counts its
  // characters, a charge its normalised form (its run numbers must fit the
  // batch label's code).
  const std::string umlauts = [] {
    std::string text;
    // Each ü takes two bytes in UTF-8, so the text has 200 characters in 400 bytes. It is
    // accepted, while one more character is too long; a limit counted in bytes would refuse both.
    for (int i = 0; i < 200; ++i) text += "ü";
    return text;
  }();
  EXPECT_EQ(Create(1, {{"productName", "\"" + umlauts + "\""}}).status, 201);
  const fixtures::Served long_name = Create(1, {{"productName", "\"" + umlauts + "x\""}});
  EXPECT_EQ(RunFault(long_name), "422 validation.failed");
  EXPECT_THAT(long_name.body, HasSubstr(R"({"field":"productName","code":"validation.too_long",)"
                                        R"("params":{"maxLength":200}})"));
  const fixtures::Served long_charge =
      Create(1, {{"sourceBatch", "\"" + std::string(40, 'L') + "\""}});
  EXPECT_THAT(long_charge.body, HasSubstr(R"({"field":"sourceBatch","code":"validation.too_long",)"
                                          R"("params":{"maxLength":39}})"));
  // The raw text has 42 characters, but blank, dot and slash fall away and the 39 that remain are
  // just allowed. Judging the raw length would refuse it.
  const fixtures::Served longest =
      Create(1, {{"sourceBatch", "\"" + std::string(39, 'L') + " ./\""}});
  EXPECT_THAT(longest.body, HasSubstr("\"batchNumber\":\"" + std::string(39, 'L') + "-D01\""));
  // A charge of nothing usable reserves no number.
  EXPECT_EQ(RunFault(Create(1, {{"sourceBatch", R"(" ./ ")"}})), "422 batch.charge_required");
  EXPECT_EQ(RunFault(Create(1, {{"sourceBatch", R"(" ")"}})), "422 batch.charge_required");
  const fixtures::Served next = Create(1, {{"sourceBatch", R"("CD")"}});
  EXPECT_THAT(next.body, HasSubstr(R"({"batchNumber":"CD-D01",)"));

  // Without a gate a run is made without a product type.
  f_.options.batch_production.product_gate = nullptr;
  // The server is already running with the gate, so clearing the option alone would change
  // nothing.
  Rebuild();
  const fixtures::Served ungated = Create(1, {{"sourceBatch", R"("EF")"}});
  EXPECT_EQ(ungated.status, 201) << ungated.body;
}

// Checks both limits of 100: one for a single run, refused with 422 even on an empty day, and one
// for the sum of a day, refused with 409.
TEST_F(ApiBatchCreateTest, KeepsTheDailyCeilingOfTheBerlinDay) {
  EXPECT_EQ(RunFault(Create(0)), "422 batch.invalid_package_count");
  const fixtures::Served large = Create(101);
  EXPECT_EQ(RunFault(large), "422 batch.run_too_large");
  EXPECT_THAT(large.body, HasSubstr(R"("params":{"limit":100,"requested":101})"));

  // 23:30 UTC on the last day of February is 1 March in Berlin.
  ASSERT_EQ(Create(60, {{"producedAt", R"("2026-03-01")"}}).status, 201);
  // Both runs fall on 1 March in Berlin: 60 + 41 = 101 is one too many. By the UTC date the second
  // would belong to 28 February and would pass.
  const fixtures::Served over = Create(41, {{"producedAt", R"("2026-02-28T23:30:00Z")"}});
  EXPECT_EQ(RunFault(over), "409 batch.daily_limit_exceeded");
  EXPECT_THAT(over.body,
              HasSubstr(R"("params":{"already":60,"limit":100,"remaining":40,"requested":41})"));
  // 60 + 40 = 100 shows that the ceiling itself may be reached, and that the refused 41 took
  // nothing from the day.
  const fixtures::Served fits = Create(40, {{"producedAt", R"("2026-02-28T23:30:00Z")"}});
  ASSERT_EQ(fits.status, 201) << fits.body;
  EXPECT_THAT(fits.body, HasSubstr(R"("day":"2026-03-01",)"));
  // The last day of February itself is still empty.
  EXPECT_EQ(Create(100, {{"producedAt", R"("2026-02-28T22:30:00Z")"}}).status, 201);
}

// Each create would fit alone, but 60 + 60 = 120 would not. Checking the quota and storing the run
// must therefore act as one step, or both requests could read an empty day and pass.
TEST_F(ApiBatchCreateTest, TwoCreatesRacingForOneDayLeaveItWithinTheCeiling) {
  Call("GET", "/api/v1/batch-production");  // the server is up before the race
  // The two creates use different charges, so nothing but the shared day can bring them into
  // conflict.
  const auto create = [&](std::string charge) {
    return Create(60, {{"producedAt", R"("2026-02-10")"}, {"sourceBatch", charge}});
  };
  auto first = std::async(std::launch::async, create, R"("RA")");
  auto second = std::async(std::launch::async, create, R"("RB")");
  std::vector<std::string> outcomes{RunFault(first.get()), RunFault(second.get())};
  // Either request may win, so the outcomes are sorted before they are compared.
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"201 ", "409 batch.daily_limit_exceeded"}));
  const fixtures::Served list = Call("GET", "/api/v1/batch-production?day=2026-02-10");
  EXPECT_THAT(list.body, HasSubstr(R"("quota":{"limit":100,"produced":60,"remaining":40})"));
}

// The number is padded to two digits and grows beyond that: 1 gives D01, 10 gives D10 and 101
// gives D101.
TEST_F(ApiBatchCreateTest, NumbersRunsPerChargeWithAtLeastTwoDigits) {
  const bp::Charge charge = bp::ParseCharge("AB12").value();
  const std::map<int, std::string> wanted{{1, "AB12-D01"}, {10, "AB12-D10"}, {101, "AB12-D101"}};
  int next = 1;
  for (const auto& [sequence, number] : wanted) {
    // Draws numbers straight from the repository instead of creating runs, which would soon hit
    // the ceiling of the day. After D01, next is 2; drawing 2 to 9 lets the following create
    // receive 10.
    for (; next < sequence; ++next) ASSERT_TRUE(runs_->NextBatchSequence(ctx_, nord_, charge));
    SCOPED_TRACE(number);
    const fixtures::Served s = Create(1);
    ASSERT_EQ(s.status, 201) << s.body;
    EXPECT_THAT(s.body, HasSubstr(R"({"batchNumber":")" + number + R"(",)"));
    // Counts the number that the create itself has used, so next stays the one the charge will
    // give out next.
    ++next;
  }
}

// With the requirement on, a create needs a product type that both exists and is released. The two
// refusals use the same code, so a missing type and an unreleased one look alike to the caller.
TEST_F(ApiBatchCreateTest, FollowsTheProductTypeGate) {
  requirement_->required = true;
  EXPECT_EQ(RunFault(Create(1)), "409 batch.product_type_missing");
  // The type carries the same name as the default product of Create(), because the gate finds it
  // by a key formed from the name.
  domain::products::CreateInput in = domain::products::fixtures::SampleInput("Amnesia Haze");
  ASSERT_TRUE(types_->Create(ctx_, nord_, in, f_.clock.Func()()));
  // The key is the folded form of the name: "Amnesia Haze" is kept as "amnesia haze".
  const domain::products::Key key = domain::products::ParseKey("amnesia haze").value();
  EXPECT_EQ(RunFault(Create(1)), "409 batch.product_type_missing");  // not released yet
  ASSERT_TRUE(types_->Release(ctx_, nord_, key, {"Dr. A"}, f_.clock.Func()()));
  const fixtures::Served s = Create(1);
  ASSERT_EQ(s.status, 201) << s.body;
  // The run's view names the product type it was made under, including who released it and when.
  EXPECT_THAT(s.body,
              HasSubstr(R"("productType":{"key":"amnesia haze","plausibilityDocNumber":"PF)"));
  EXPECT_THAT(s.body, HasSubstr(R"("releasedBy":"Dr. A","releasedAt":"2026-03-02T09:00:00Z"},)"));
}

// The stored run has 10 packages, so a list needs exactly 10 weights, each above zero. An empty
// body counts as a list of none and gets the same mismatch fault, with got 0.
TEST_F(ApiBatchTest, WeightsReplaceTheListOfAnOpenRun) {
  Store(bfx::OpenRun("AB12", 1));
  Store(Released(bfx::OpenRun("AB12", 2)));
  const std::string path = "/api/v1/batch-production/AB12-D01/weights";
  struct Case {
    std::string body;
    std::string fault;
    std::string params;
  } cases[] = {
      {R"({"weighedAmountsMg":[1,2,3,4,5,6,7,8,9]})", "422 batch.weight_count_mismatch",
       R"("params":{"expected":10,"got":9})"},
      {"", "422 batch.weight_count_mismatch", R"("params":{"expected":10,"got":0})"},
      {R"({"weighedAmountsMg":[1,2,3,4,5,6,7,8,9,0]})", "422 batch.weight_invalid", ""},
      {R"({"weights":[]})", "400 request.invalid_parameter", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const fixtures::Served s = Call("PUT", path, c.body);
    EXPECT_EQ(RunFault(s), c.fault) << s.body;
    EXPECT_THAT(s.body, HasSubstr(c.params));
  }
  // Nine weights with the list left open; each call adds the tenth and closes the body, so two
  // lists can differ in their last weight only.
  const std::string ten = R"({"weighedAmountsMg":[5001,5002,5003,5004,5005,5006,5007,5008,5009,)";
  ASSERT_EQ(Call("PUT", path, ten + "5010]}").status, 200);
  // A second list replaces the first as a whole: the answer ends in 4999 and has no trace of 5010.
  const fixtures::Served again = Call("PUT", path, ten + "4999]}");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_THAT(again.body, HasSubstr(R"("weighedAmountsMg":[5001,5002,5003,5004,5005,5006,5007,)"
                                    R"(5008,5009,4999],)"));
  EXPECT_THAT(again.body, HasSubstr(R"("updatedAt":"2026-03-02T09:00:00Z")"));
  EXPECT_EQ(RunFault(Call("PUT", "/api/v1/batch-production/AB12-D02/weights", ten + "5010]}")),
            "409 batch.already_released");
  EXPECT_EQ(RunFault(Call("PUT", "/api/v1/batch-production/AB12-D09/weights", ten + "5010]}")),
            "404 batch.not_found");
}

// Sales change the sold count in both directions, and only on a run that is released, still
// verifies and has not expired. The refusals in between must leave the count as it was.
TEST_F(ApiBatchTest, SalesBookAndTakeBackFromAVerifiedRelease) {
  // One day before the test clock. The default runs date from March 2025 and have passed their
  // use-by date, so a run that should be sellable needs this later production.
  const clock::Instant yesterday = bfx::At("2026-03-01T09:00:00Z");
  Store(bfx::OpenRun("AB12", 1, yesterday));
  Store(Released(bfx::OpenRun("AB12", 2, yesterday)));
  Store(Released(bfx::OpenRun("AB12", 4)));  // expired in June 2025
  bp::Batch tampered = Released(bfx::OpenRun("AB12", 3, yesterday));
  tampered.notes = "changed after the release";
  tampered.storage_location = "elsewhere";
  // The count is part of what was signed, so the release no longer verifies and the sale is
  // refused even though packages remain.
  tampered.package_count = 12;
  Store(tampered);
  const auto sell = [&](std::string_view nr, std::int64_t quantity) {
    return Call("POST", "/api/v1/batch-production/" + std::string(nr) + "/sales",
                R"({"quantity":)" + std::to_string(quantity) + "}");
  };
  // Of 10 packages, 3 sold leave 7. Asking for 8 then fails and reports the 7, taking back 2 gives
  // 1 sold and 9 left, and taking back 4 fails because 1 - 4 would fall below zero.
  fixtures::Served s = sell("AB12-D02", 3);
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_THAT(s.body, HasSubstr(R"("soldCount":3,"remaining":7,"status":"released",)"));
  EXPECT_EQ(s.header.Get("X-Kalvento-Release-Integrity"), "verified");
  s = sell("AB12-D02", 8);
  EXPECT_EQ(RunFault(s), "409 batch.stock_insufficient");
  EXPECT_THAT(s.body, HasSubstr(R"("params":{"remaining":7})"));
  s = sell("AB12-D02", -2);
  EXPECT_THAT(s.body, HasSubstr(R"("soldCount":1,"remaining":9,)"));
  s = sell("AB12-D02", -4);
  EXPECT_EQ(RunFault(s), "409 batch.sold_count_negative");
  EXPECT_THAT(s.body, HasSubstr(R"("params":{"soldCount":1})"));
  EXPECT_EQ(RunFault(sell("AB12-D02", 0)), "422 batch.quantity_invalid");
  EXPECT_EQ(RunFault(sell("AB12-D01", 1)), "409 batch.not_released");
  EXPECT_EQ(RunFault(sell("AB12-D03", 1)), "409 batch.release_integrity_invalid");
  // All 10 packages are unsold, yet an expired run has nothing left to sell, so the fault reports
  // a remaining of 0.
  s = sell("AB12-D04", 1);
  EXPECT_EQ(RunFault(s), "409 batch.stock_insufficient");
  EXPECT_THAT(s.body, HasSubstr(R"("params":{"remaining":0})"));
  // Reads the stored run again: of all the calls above only the +3 and the -2 have counted.
  EXPECT_THAT(Call("GET", "/api/v1/batch-production/AB12-D02").body,
              HasSubstr(R"("soldCount":1,)"));
}

// Signs with the installation's signer after running a hook, so a test can
// change the run while the pharmacist signs.
class HookedSigner final : public bp::InternalSigner {
 public:
  HookedSigner(std::shared_ptr<const bp::InternalSigner> inner, std::function<void()> hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}
  errs::Result<bp::SignedValue> SignRelease(std::string_view payload) const override {
    // At this point the payload has already been formed from the loaded run but no signature
    // exists yet. Whatever the hook changes in the store is therefore not covered by the signature
    // that follows.
    if (hook_) hook_();
    return inner_->SignRelease(payload);
  }

 private:
  std::shared_ptr<const bp::InternalSigner> inner_;
  // May be empty; the signer then behaves just like the one inside it.
  std::function<void()> hook_;
};

// Wires the release route with real password checks through the sign-in service. Releases are
// signed under the name of the signed-in account, so the tests here need a real session and not
// just a token with a role.
class ApiBatchReleaseTest : public ApiBatchTest {
 protected:
  void SetUp() override {
    ApiBatchTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    CompleteFor(nord_);
    // Passwords for a release go through the sign-in service with a throttle of their own, which
    // runs on the test clock like everything else.
    auto authority = app::wiring::ReleaseAuthorityOver(
        service_, sessions_,
        *kalvento::auth::NewThrottle(kalvento::auth::Kind::kPassword,
                                     {kalvento::auth::WithThrottleClock(f_.clock.Func())}));
    ASSERT_TRUE(authority) << authority.error().Message();
    f_.options.batch_production.release = std::move(*authority);
    f_.options.batch_production.approvals_queue = &approvals_;
    UseSigner(nullptr);
    // Drops the token that the base fixture issued, so the following requests run in the session
    // that this login opens.
    cookie_.clear();
    ASSERT_EQ(Login(signin::fixtures::Anna()).status, 200);
  }

  // Puts the hook between the release route and the installation's signer. SetUp has already made
  // a request by the time a test runs, so a test that calls this must call Rebuild() afterwards.
  void UseSigner(std::function<void()> hook) {
    // The last argument leaves out the signer for qualified signatures, which is why a "qes"
    // release ends in batch.qes_unavailable.
    f_.options.batch_production.releaser =
        bp::NewReleaser(std::make_unique<bp::FuncClock>(f_.clock.Func()),
                        std::make_shared<HookedSigner>(signer_, std::move(hook)), nullptr);
  }

  fixtures::Served Release(std::string_view nr, const std::string& body) {
    return Call("POST", "/api/v1/batch-production/" + std::string(nr) + "/release", body);
  }

  // The object is left open on purpose: callers add further members if they need any and must
  // close it with a brace.
  static constexpr std::string_view kPassword = R"({"password":"correct horse battery staple")";
  // The routes hold only its address, so it is a member of the fixture and lives as long as the
  // test.
  domain::approvals::Queue approvals_;
};

// The first release signs the run; from then on both a second release and a delete meet the same
// 409.
TEST_F(ApiBatchReleaseTest, APasswordReleaseSignsTheRunOnce) {
  Store(bfx::OpenRun("AB12", 1));
  EXPECT_EQ(RunFault(Release("AB12-D09", std::string(kPassword) + "}")), "404 batch.not_found");
  const fixtures::Served s = Release("AB12-D01", std::string(kPassword) + R"(,"method":""})");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.header.Get("X-Kalvento-Release-Integrity"), "verified");
  EXPECT_THAT(s.body, HasSubstr(R"("status":"released","release":{"kind":"internal-release",)"
                                R"("algorithm":"HMAC-SHA256","signedBy":"Anna Beispiel",)"
                                R"("signedAt":"2026-03-02T09:00:00Z","integrity":"verified",)"));
  EXPECT_THAT(s.body, HasSubstr(R"("updatedAt":"2026-03-02T09:00:00Z"})"));
  EXPECT_EQ(RunFault(Release("AB12-D01", std::string(kPassword) + "}")),
            "409 batch.already_released");
  EXPECT_EQ(RunFault(Call("DELETE", "/api/v1/batch-production/AB12-D01")),
            "409 batch.already_released");
}

TEST_F(ApiBatchReleaseTest, RefusesProofsAndMethodsItCannotHonour) {
  Store(bfx::OpenRun("AB12", 1));
  // A drawn release is proved by its image, so a password sent along is refused at its own field
  // and not silently ignored.
  fixtures::Served s = Release(
      "AB12-D01", R"({"method":"drawn","password":"x",)" + std::string(R"("signatureImage":")") +
                      domain::signatures::fixtures::Canonical().image + "\"}");
  EXPECT_EQ(s.status, 422) << s.body;
  EXPECT_THAT(s.body, HasSubstr(R"({"field":"password","code":"validation.malformed"})"));
  EXPECT_EQ(RunFault(Release("AB12-D01", R"({"method":"QES","password":"x"})")),
            "422 validation.failed");
  // The password is checked before the missing card signer is found out.
  EXPECT_EQ(RunFault(Release("AB12-D01", R"({"method":"qes","password":"wrong"})")),
            "401 auth.invalid_credentials");
  // The right password gets past the sign-in check, and only now does the missing signer show.
  // Together with the wrong password above, this fixes the order of the two checks.
  EXPECT_EQ(RunFault(Release("AB12-D01", std::string(kPassword) + R"(,"method":"qes"})")),
            "409 batch.qes_unavailable");
  // None of the refusals above may have left a mark on the run.
  s = Call("GET", "/api/v1/batch-production/AB12-D01");
  EXPECT_THAT(s.body, HasSubstr(R"("status":"open",)"));

  f_.options.batch_production.releaser = nullptr;
  Rebuild();
  // AB12-D09 is not stored, yet the answer is 503 and not 404: the missing releaser is noticed
  // before the run is looked up.
  EXPECT_EQ(RunFault(Release("AB12-D09", std::string(kPassword) + "}")),
            "503 internal.unavailable");
}

TEST_F(ApiBatchReleaseTest, ADrawnReleaseShowsItsSignatureOnlyWhileItVerifies) {
  Store(bfx::OpenRun("AB12", 1));
  const std::string image = domain::signatures::fixtures::Canonical().image;
  const fixtures::Served s =
      Release("AB12-D01", R"({"method":"drawn","signatureImage":")" + image + "\"}");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_THAT(s.body, HasSubstr(R"("release":{"signatureImage":")" + image +
                                R"(","kind":"drawn","algorithm":"HMAC-SHA256",)"
                                R"("signedBy":"Anna Beispiel",)"));
  // The image belongs to the view of a single run; the list omits it even while the signature
  // verifies.
  EXPECT_THAT(Call("GET", "/api/v1/batch-production?day=2025-03-07").body,
              Not(HasSubstr("signatureImage")));
  // Two values are unwrapped: the first says that the read succeeded, the second that the run
  // exists.
  bp::Batch changed = runs_->Get(ctx_, nord_, bp::ParseNr("AB12-D01").value()).value().value();
  changed.notes = "changed after the release";
  // The signature covers 10 packages, so 9 breaks it. The image then disappears from the view, so
  // that a drawn signature is not shown beside figures it was not given for.
  changed.package_count = 9;
  Store(changed);
  const fixtures::Served after = Call("GET", "/api/v1/batch-production/AB12-D01");
  EXPECT_EQ(after.header.Get("X-Kalvento-Release-Integrity"), "invalid");
  EXPECT_THAT(after.body, Not(HasSubstr("signatureImage")));
}

// The run is changed after its payload was formed and before the release is stored. Storing the
// signed copy would either lose the new weights or leave a signature over old figures, so the
// release has to give way.
TEST_F(ApiBatchReleaseTest, NewWeightsWhileSigningKeepTheRunOpen) {
  Store(bfx::OpenRun("AB12", 1));
  UseSigner([this] {
    const clock::Instant later = f_.clock.Func()();
    auto weighed =
        runs_->Update(ctx_, nord_, bp::ParseNr("AB12-D01").value(),
                      [later](bp::Batch stored) -> errs::Result<bp::Batch> {
                        // One weight for each of the 10 packages, as RecordWeighing needs the full
                        // number. KV_TRY hands a failure back to Update, and the check after it
                        // reports it.
                        KV_TRY(stored.RecordWeighing(std::vector<bp::Milligrams>(10, 5000), later));
                        return stored;
                      });
    EXPECT_TRUE(weighed) << weighed.error().Message();
  });
  Rebuild();
  EXPECT_EQ(RunFault(Release("AB12-D01", std::string(kPassword) + "}")),
            "409 batch.release_changed_under_signature");
  const fixtures::Served s = Call("GET", "/api/v1/batch-production/AB12-D01");
  // The weights written during signing survive, and the run stays open without any part of the
  // abandoned release.
  EXPECT_THAT(s.body, HasSubstr(R"("weighedAmountsMg":[5000,)"));
  EXPECT_THAT(s.body, HasSubstr(R"("status":"open",)"));
  EXPECT_THAT(s.body, Not(HasSubstr(R"("release")")));
}

// Collective releases: one proof, up to twenty runs, one outcome each.
class ApiReleaseBatchesTest : public ApiBatchReleaseTest {
 protected:
  // Takes the list as JSON text, so tests can keep blanks and odd entries exactly as they are
  // sent.
  fixtures::Served Collective(const std::string& numbers) {
    return Call("POST", "/api/v1/batch-production/releases",
                std::string(kPassword) + R"(,"batchNumbers":)" + numbers + "}");
  }
};

TEST_F(ApiReleaseBatchesTest, ReleasesEachListedRunAndReportsEachOutcomeInOrder) {
  Store(bfx::OpenRun("AB12", 1));
  Store(bfx::OpenRun("AB12", 3));
  // AB12-D02 is not stored. Its failure must neither stop AB12-D03 nor undo AB12-D01, and the
  // blanks around the numbers are trimmed in the outcomes.
  const fixtures::Served s = Collective(R"(["AB12-D01"," AB12-D02","AB12-D03 "])");
  ASSERT_EQ(s.status, 200) << s.body;
  // The answer is 200 although one run failed: ok needs every run signed, while partial says that
  // some were signed and some not, here 2 and 1.
  EXPECT_EQ(s.body,
            R"({"ok":false,"partial":true,"method":"internal","signedCount":2,"failedCount":1,)"
            R"("outcomes":[{"batchNumber":"AB12-D01","ok":true},)"
            R"({"batchNumber":"AB12-D02","ok":false},{"batchNumber":"AB12-D03","ok":true}]})"
            "\n");
  for (const char* nr : {"AB12-D01", "AB12-D03"}) {
    EXPECT_THAT(Call("GET", "/api/v1/batch-production/" + std::string(nr)).body,
                HasSubstr(R"("status":"released","release":{"kind":"internal-release",)"));
  }
  // Both runs are already released. With nothing signed the result is a failure but not a partial
  // one.
  EXPECT_THAT(Collective(R"(["AB12-D01","AB12-D03"])").body,
              ::testing::StartsWith(R"({"ok":false,"partial":false,"method":"internal",)"
                                    R"("signedCount":0,"failedCount":2,)"));
  EXPECT_EQ(RunFault(Call("GET", "/api/v1/batch-production/releases")),
            "405 request.method_not_allowed");
  f_.options.batch_production.approvals_queue = nullptr;
  Rebuild();
  EXPECT_EQ(RunFault(Collective(R"(["AB12-D01"])")), "503 internal.unavailable");
}

// The list is judged together with the presence of a proof, and all faults come back in one
// answer, as the last case shows with its two fields.
TEST_F(ApiReleaseBatchesTest, RefusesListsAndProofsTogetherBeforeAnyPassword) {
  std::string many = "[";
  // Builds 21 different numbers, one more than the limit, so that only the length of the list can
  // be at fault and not a repetition.
  for (int i = 1; i <= 21; ++i)
    many += (i > 1 ? ",\"" : "\"") + std::string("AB12-D") + std::to_string(i) + "\"";
  many += "]";
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> faults;
  };
  // Entries are trimmed before they are compared, so "AB12-D01" and " AB12-D01" count as the same
  // number. The text of 129 characters is one past the limit, and the zero-width space shows that
  // invisible characters are refused and not trimmed away.
  const Case cases[] = {
      {"21 numbers",
       std::string(kPassword) + R"(,"batchNumbers":)" + many + "}",
       {R"("field":"batchNumbers","code":"validation.out_of_range")", R"("max":20)", R"("min":1)"}},
      {"an empty list",
       std::string(kPassword) + R"(,"batchNumbers":[]})",
       {R"("field":"batchNumbers","code":"validation.out_of_range")"}},
      {"one number twice",
       std::string(kPassword) + R"(,"batchNumbers":["AB12-D01"," AB12-D01"]})",
       {R"("field":"batchNumbers","code":"validation.not_unique")"}},
      {"129 characters",
       std::string(kPassword) + R"(,"batchNumbers":[")" + std::string(129, 'A') + R"("]})",
       {R"("field":"batchNumbers","code":"validation.too_long")", R"("limit":128)"}},
      {"a zero-width space",
       std::string(kPassword) + R"(,"batchNumbers":["AB12\u200bD01"]})",
       {R"("field":"batchNumbers","code":"validation.malformed")"}},
      {"no password and no list",
       R"({"batchNumbers":[]})",
       {R"("field":"password","code":"validation.required")",
        R"("field":"batchNumbers","code":"validation.out_of_range")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fixtures::Served s = Call("POST", "/api/v1/batch-production/releases", c.body);
    EXPECT_EQ(RunFault(s), "422 validation.failed") << s.body;
    for (const std::string& fault : c.faults) EXPECT_THAT(s.body, HasSubstr(fault));
  }
}

// The first release signs its first run and then starts a second release
// of the same pharmacy; that one must wait for the whole first list.
TEST_F(ApiReleaseBatchesTest, TwoCollectivesOfOnePharmacyRunOneAfterTheOther) {
  for (int n = 1; n <= 4; ++n) Store(bfx::OpenRun("AB12", n));
  // Atomic because the hook runs for both requests, which the server may handle on different
  // threads.
  std::atomic<int> signings{0};
  std::atomic<bool> interleaved{false};
  std::future<fixtures::Served> second;
  UseSigner([&] {
    // Only the very first signing starts the second request; the three later ones pass straight
    // through, or the hook would start requests without end.
    if (++signings != 1) return;
    // The future is kept outside the hook. One returned by std::async waits in its destructor, so
    // a local one would make the first release wait for the second, which is itself waiting for
    // the first.
    second =
        std::async(std::launch::async, [&] { return Collective(R"(["AB12-D03","AB12-D04"])"); });
    // Gives the second request up to 50 times 10 ms, half a second, to sign out of turn, and stops
    // early if it does.
    for (int i = 0; i < 50 && signings.load() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    interleaved = signings.load() >= 2;
  });
  Rebuild();
  const fixtures::Served first = Collective(R"(["AB12-D01","AB12-D02"])");
  // Proves that the hook ran; without a second request the checks below would mean nothing.
  ASSERT_TRUE(second.valid());
  const fixtures::Served later = second.get();
  EXPECT_FALSE(interleaved.load()) << "the second list was signed while the first ran";
  EXPECT_THAT(first.body, HasSubstr(R"("signedCount":2,"failedCount":0,)"));
  EXPECT_THAT(later.body, HasSubstr(R"("signedCount":2,"failedCount":0,)"));
  // Two runs in each list make four signings, so no run was signed twice or left out.
  EXPECT_EQ(signings.load(), 4);
}

// Stored as the pharmacy's settings in the document test. Before it is there, the same label
// request is answered with 501.
constexpr std::string_view kLetterhead = R"({"pharmacy":{"name":"Linden-Apotheke",
  "street":"Hauptstraße 1","zip":"10115","city":"Berlin"}})";

// Whether qpdf finds the bytes a sound PDF.
bool PassesQpdf(const std::string& bytes) {
  // A writable array and not a string literal, because mkstemp replaces the X characters in place
  // with the name it chose.
  char path[] = "/tmp/kv-batch-pdf-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  // mkstemp also opens the file. Only the name is needed from here on, so the descriptor is closed
  // at once to avoid a leak.
  close(fd);
  // The stream is a temporary and is closed at the end of this statement, so the bytes are on disk
  // before qpdf reads them.
  std::ofstream(path, std::ios::binary) << bytes;
  const std::string command = std::string("qpdf --check ") + path + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  std::remove(path);
  // qpdf ends with a status other than 0 for errors and for warnings, and so does the shell if
  // qpdf is not installed. The label check therefore needs qpdf on the path.
  return status == 0;
}

// Walks through what a document needs, in turn: a renderer, the settings of the pharmacy, a known
// document word, a stored run and a release that is not broken. An open run has no release to fail
// and is rendered.
TEST_F(ApiBatchTest, DocumentsAreRenderedForRunsWhoseReleaseHolds) {
  EXPECT_EQ(RunFault(Call("GET", "/api/v1/batch-production/AB12-D01/documents/label")),
            "503 internal.unavailable");
  auto settings = settings_repo_;
  // The renderer gets the same verifiers as the routes, so a document and the run's view judge a
  // release alike.
  f_.options.batch_production.documents = documents::renderers::NewBatchDocuments(
      [settings](const ctx::Context& c, const tenant::ID& t) { return settings->Letterhead(c, t); },
      [settings](const ctx::Context& c, const tenant::ID& t) {
        return settings->ProtocolTemplates(c, t);
      },
      f_.options.batch_production.verifiers, f_.clock.Func(), bfx::Berlin());
  Rebuild();
  Store(bfx::OpenRun("AB12", 1));
  EXPECT_EQ(RunFault(Call("GET", "/api/v1/batch-production/AB12-D01/documents/label")),
            "501 internal.not_implemented");
  PutRaw(nord_, store::ParseCollection("settings").value(), "settings", kLetterhead);
  bp::Batch tampered = Released(bfx::OpenRun("AB12", 2));
  tampered.package_count = 12;
  Store(tampered);

  // AB12-D09 does not exist, but the misspelt word is reported first. With the right word the same
  // number gives 404.
  EXPECT_EQ(RunFault(Call("GET", "/api/v1/batch-production/AB12-D09/documents/Label")),
            "400 request.invalid_parameter document");
  EXPECT_EQ(RunFault(Call("GET", "/api/v1/batch-production/AB12-D09/documents/label")),
            "404 batch.not_found");
  EXPECT_EQ(RunFault(Call("GET", "/api/v1/batch-production/AB12-D02/documents/protocol")),
            "409 batch.release_integrity_invalid");
  for (const std::string word : {"label", "protocol", "inspection"}) {
    SCOPED_TRACE(word);
    const fixtures::Served s = Call("GET", "/api/v1/batch-production/AB12-D01/documents/" + word);
    ASSERT_EQ(s.status, 200) << s.body;
    EXPECT_EQ(s.header.Get("Content-Type"), "application/pdf");
    // The documents hold data of one pharmacy, so neither browsers nor shared caches may keep
    // them.
    EXPECT_EQ(s.header.Get("Cache-Control"), "no-store, private");
    EXPECT_TRUE(s.body.starts_with("%PDF-"));
    if (word == "label") {
      EXPECT_EQ(s.header.Get("Content-Disposition"),
                R"(inline; filename="defektur-etikett-AB12-D01.pdf")");
      EXPECT_TRUE(PassesQpdf(s.body));
    }
  }
}

// Shop orders as the order sources give them; numbers not listed are
// unknown.
class ShopOrders final : public bp::OrderSource, public bp::PreviewOrderSource {
 public:
  // Serves both interfaces at once; the fixture passes the same object for booking and for
  // preview, so both see the same orders.
  errs::Result<bp::SourceOrder> Order(const ctx::Context&, const tenant::ID&,
                                      std::string_view number) override {
    sync::MutexLock lock(mu);
    const auto it = orders.find(std::string(number));
    // Wraps the known error with %w so that callers can still recognise it. The routes turn it
    // into batch.order_not_found.
    if (it == orders.end()) return errs::Fail(errs::Errorf("shop: %w", bp::kErrOrderNotFound));
    return it->second;
  }
  // The amount is in milligrams despite its name: 15000 is 15 g, which is 3 packages of 5000 mg.
  // The blanks around the first name let a test see that they are trimmed.
  void Put(std::string number, domain::orders::Status status, bp::Milligrams grams) {
    sync::MutexLock lock(mu);
    orders[number] = bp::SourceOrder{.number = number,
                                     .status = status,
                                     .customer = bp::Customer{" Erika ", "Muster"},
                                     .items = {bp::OrderItem{.name = "Amnesia Haze",
                                                             .pzn = "12345678",
                                                             .product_id = "",
                                                             .product_key = "",
                                                             .grams = grams}}};
  }
  // Guards the map, since requests read it on the server's threads and may do so at the same time.
  sync::Mutex mu;
  std::map<std::string, bp::SourceOrder> orders KV_GUARDED_BY(mu);
};

class ApiBatchFulfilmentTest : public ApiBatchTest {
 protected:
  void SetUp() override {
    ApiBatchTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto clock = std::make_shared<bp::FuncClock>(f_.clock.Func());
    const bp::Verifiers verifiers = f_.options.batch_production.verifiers;
    // The ledger records which orders have been booked. It stands on the same store as the runs
    // and uses the same clock and verifiers.
    auto ledger = std::make_unique<bp::Ledger>(
        clock, std::make_shared<repository::batches::Fulfilments>(*st_), verifiers);
    f_.options.batch_production.fulfilment =
        bp::NewFulfilment(runs_, std::move(ledger), orders_, orders_, verifiers, clock).value();
    // Produced one day before the clock, so the run has not expired and all 10 packages can cover
    // orders.
    Store(Released(bfx::OpenRun("AB12", 2, bfx::At("2026-03-01T09:00:00Z"))));
    orders_->Put("A-1", domain::orders::kStatusDelivered, 15000);
    orders_->Put("A-2", domain::orders::kStatusComplete, 10000);
    // Still in process, for the test that such an order cannot be booked yet.
    orders_->Put("A-3", domain::orders::kStatusInProcess, 5000);
  }

  std::shared_ptr<ShopOrders> orders_ = std::make_shared<ShopOrders>();
};

TEST_F(ApiBatchFulfilmentTest, CoverageListsEachOrderOnce) {
  std::string many;
  // The same number 21 times. It is refused, so the limit counts the entries as sent, before
  // repetitions are merged.
  for (int i = 0; i < 21; ++i) many += std::string(i ? "," : "") + "\"A-1\"";
  EXPECT_EQ(RunFault(Call("POST", "/api/v1/batch-production/coverage",
                          R"({"orderNumbers":[)" + many + "]}")),
            "422 batch.classify_request_invalid");
  EXPECT_EQ(RunFault(Call("POST", "/api/v1/batch-production/coverage", R"({"orderNumbers":[]})")),
            "422 batch.classify_request_invalid");
  EXPECT_EQ(RunFault(Call("POST", "/api/v1/batch-production/coverage",
                          R"({"orderNumbers":["A-1"," "]})")),
            "422 batch.order_number_invalid");
  const fixtures::Served s = Call("POST", "/api/v1/batch-production/coverage",
                                  R"({"orderNumbers":["A-1","X-404","A-1"]})");
  ASSERT_EQ(s.status, 200) << s.body;
  // The order of 15000 mg needs 3 packages, and 7 of 10 would remain. An unknown order does not
  // fail the request: its entry carries the code and the others are still answered.
  EXPECT_EQ(s.body, R"({"orders":[{"orderNumber":"A-1","covered":true,"customer":"Erika Muster",)"
                    R"("matches":[{"batchProductionNumber":"AB12-D02","storageLocation":"",)"
                    R"("name":"Amnesia Haze","packages":3,"remaining":7,"line":1}]},)"
                    R"({"orderNumber":"X-404","covered":false,"customer":"",)"
                    R"("code":"batch.order_not_found","matches":[]}]})"
                    "\n");
}

// Two equal requests at the same time must book once. Both succeed and return the same booking,
// and alreadyApplied is what tells them apart.
TEST_F(ApiBatchFulfilmentTest, BooksAnOrderOnceEvenWhenAskedTwiceAtOnce) {
  EXPECT_EQ(
      RunFault(Call("POST", "/api/v1/batch-production/fulfilment", R"({"orderNumber":"A-3"})")),
      "409 batch.order_not_fulfilled");
  EXPECT_EQ(
      RunFault(Call("POST", "/api/v1/batch-production/fulfilment", R"({"orderNumber":"X-1"})")),
      "404 batch.order_not_found");
  const auto fulfil = [&] {
    return Call("POST", "/api/v1/batch-production/fulfilment", R"({"orderNumber":"A-1"})");
  };
  auto first = std::async(std::launch::async, fulfil);
  auto second = std::async(std::launch::async, fulfil);
  std::vector<std::string> bodies{first.get().body, second.get().body};
  // It is open which request books first. After sorting, the body with false stands before the one
  // with true.
  std::sort(bodies.begin(), bodies.end());
  const std::string booked = R"("appliedAt":"2026-03-02T09:00:00Z","allocations":)"
                             R"([{"batchProductionNumber":"AB12-D02","packages":3}]})"
                             "\n";
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"alreadyApplied":false,)" + booked,
                                              R"({"alreadyApplied":true,)" + booked}));
  // 3 sold and not 6: the second request has only reported the booking.
  EXPECT_THAT(Call("GET", "/api/v1/batch-production/AB12-D02").body,
              HasSubstr(R"("soldCount":3,"remaining":7,)"));
}

TEST_F(ApiBatchTest, OperatorsAreTheActiveNamedStaffInNameOrder) {
  f_.options.batch_production.operator_directory = roster_.get();
  // One entry for each rule: two names that are equal once trimmed, a blank name, an inactive
  // account, and one that sorts first although it was recorded last. The admin is listed too, so
  // the role does not decide.
  const domain::settings::RosterEntry entries[] = {
      {"u2", "Bernd", "b2", "pharmacist", true}, {"u1", "Bernd ", "b1", "admin", true},
      {"u3", "  ", "c", "pharmacist", true},     {"u4", "Zoe", "z", "pharmacist", false},
      {"u5", "Anne", "a", "pharmacist", true},
  };
  for (const auto& e : entries) ASSERT_TRUE(roster_->RecordAccount(ctx_, nord_, e));
  const fixtures::Served s = Call("GET", "/api/v1/batch-production/operators");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.body, R"({"operators":[{"id":"u5","name":"Anne"},{"id":"u1","name":"Bernd"},)"
                    R"({"id":"u2","name":"Bernd"}]})"
                    "\n");
}

// A catalogue the test fills.
class FixedCatalogue final : public domain::inventory::CatalogueSource {
 public:
  errs::Result<std::shared_ptr<const domain::inventory::Catalog>> Snapshot(
      const ctx::Context&, const tenant::ID&) override {
    if (cold) return errs::Fail(apperr::New("data.snapshot_cold"));
    // Builds a fresh catalogue from the current products on each call, so a test can change them
    // between requests without a rebuild.
    return std::make_shared<const domain::inventory::Catalog>(
        domain::inventory::NewCatalog(products).value());
  }
  std::vector<domain::inventory::CatalogProduct> products;
  // Makes Snapshot fail as if no catalogue had been loaded yet; the route passes that code on with
  // status 503.
  bool cold = false;
};

TEST_F(ApiBatchTest, ProductsAreFlowersAndExtractsInStock) {
  namespace inv = domain::inventory;
  auto catalogue = std::make_shared<FixedCatalogue>();
  const auto product = [](std::string id, std::string name, inv::Kind kind) {
    inv::CatalogProduct p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.kind = kind;
    return p;
  };
  // Has 5000 available, but its free stock is known and not set to anything. The free stock
  // decides when it is known, so this flower is not offered.
  inv::CatalogProduct free_zero = product("p1", "Bedrocan", inv::Kind::kFlower);
  free_zero.stock_free_known = true;
  free_zero.stock_known = true;
  free_zero.stock_available = inv::Grams(5000);
  // Only the available stock is known here, so that one is used. Amounts are held in thousandths
  // of a gram: 2500 is shown as 2.5.
  inv::CatalogProduct oil = product("p2", "Öl Forte", inv::Kind::kExtract);
  oil.stock_known = true;
  oil.stock_available = inv::Grams(2500);
  oil.pzn = "0815";
  // Plenty in stock, but neither flower nor extract, so it is left out.
  inv::CatalogProduct other = product("p3", "Vaporizer", inv::Kind::kUndeclared);
  other.stock_known = true;
  other.stock_available = inv::Grams(9000);
  inv::CatalogProduct flower = product("p4", "Amnesia", inv::Kind::kFlower);
  flower.stock_free_known = true;
  // The smallest amount above zero, shown as 0.001, is enough for a product to be offered.
  flower.stock_free = inv::Grams(1);
  // A shop's product whose stock the merchandise system does not report is
  // offered without a stock.
  inv::CatalogProduct unreported = product("p5", "Blüte ohne Bestand", inv::Kind::kFlower);
  catalogue->products = {free_zero, oil, other, flower, unreported};
  // The routes hold only the address, so the local catalogue has to outlive the requests of this
  // test.
  f_.options.batch_production.catalogue = catalogue.get();
  fixtures::Served s = Call("GET", "/api/v1/batch-production/products");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.body,
            R"({"products":[{"id":"p4","name":"Amnesia","kind":"flower","stockGrams":0.001},)"
            R"({"id":"p5","name":"Blüte ohne Bestand","kind":"flower"},)"
            R"({"id":"p2","name":"Öl Forte","kind":"extract","pzn":"0815","stockGrams":2.5}],)"
            R"("total":3,"truncated":false})"
            "\n");

  catalogue->products.clear();
  // More products than one answer lists. The total still counts all 1200, and truncated tells the
  // caller that the list was cut.
  for (int i = 0; i < 1200; ++i) {
    inv::CatalogProduct p =
        product("id" + std::to_string(i), "Sorte " + std::to_string(i), inv::Kind::kFlower);
    p.stock_known = true;
    p.stock_available = inv::Grams(1000);
    catalogue->products.push_back(std::move(p));
  }
  s = Call("GET", "/api/v1/batch-production/products");
  EXPECT_THAT(s.body, HasSubstr(R"(],"total":1200,"truncated":true})"));
  catalogue->cold = true;
  EXPECT_EQ(RunFault(Call("GET", "/api/v1/batch-production/products")), "503 data.snapshot_cold");
}

}  // namespace
}  // namespace kalvento::httpapi::batch
