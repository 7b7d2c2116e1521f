// The workstation's local print handler: which requests it answers instead
// of the server, the exact spelling it holds them to, the local actor step
// and the product-type print.

#include "internal/httpapi/local/local_print_handler.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/httpapi/local/local_handler_test_support.h"
#include "internal/httpapi/network/network_test_support.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi::local {
namespace {

namespace printing = domain::printing;
using fixtures::FaultOf;
using ::testing::HasSubstr;

// The workstation's print flow, keeping what it was asked.
class FakeLocalPrint final : public LocalPrintService {
 public:
  // Records the station from the request, which lets a test see that the actor's station reached
  // the print flow.
  errs::Result<printing::Outcome> Do(const ctx::Context&, const tenant::ID&,
                                     const printing::Intent&,
                                     const printing::Request& request) const override {
    if (panic) throw errs::Panic("local print test: the print flow failed");
    asked.push_back("do " + request.station.String());
    return Printed();
  }
  // Specimen and Batch leave no entry in asked, so a test cannot tell from it that they were
  // called.
  errs::Result<printing::Document> Specimen(const ctx::Context&, const tenant::ID&,
                                            std::string_view,
                                            const printing::Intent&) const override {
    return printing::Document{};
  }
  errs::Result<printing::BatchRun> Batch(const ctx::Context&, const tenant::ID&,
                                         const printing::Intent&,
                                         const printing::BatchRequest&) const override {
    return printing::BatchRun{};
  }
  std::pair<printing::RunProgress, bool> BatchProgress(const tenant::ID&,
                                                       const std::string& run_id) const override {
    asked.push_back("progress " + run_id);
    // The false is part of a normal answer here: the progress rows below still expect status 200.
    return {printing::RunProgress{}, false};
  }
  errs::Result<printing::Outcome> Reprint(const ctx::Context&, const tenant::ID&,
                                          std::string_view id,
                                          const printing::Intent&) const override {
    asked.push_back("reprint " + std::string(id));
    return Printed();
  }
  errs::Result<printing::Outcome> ProductTypeDocument(const ctx::Context&, const tenant::ID&,
                                                      const domain::products::Key& key,
                                                      domain::products::DocumentKind,
                                                      const domain::stations::StationID& station,
                                                      const printing::Intent&) const override {
    asked.push_back("product " + key.String() + " " + station.String());
    return Printed();
  }

  static printing::Outcome Printed() {
    printing::Outcome o;
    o.printed = true;
    o.plan.printer = "Etiketten";
    o.plan.copies = 1;
    return o;
  }

  // Mutable because the service interface is const throughout. Entries stay in call order until a
  // test clears them.
  mutable std::vector<std::string> asked;
  // Makes Do throw; the other methods ignore it.
  bool panic = false;
};

class LocalPrintHandlerTest : public ::testing::Test {
 protected:
  // Sends one request through the whole chain and copies the recorded status, headers and body, so
  // the result stays usable after the recorder is gone.
  fixtures::Served Serve(std::string method, std::string_view target, std::string body = "{}") {
    httpx::Request r = fixtures::MakeRequest(
        std::move(method), target, {{"Content-Type", "application/json"}}, std::move(body));
    r.remote_addr = "";  // the desktop shell calls in-process
    httpx::ResponseRecorder rec;
    handler_.ServeHTTP(rec, r);
    return fixtures::Served{rec.code(), rec.result_header(), rec.body()};
  }
  // Asks only for the decision, without serving, so neither the authority nor the print flow is
  // touched.
  bool Handles(std::string method, std::string_view target) {
    return handler_.Handles(fixtures::MakeRequest(std::move(method), target));
  }

  // Must be declared before handler_, whose initialiser calls Func() and keeps a pointer to this
  // member. Members are built in declaration order and destroyed in reverse, so the authority
  // exists for as long as the fixture's handler.
  fixtures::LocalAuthority authority_;
  std::shared_ptr<FakeLocalPrint> service_ = std::make_shared<FakeLocalPrint>();
  LocalPrintHandler handler_ = NewLocalPrintHandler(authority_.Func(), service_);
};

TEST_F(LocalPrintHandlerTest, AnswersPrintsLocallyAndLeavesPreviewsToTheServer) {
  struct Case {
    const char* method;
    const char* target;
    bool handled;
  };
  // The print flag is about presence of a value: "print=" counts as not asked and stays with the
  // server, while "print=0" counts as asked. Paths with a trailing or doubled slash are claimed
  // even without the flag, because they are not the exact spelling of a preview.
  for (const Case& c : {
           Case{"GET", "/api/v1/print/documents", false},
           Case{"GET", "/api/v1/print/documents?print=1", true},
           Case{"POST", "/api/v1/print/documents?print=", false},
           Case{"POST", "/api/v1/print/documents?print=0", true},
           Case{"POST", "/api/v1/print/documents/?print=1", true},
           Case{"POST", "/api/v1/print/documents/", true},
           Case{"POST", "/api/v1/print//documents", true},
           Case{"POST", "/api/v1/print/batch", true},
           Case{"GET", "/api/v1/print/batch/run-1", true},
           Case{"POST", "/api/v1/print/log/e-1/reprint", true},
           Case{"POST", "/api/v1/product-types/creme/documents/manufacture", false},
           Case{"POST", "/api/v1/product-types/creme/documents/manufacture?print=1", true},
           Case{"GET", "/api/v1/print/log", false},
           Case{"POST", "/api/v1/print/batch/run-1/more", false},
           Case{"GET", "/api/v1/orders", false},
       }) {
    EXPECT_EQ(Handles(c.method, c.target), c.handled) << c.method << " " << c.target;
  }
}

TEST_F(LocalPrintHandlerTest, HoldsRequestsToTheirExactSpelling) {
  struct Case {
    const char* method;
    const char* target;
    // The text FaultOf builds: the status, a space and the fault code, so a success reads "200 "
    // with nothing after the space.
    const char* want;
    const char* asked;  // what reached the print flow, "" for nothing
  };
  // The two reprint rows carry the same id, "a b". Only "a%20b" passes, since "%62" spells a
  // letter that the canonical path leaves unescaped. The refused rows expect an empty asked, which
  // shows that the check comes before the print flow.
  const Case cases[] = {
      {"POST", "/api/v1/print/documents?print=1", "200 ", "do tresen-2"},
      {"GET", "/api/v1/print/documents?print=1", "405 request.method_not_allowed", ""},
      {"POST", "/api/v1/print/documents/?print=1", "400 request.invalid_parameter", ""},
      {"POST", "/api/v1/print//documents?print=1", "400 request.invalid_parameter", ""},
      {"POST", "/api/v1/print/log/a%20b/reprint", "200 ", "reprint a b"},
      {"POST", "/api/v1/print/log/a%20%62/reprint", "400 request.invalid_parameter", ""},
      {"POST", "/api/v1/print/batch/run-1", "405 request.method_not_allowed", ""},
      {"GET", "/api/v1/print/batch/run-1", "200 ", "progress run-1"},
      {"HEAD", "/api/v1/print/batch/run-1", "200 ", "progress run-1"},
      {"POST", "/api/v1/product-types/creme/documents/manufacture?print=1", "200 ",
       "product creme tresen-2"},
      {"POST", "/api/v1/product-types/creme/documents/other?print=1",
       "400 request.invalid_parameter", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // The service is shared by all rows; without this, front() would still return the call of an
    // earlier row.
    service_->asked.clear();
    // A document print needs a doctype and an order number in its body to reach Do; the other rows
    // get by with an empty object.
    const fixtures::Served s =
        Serve(c.method, c.target,
              std::string_view(c.target).starts_with("/api/v1/print/documents")
                  ? R"({"doctype":"label","orderNumber":"A-1"})"
                  : "{}");
    EXPECT_EQ(FaultOf(s.status, s.body), c.want) << s.body;
    EXPECT_EQ(service_->asked.empty() ? "" : service_->asked.front(), c.asked);
    // Wrapping the literal in std::string compares the text; two const char pointers would be
    // compared by address.
    if (c.method == std::string("HEAD")) {
      EXPECT_EQ(s.body, "") << "as GET, without the body";
    }
    if (s.status == 405) {
      // Two rows end in 405. The GET one hits the documents route, which allows POST, and the POST
      // one hits the progress route, where Allow lists HEAD beside GET although the handler passes
      // only GET to MethodNotAllowed.
      EXPECT_EQ(s.header.Get("Allow"), c.method == std::string("GET") ? "POST" : "GET, HEAD");
    }
  }
  // The fake's outcome holds no doctype, so this one comes from the constant that
  // PrintLocalProduct gives to PrintOutcomeView.
  EXPECT_THAT(Serve("POST", "/api/v1/product-types/creme/documents/manufacture?print=1").body,
              HasSubstr(R"("doctype":"product-type-document")"));
}

// Each row changes one thing about an otherwise accepted actor and expects the refusal it causes;
// the first row changes nothing and proves that the starting point passes.
TEST_F(LocalPrintHandlerTest, ActsOnlyForAVerifiedMemberOfARealPharmacy) {
  struct Case {
    const char* name;
    std::function<void(fixtures::LocalAuthority&)> change;
    const char* want;
  };
  const Case cases[] = {
      {"pharmacist", [](fixtures::LocalAuthority&) {}, "200 "},
      {"demonstration", [](fixtures::LocalAuthority& a) { a.session.tenant = tenant::Demo(); },
       "401 auth.required"},
      {"session version 0", [](fixtures::LocalAuthority& a) { a.session.version = 0; },
       "401 auth.required"},
      {"platform session",
       [](fixtures::LocalAuthority& a) {
         a.session.scope = authz::Scope::kPlatform;
         a.session.tenant = tenant::Platform();
       },
       "401 auth.required"},
      {"no station", [](fixtures::LocalAuthority& a) { a.station.clear(); }, "401 auth.required"},
      {"a role no capability admits",
       [](fixtures::LocalAuthority& a) { a.session.role = static_cast<authz::Role>(9); },
       "403 authz.forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh authority brings a fresh counter, so the 1 expected below belongs to this row alone.
    // handler_ keeps a pointer to it and must be replaced before it serves again after this pass,
    // as the next row and the code after the loop do.
    fixtures::LocalAuthority authority;
    c.change(authority);
    handler_ = NewLocalPrintHandler(authority.Func(), service_);
    const fixtures::Served s = Serve("POST", "/api/v1/print/log/e-1/reprint");
    EXPECT_EQ(FaultOf(s.status, s.body), c.want);
    // Refused rows count as well: the authority had already handed out an actor, which has to be
    // given back even though nothing was printed.
    EXPECT_EQ(*authority.releases, 1) << "released once, whatever the outcome";
  }

  fixtures::LocalAuthority failing;
  // A plain error with no status of its own becomes 503, while the apperr error set further down
  // keeps its 401.
  failing.failure = errs::New("the server is out of reach");
  handler_ = NewLocalPrintHandler(failing.Func(), service_);
  // Status and body come from two separate requests, which works because the authority fails the
  // same way each time.
  EXPECT_EQ(FaultOf(Serve("POST", "/api/v1/print/batch").status,
                    Serve("POST", "/api/v1/print/batch").body),
            "503 internal.unavailable");
  // The handler need not be rebuilt, because the authority function reads failure on each call.
  failing.failure = apperr::Unauthenticated("auth.required");
  EXPECT_EQ(Serve("POST", "/api/v1/print/batch").status, 401);
  // Three requests have failed by now, and none of them obtained an actor to release.
  EXPECT_EQ(*failing.releases, 0);
  // Without an authority the request is answered as unauthenticated instead of calling an empty
  // function.
  handler_ = NewLocalPrintHandler(nullptr, service_);
  EXPECT_EQ(Serve("POST", "/api/v1/print/batch").status, 401);
}

TEST_F(LocalPrintHandlerTest, AnswersAPanicWithTheChainsHeaders) {
  // Only Do throws, so the request has to be a document print with a body that gets that far.
  service_->panic = true;
  const fixtures::Served s = Serve("POST", "/api/v1/print/documents?print=1",
                                   R"({"doctype":"label","orderNumber":"A-1"})");
  EXPECT_EQ(FaultOf(s.status, s.body), "500 internal.error");
  EXPECT_FALSE(s.header.Get("X-Request-Id").empty());
  EXPECT_EQ(s.header.Get("X-Content-Type-Options"), "nosniff");
  // The exception passes through the actor step on its way out, and the actor must be released
  // there too.
  EXPECT_EQ(*authority_.releases, 1);
}

}  // namespace
}  // namespace kalvento::httpapi::local
