// The batch production run routes over TLS, with runs stored in PostgreSQL
// and releases signed and verified by the installation's signer.

#include "internal/httpapi/batch_routes.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/domain/batchproduction/test_support.h"
#include "internal/httpapi/routes_test_support.h"
#include "internal/integrations/release/signer.h"
#include "internal/repository/batches/repository.h"

namespace kalvento::httpapi {
namespace {

namespace bp = domain::batchproduction;
namespace bfx = domain::batchproduction::fixtures;
using ::testing::HasSubstr;
using ::testing::Not;

std::string RunFault(const fixtures::Served& s) { return fixtures::FaultOf(s.status, s.body); }

class ApiBatchTest : public fixtures::RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    runs_ = std::make_shared<repository::batches::Repository>(st_);
    signer_ = integrations::release::NewSigner(std::string(32, 'k')).value();
    f_.options.batch_production = BatchProductionDeps{
        .batches = runs_,
        .verifiers = bp::Verifiers{.internal = signer_, .qes = nullptr},
        .now = f_.clock.Func(),
        .location = bfx::Berlin(),
    };
    ServeOverTLS();
    cookie_ = f_.Token(authz::Role::kPharmacist, nord_);
  }

  bp::Batch Store(const bp::Batch& run) {
    EXPECT_TRUE(runs_->Save(ctx_, nord_, run));
    return run;
  }

  bp::Batch Released(bp::Batch run) {
    bp::Releaser releaser(std::make_shared<bfx::TestClock>(run.produced_at + std::chrono::hours(1)),
                          signer_, nullptr);
    auto done = releaser.Release(nord_, &run, bp::ReleaseRequest{.pharmacist = "Apothekerin A"});
    EXPECT_TRUE(done) << done.error().Message();
    return run;
  }

  std::shared_ptr<repository::batches::Repository> runs_;
  std::shared_ptr<const integrations::release::Signer> signer_;
};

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
    if (c.method == "PUT") {
      EXPECT_EQ(s.header.Get("Allow"), "DELETE, GET, HEAD");
    }
  }
}

TEST_F(ApiBatchTest, RunViewCarriesTheReleaseVerdict) {
  const bp::Batch open = Store(bfx::OpenRun("AB12", 1));
  fixtures::Served s = Call("GET", "/api/v1/batch-production/AB12-D01");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.header.Get("X-Kalvento-Release-Integrity"), "");
  EXPECT_THAT(s.body, HasSubstr(R"({"batchNumber":"AB12-D01","sourceBatch":"AB12","day":")" +
                                open.day.String() + R"(","product":{"name":"Amnesia Haze",)"));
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
  tampered.package_count = 12;
  Store(tampered);
  s = Call("GET", "/api/v1/batch-production/AB12-D03");
  EXPECT_EQ(s.header.Get("X-Kalvento-Release-Integrity"), "invalid");
  EXPECT_THAT(s.body, HasSubstr(R"("integrity":"invalid","reason":")"));

  // Released without any signature.
  bp::Batch unsigned_run = bfx::OpenRun("AB12", 4);
  unsigned_run.status = bp::Status::kReleased;
  Store(unsigned_run);
  s = Call("GET", "/api/v1/batch-production/AB12-D04");
  EXPECT_EQ(s.header.Get("X-Kalvento-Release-Integrity"), "invalid");
  EXPECT_THAT(s.body, Not(HasSubstr(R"("release")")));
}

TEST_F(ApiBatchTest, DeleteRemovesOnlyUnsignedOpenRuns) {
  Store(bfx::OpenRun("AB12", 1));
  Store(Released(bfx::OpenRun("AB12", 2)));
  bp::Batch signed_open = Released(bfx::OpenRun("AB12", 3));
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
    EXPECT_EQ(Call("GET", "/api/v1/batch-production/" + nr).status, 200);
  }
}

// The run numbers of a list answer, in order.
std::vector<std::string> RunNumbersIn(std::string_view body) {
  std::vector<std::string> out;
  constexpr std::string_view kMark = R"("batchNumber":")";
  for (std::size_t at = body.find(kMark); at != std::string_view::npos;
       at = body.find(kMark, at + 1)) {
    const std::size_t from = at + kMark.size();
    out.emplace_back(body.substr(from, body.find('"', from) - from));
  }
  return out;
}

TEST_F(ApiBatchTest, ListPagesSortsAndSummarises) {
  Store(bfx::OpenRun("AB12", 1));
  Store(Released(bfx::OpenRun("AB12", 2)));
  bp::Batch tampered = Released(bfx::OpenRun("AB12", 3));
  tampered.package_count = 12;
  tampered.sold_count = 2;
  Store(tampered);

  fixtures::Served s = Call("GET", "/api/v1/batch-production?day=2025-03-07");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(RunNumbersIn(s.body), (std::vector<std::string>{"AB12-D03", "AB12-D02", "AB12-D01"}));
  EXPECT_THAT(s.body, HasSubstr(R"(],"page":1,"size":50,"total":3,"summary":{"total":3,"open":1,)"
                                R"("released":1,)"));
  EXPECT_THAT(s.body, HasSubstr(R"("sold":2,"day":"2025-03-07","runs":3,)"
                                R"("quota":{"limit":100,"produced":32,"remaining":68}}})"));
  EXPECT_THAT(s.body, Not(HasSubstr("signatureImage")));

  s = Call("GET", "/api/v1/batch-production?day=2025-03-08&sort=stock&order=desc&size=1&page=3");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(RunNumbersIn(s.body), (std::vector<std::string>{"AB12-D01"}));
  EXPECT_THAT(s.body, HasSubstr(R"("runs":0,"quota":{"limit":100,"produced":0,"remaining":100})"));
  s = Call("GET", "/api/v1/batch-production?sort=number&size=200");
  EXPECT_EQ(RunNumbersIn(s.body), (std::vector<std::string>{"AB12-D01", "AB12-D02", "AB12-D03"}));
  s = Call("GET", "/api/v1/batch-production?page=99");
  EXPECT_THAT(s.body, HasSubstr(R"({"items":[],"page":99,"size":50,"total":3,)"));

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

TEST_F(ApiBatchTest, GateAndAbsentDependencies) {
  Store(bfx::OpenRun("AB12", 1));
  const std::string pharmacy = cookie_;
  cookie_ = f_.PlatformToken();
  EXPECT_EQ(RunFault(Call("GET", "/api/v1/batch-production/AB12-D01")),
            "403 authz.platform_admin_has_no_tenant_data");
  cookie_ = pharmacy;
  f_.options.batch_production.batches = nullptr;
  Rebuild();
  EXPECT_EQ(RunFault(Call("GET", "/api/v1/batch-production/AB12-D01")), "503 internal.unavailable");
}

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
    const std::optional<apperr::Error> fault = apperr::From(BatchFault(c.err));
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->code().String(), c.code);
    std::vector<std::pair<std::string, std::int64_t>> got;
    for (const auto& [name, want] : c.params) {
      const apperr::ParamValue* value = fault->params() ? fault->params()->Find(name) : nullptr;
      const std::int64_t* number = value ? std::get_if<std::int64_t>(value) : nullptr;
      got.emplace_back(name, number ? *number : -999);
    }
    EXPECT_EQ(got, c.params);
    if (c.params.empty()) {
      EXPECT_FALSE(fault->params().has_value());
    }
  }
  EXPECT_EQ(apperr::StatusOf(BatchFault(bp::kErrChargeSequenceInvalid)), 500);
}

}  // namespace
}  // namespace kalvento::httpapi
