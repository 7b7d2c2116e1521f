// The product-type family over TLS, with the real service over the
// product-type repository on PostgreSQL, releases signed and verified by the
// installation's signer, a password check and a document renderer standing
// in for the account service and the PDF layouts, and a recording print
// service.

#include "internal/httpapi/producttypes/product_type_routes.h"

#include <date/tz.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/domain/products/hooked_repository_test_support.h"
#include "internal/httpapi/routes_test_support.h"
#include "internal/integrations/release/product_type_verifier.h"
#include "internal/integrations/release/signer.h"
#include "internal/platform/sync/sync.h"
#include "internal/repository/products/repository.h"

namespace kalvento::httpapi::producttypes {
namespace {

namespace pd = domain::products;
using ::testing::HasSubstr;

// Gives status and code in one string, such as "404 producttype.not_found"; where a parameter is
// at fault its name follows, as in "400 request.invalid_parameter document".
std::string TypeFault(const fixtures::Served& s) { return fixtures::FaultOf(s.status, s.body); }

// "richtig" names the pharmacist, "namenlos" names nobody, "getrennt" fails
// on the system's side; anything else is a wrong password.
class PasswordApprover final : public domain::approvals::PasswordConfirmation {
 public:
  errs::Result<domain::approvals::Approver> Confirm(const ctx::Context&,
                                                    const kalvento::auth::Session&,
                                                    std::string_view password) const override {
    // Counted before the password is looked at, so refusals and the system's failure count too;
    // the throttle test relies on that.
    ++calls;
    if (password == "richtig") return domain::approvals::Approver{.name = "Dr. Anna Weber"};
    if (password == "namenlos") return domain::approvals::Approver{.name = "  "};
    if (password == "getrennt") return errs::Fail(apperr::New("accountservice.unreachable"));
    return errs::Fail(apperr::New("auth.invalid_credentials"));
  }
  // Mutable because Confirm is const, and atomic because a request may be served on another thread
  // than the test's.
  mutable std::atomic<int> calls{0};
};

// Names each document after its kind and number; fails with fail when set.
class NamingRenderer final : public pd::DocumentRenderer {
 public:
  // A set failure comes back wrapped, so the routes must find the cause beneath the added text to
  // translate it.
  errs::Result<pd::Document> Render(const ctx::Context&, const tenant::ID&,
                                    const pd::ProductType& pt,
                                    pd::DocumentKind kind) const override {
    ++renders;
    if (fail) return errs::Fail(errs::Errorf("rendering: %w", fail));
    // For a manufacture document this gives the name "manufacture-FH260302-01"; the bytes carry
    // the key, so a test can tell which product type was rendered.
    return pd::Document{.name = std::string(pd::String(kind)) + "-" + pt.DocumentNumberOf(kind),
                        .bytes = "%PDF-1.7 " + pt.key.String()};
  }
  // Not guarded by a lock: tests set it between calls, not during one.
  errs::Error fail;
  mutable std::atomic<int> renders{0};
};

// Keeps what each Send was given and answers with fixed values, which the print test expects again
// in the JSON.
class RecordingSender final : public pd::DocumentSender {
 public:
  // Holds copies, since Send receives references that need not last beyond the request.
  struct Sent {
    tenant::ID tenant;
    pd::PrintRequest request;
    pd::PrintDocument document;
    domain::printing::Intent intent;
  };
  errs::Result<pd::PrintOutcome> Send(const ctx::Context&, const tenant::ID& tenant,
                                      const pd::PrintRequest& request,
                                      const pd::PrintDocument& document,
                                      const domain::printing::Intent& intent) override {
    sync::MutexLock lock(mu_);
    // Recorded before fail is looked at, so a refused print is kept as well.
    sent_.push_back(Sent{tenant, request, document, intent});
    if (fail) return errs::Fail(fail);
    return pd::PrintOutcome{.printer = "Laser Büro",
                            .copies = 1,
                            .printed = true,
                            .pending = false,
                            .deduplicated = false,
                            .simulated = true};
  }
  // Returns a copy made under the lock, so the test can read it while the server goes on.
  std::vector<Sent> sent() const {
    sync::MutexLock lock(mu_);
    return sent_;
  }
  errs::Error fail;

 private:
  mutable sync::Mutex mu_;
  std::vector<Sent> sent_ KV_GUARDED_BY(mu_);
};

// Must begin with "{" directly followed by the first member, because a later test inserts "force"
// at position 1. Ten packages of 0.0005 g, each rounded up to 0.001 g, give the total of 0.01 g
// that the view shows.
constexpr std::string_view kFlower =
    R"({"productName":"Bedrocan Flos","kind":"flower","applicationRoute":"none","thc":"22",)"
    R"("correctionFactor":"1,0","fillWeightGrams":0.0005,"packageCount":10,)"
    R"("responsible":"Dr. Weber","documents":{"plausibility":{"startingMaterial":"Blüten"},)"
    R"("manufacture":{"steps":"Abfüllen","inProcessControls":["Sichtprüfung"]},)"
    R"("inspection":{"method":"Organoleptik"}}})";

// Serves the routes over TLS with the real type service on the test store. Approver, renderer and
// sender are shared with the server, so a test can make them fail or read their counts while it
// runs. Changes to f_.options take effect only after Rebuild.
class ApiProductTypesTest : public fixtures::RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    // The base may have skipped or failed; its store must not be used then.
    if (IsSkipped() || HasFatalFailure()) return;
    signer_ = integrations::release::NewSigner(std::string(32, 'k')).value();
    // Signer and internal verifier rest on the same signer_, so a release signed here can be
    // verified again. No verifier for qualified signatures is given.
    types_ = pd::NewTypeService(
                 repository::products::NewProductTypeRepository(*st_), signer_,
                 pd::Verifiers{
                     .internal = integrations::release::NewProductTypeVerifier(signer_).value(),
                     .qes = nullptr},
                 date::locate_zone("Europe/Berlin"))
                 .value();
    // Holds only a bare pointer to the service, which is why types_ is a member. Throttle and
    // service read the same test clock, so one Advance moves both.
    f_.options.product_types = ProductTypeDeps{
        .types = types_.get(),
        .approvals = approver_,
        .throttle = *kalvento::auth::NewThrottle(
            kalvento::auth::Kind::kPassword, {kalvento::auth::WithThrottleClock(f_.clock.Func())}),
        .documents = renderer_,
        .printer = sender_,
        .now = f_.clock.Func(),
        .identify = nullptr,
        .qes = {},
    };
    ServeOverTLS();
    cookie_ = f_.Token(authz::Role::kPharmacist, nord_);
  }

  // Expects success and still returns the answer. It uses EXPECT because a fatal assertion cannot
  // stand in a function that returns a value.
  fixtures::Served Create(std::string_view body = kFlower) {
    fixtures::Served s = Call("POST", "/api/v1/product-types", std::string(body));
    EXPECT_EQ(s.status, 201) << s.body;
    return s;
  }
  // Both values go in unescaped: the key must already be percent-encoded, and the password must
  // not hold a quote or backslash.
  fixtures::Served Release(std::string_view key, std::string_view password = "richtig") {
    return Call("POST", "/api/v1/product-types/" + std::string(key) + "/release",
                R"({"password":")" + std::string(password) + R"("})");
  }

  std::shared_ptr<const integrations::release::Signer> signer_;
  std::shared_ptr<const pd::TypeService> types_;
  std::shared_ptr<PasswordApprover> approver_ = std::make_shared<PasswordApprover>();
  std::shared_ptr<NamingRenderer> renderer_ = std::make_shared<NamingRenderer>();
  std::shared_ptr<RecordingSender> sender_ = std::make_shared<RecordingSender>();
};

// The path form of the key "bedrocan flos".
constexpr std::string_view kBedrocan = "bedrocan%20flos";

// Walks from an empty store to three product types and compares the full view, so a renamed,
// reordered or added member fails here. The document numbers join the clock's date, 2026-03-02,
// with the sequence: "FH260302-01".
TEST_F(ApiProductTypesTest, CreateAnswersTheViewAndListsIt) {
  fixtures::Served s = Call("GET", "/api/v1/product-types");
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.body, "{\"productTypes\":[]}\n");
  // Asked before anything is created: an unknown product has an empty archive, not a 404.
  s = Call("GET", "/api/v1/product-types/bedrocan%20flos/superseded");
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.body, "{\"revisions\":[],\"count\":0}\n");

  // A route of "none" is not given, so the service records inhalation; a
  // fill weight of half a milligram rounds up to one.
  const std::string view =
      R"({"key":"bedrocan flos","productName":"Bedrocan Flos","sequence":1,"status":"open",)"
      R"("kind":"flower","applicationRoute":"inhalation","thc":"22","correctionFactor":"1,0",)"
      R"("documentNumbers":{"plausibility":"PF260302-01","manufacture":"FH260302-01",)"
      R"("inspection":"FA260302-01"},"fillWeightGrams":0.001,"packageCount":10,)"
      R"("totalGrams":0.01,"responsible":"Dr. Weber","documents":{"plausibility":)"
      R"({"startingMaterial":"Blüten"},"manufacture":{"steps":"Abfüllen",)"
      R"("inProcessControls":["Sichtprüfung"]},"inspection":{"method":"Organoleptik"}},)"
      R"("createdAt":"2026-03-02T09:00:00Z","updatedAt":"2026-03-02T09:00:00Z"})";
  // The JSON answer ends with a line break, which the raw string leaves out.
  EXPECT_EQ(Create().body, view + "\n");
  EXPECT_EQ(Call("GET", "/api/v1/product-types/bedrocan%20flos").body, view + "\n");

  // Kind absent is a flower; the list is the service's, latest first.
  f_.clock.Advance(std::chrono::minutes(1));
  // From here the clock stands at 09:01 and does not move again, yet Aurora, created second, is
  // expected ahead of Pedanios in the list.
  s = Create(R"({"productName":"Pedanios Extrakt","kind":"extract","applicationRoute":"peroral"})");
  EXPECT_THAT(s.body, HasSubstr(R"("kind":"extract","applicationRoute":"peroral")"));
  // The key is the normal form of productKey: "Aurora  20/1" becomes "aurora 20/1", in lower case
  // with one space, while the given spelling is kept in its own member.
  s = Create(R"({"productKey":"Aurora  20/1","productName":"Aurora"})");
  EXPECT_THAT(s.body, HasSubstr(R"({"key":"aurora 20/1","productName":"Aurora",)"
                                R"("productKey":"Aurora  20/1","sequence":1,"status":"open",)"
                                R"("kind":"flower")"));
  s = Call("GET", "/api/v1/product-types");
  ASSERT_EQ(s.status, 200);
  const std::size_t aurora = s.body.find("\"key\":\"aurora 20/1\"");
  const std::size_t pedanios = s.body.find("\"key\":\"pedanios extrakt\"");
  const std::size_t bedrocan = s.body.find("\"key\":\"bedrocan flos\"");
  EXPECT_LT(aurora, pedanios);
  EXPECT_LT(pedanios, bedrocan);
  // find gives npos, the largest value, for a missing text. The two comparisons above already
  // prove that aurora and pedanios were found; only bedrocan could still be npos.
  EXPECT_NE(bedrocan, std::string::npos);
}

// Each body is refused with its own fault: unknown members and malformed JSON with 400, broken
// rules with 422.
TEST_F(ApiProductTypesTest, CreateBodyFaults) {
  // An empty detail is contained in every answer, so such a case checks the fault alone.
  struct Case {
    std::string body;
    std::string fault;
    std::string detail;  // a text the answer holds
  } cases[] = {
      {R"({"productName":"X","kind":"Flower"})", "422 validation.failed",
       R"({"field":"kind","code":"validation.malformed","params":{"pattern":"flower|extract"}})"},
      {R"({"productName":"X","applicationRoute":"None"})", "422 validation.failed",
       R"("params":{"pattern":"inhalation|peroral"})"},
      {R"({"productName":"X","kind":"oil","totalGrams":1e8})", "422 validation.failed",
       R"("fields":[{"field":"totalGrams","code":"validation.out_of_range"},)"
       R"({"field":"kind",)"},
      {R"({"productName":"X","fillWeightGrams":10000000.001})", "422 validation.failed",
       R"({"field":"fillWeightGrams","code":"validation.out_of_range"})"},
      // The request reads 10,000 kg; the service's own limit refuses it.
      {R"({"productName":"X","fillWeightGrams":10000000,"packageCount":2})",
       "422 producttype.quantity_invalid", ""},
      {R"({"productName":"X","colour":"rot"})", "400 request.invalid_parameter", ""},
      {R"({"productName":"X","createdAt":"gestern"})", "400 request.malformed_json", ""},
      // Each refusal of the name names the field and the rule it broke.
      {R"({"productName":"  "})", "422 producttype.product_name_required",
       R"("params":{"field":"productName"})"},
      {R"({"productName":")" + std::string(300, 'x') + R"("})", "422 validation.too_long",
       R"("params":{"field":"productName","limit":200})"},
      {R"({"productName":"\u202eBedrocan"})", "422 validation.malformed",
       R"("params":{"field":"productName"})"},
      {R"({"productName":"Bedrocan\r\nFlos"})", "422 validation.malformed",
       R"("params":{"field":"productName"})"},
      {R"({"productName":"X","correctionFactor":"viel"})",
       "422 producttype.correction_factor_invalid", R"("params":{"field":"correctionFactor"})"},
      {R"({"productName":"X","createdAt":"2026-03-03T09:00:00Z"})",
       "422 producttype.creation_date_in_future", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const fixtures::Served s = Call("POST", "/api/v1/product-types", c.body);
    EXPECT_EQ(TypeFault(s), c.fault) << s.body;
    EXPECT_THAT(s.body, HasSubstr(c.detail));
  }
  // None of the refused bodies may have left a product type behind.
  EXPECT_EQ(Call("GET", "/api/v1/product-types").body, "{\"productTypes\":[]}\n");
}

// Follows one product through release, refused removal and re-creation, forced re-creation and
// removal, and checks what the archive holds at the end.
TEST_F(ApiProductTypesTest, ReleasedTypesAreKeptUnlessForced) {
  Create();
  fixtures::Served s = Release(kBedrocan);
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_THAT(s.body, HasSubstr(R"("status":"released")"));
  // The signer is the name the password check returned, and the time is the test clock's.
  EXPECT_THAT(s.body, HasSubstr(R"("release":{"signedBy":"Dr. Anna Weber",)"
                                R"("signedAt":"2026-03-02T09:00:00Z","algorithm":"HMAC-SHA256"})"));

  // Removing or re-creating a released type names its manufacturing
  // instruction.
  const std::vector<std::tuple<std::string, std::string, std::string>> blocked = {
      {"DELETE", "/api/v1/product-types/bedrocan%20flos", ""},
      {"POST", "/api/v1/product-types", std::string(kFlower)},
  };
  for (const auto& [method, target, body] : blocked) {
    SCOPED_TRACE(method);
    s = Call(method, target, body);
    EXPECT_EQ(TypeFault(s), "409 producttype.already_released") << s.body;
    EXPECT_THAT(s.body, HasSubstr(R"("documentNumber":"FH260302-01")"));
  }

  // With force the released revision is archived.
  f_.clock.Advance(std::chrono::hours(24));
  // A new session is taken after the jump of a day, so the following answers do not depend on the
  // age of the old one.
  cookie_ = f_.Token(authz::Role::kPharmacist, nord_);
  std::string forced(kFlower);
  // Position 1 lies just behind the opening brace, so the body becomes
  // {"force":true,"productName":... and the rest stays as it was.
  forced.insert(1, R"("force":true,)");
  s = Create(forced);
  // The sequence goes on while the date part follows the clock: FH260302-01 is succeeded by
  // FH260303-02.
  EXPECT_THAT(s.body, HasSubstr(R"("sequence":2,"status":"open")"));
  EXPECT_THAT(s.body, HasSubstr(R"("manufacture":"FH260303-02")"));
  s = Call("GET", "/api/v1/product-types/bedrocan%20flos/superseded");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_THAT(s.body, HasSubstr(R"({"revisions":[{"key":"bedrocan flos",)"));
  EXPECT_THAT(s.body, HasSubstr(R"("sequence":1,"status":"released")"));
  EXPECT_THAT(s.body, HasSubstr(R"(],"count":1})"));

  // The open revision goes; its archive stays.
  EXPECT_EQ(Call("DELETE", "/api/v1/product-types/bedrocan%20flos").status, 204);
  // The archived revision does not take the place of the removed one, and a second removal finds
  // nothing either.
  EXPECT_EQ(TypeFault(Call("GET", "/api/v1/product-types/bedrocan%20flos")),
            "404 producttype.not_found");
  EXPECT_EQ(TypeFault(Call("DELETE", "/api/v1/product-types/bedrocan%20flos")),
            "404 producttype.not_found");
  EXPECT_THAT(Call("GET", "/api/v1/product-types/bedrocan%20flos/superseded").body,
              HasSubstr(R"("count":1})"));
}

// Lets callers through once `count` of them have arrived; a guard of 30 s
// keeps a caller that never comes from holding the others for ever.
class Arrivals {
 public:
  // The count is fixed at construction, and the object must outlive every caller waiting on it.
  explicit Arrivals(int count) : count_(count) {}
  void ArriveAndWait() {
    sync::MutexLock lock(mu_);
    ++arrived_;
    // Wakes those already waiting so that they look at the count again. With a count of 20,
    // nineteen callers wait and the twentieth lets all of them go.
    all_.NotifyAll();
    // The predicate is tested again after each wake-up. After a time-out the caller simply goes
    // on, so the test fails by its results, not by hanging.
    all_.WaitFor(lock, std::chrono::seconds(30),
                 [this]() KV_REQUIRES(mu_) { return arrived_ >= count_; });
  }

 private:
  const int count_;
  sync::Mutex mu_;
  sync::CondVar all_;
  // Only ever rises, so once the count is reached, later arrivals pass without waiting, such as a
  // creation that has to read again.
  int arrived_ KV_GUARDED_BY(mu_) = 0;
};

// Twenty creations of one product at once, every one of them having read
// that there is none yet before any is stored: each is stored in turn under
// the next document number, none is refused, and the numbers have no gap.
TEST_F(ApiProductTypesTest, ParallelCreationsOfOneProductAreNumberedWithoutGaps) {
  constexpr int kCallers = 20;
  // Declared before the service whose hook refers to it, so it is destroyed after that service.
  Arrivals all_read(kCallers);
  // A second service over the same store and signer. The hook holds each creation back until all
  // twenty have arrived, which forces the race instead of hoping for it.
  const auto racing =
      pd::NewTypeService(
          std::make_shared<pd::fixtures::HookedRepository>(
              repository::products::NewProductTypeRepository(*st_), nullptr,
              [&] { all_read.ArriveAndWait(); }),
          signer_,
          pd::Verifiers{.internal = integrations::release::NewProductTypeVerifier(signer_).value(),
                        .qes = nullptr},
          date::locate_zone("Europe/Berlin"))
          .value();
  // The server takes the new service only with Rebuild.
  f_.options.product_types.types = racing.get();
  Rebuild();
  // Shows on one thread that the rebuilt server answers, so that a broken setup is not mistaken
  // for a failed race.
  ASSERT_EQ(Call("GET", "/api/v1/product-types").status, 200);

  std::vector<std::future<fixtures::Served>> calls;
  for (int i = 0; i < kCallers; ++i) {
    // launch::async gives each call its own thread. Deferred calls would run one by one in get(),
    // and the first would wait for the others until the guard ran out.
    calls.push_back(std::async(std::launch::async, [&] {
      return Call("POST", "/api/v1/product-types", std::string(kFlower));
    }));
  }
  std::vector<std::string> numbers;
  for (auto& call : calls) {
    const fixtures::Served s = call.get();
    EXPECT_EQ(s.status, 201) << TypeFault(s);
    // The searched text is 24 characters long, so at + 24 is where the two digits of the sequence
    // begin: "01" from FH260302-01. An answer without the number adds nothing and shows up as a
    // gap below.
    const std::size_t at = s.body.find(R"("manufacture":"FH260302-)");
    if (at != std::string::npos) numbers.push_back(s.body.substr(at + 24, 2));
  }
  // The order in which the creations were stored is not fixed, so only the sorted set can be
  // compared.
  std::sort(numbers.begin(), numbers.end());
  std::vector<std::string> gapless;
  // Builds "01" to "20", with a leading zero below ten. Comparing whole lists finds gaps,
  // duplicates and missing answers at once.
  for (int i = 1; i <= kCallers; ++i) gapless.push_back((i < 10 ? "0" : "") + std::to_string(i));
  EXPECT_EQ(numbers, gapless);
  // The last creation stored is the current revision; the nineteen before it were replaced.
  EXPECT_THAT(Call("GET", "/api/v1/product-types/bedrocan%20flos").body,
              HasSubstr(R"("sequence":20,"status":"open")"));
}

// Three spellings of an existing key, with capitals, a doubled space and a leading space. Since
// the product type exists, a route that normalised the key would answer 200 and be noticed.
TEST_F(ApiProductTypesTest, PathKeysMustBeInNormalForm) {
  Create();
  for (const std::string key : {"Bedrocan%20Flos", "bedrocan%20%20flos", "%20bedrocan%20flos"}) {
    SCOPED_TRACE(key);
    for (const std::string suffix : {"", "/superseded", "/documents/manufacture"}) {
      EXPECT_EQ(TypeFault(Call("GET", "/api/v1/product-types/" + key + suffix)),
                "422 producttype.key_invalid");
    }
    // The password is correct here, so only the key can be the reason for the refusal.
    EXPECT_EQ(TypeFault(Release(key)), "422 producttype.key_invalid");
  }
  // The product type itself is still reachable under its normal form.
  EXPECT_EQ(Call("GET", "/api/v1/product-types/bedrocan%20flos").status, 200);
}

// The key "a" does not exist, so a route that looked it up before checking the caller would answer
// 404 instead of the expected fault.
TEST_F(ApiProductTypesTest, EveryRouteRefusesOtherCallers) {
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/api/v1/product-types"},
      {"POST", "/api/v1/product-types"},
      {"GET", "/api/v1/product-types/a"},
      {"DELETE", "/api/v1/product-types/a"},
      {"POST", "/api/v1/product-types/a/release"},
      {"GET", "/api/v1/product-types/a/superseded"},
      {"GET", "/api/v1/product-types/a/documents/manufacture"},
      {"POST", "/api/v1/product-types/a/documents/manufacture"},
  };
  // Calls each route with the current cookie and the body "{}" and expects the same fault from all
  // of them.
  const auto each = [&](std::string_view fault) {
    for (const auto& [method, target] : routes) {
      SCOPED_TRACE(method + " " + target);
      const fixtures::Served s = Call(method, target, "{}");
      EXPECT_EQ(TypeFault(s), fault) << s.body;
    }
  };
  // Kept so that the pharmacy's session can be used again after the other callers.
  const std::string pharmacy = cookie_;
  cookie_ = f_.PlatformToken();
  each("403 authz.platform_admin_has_no_tenant_data");
  // The API core refuses a request without a session before any family.
  cookie_.clear();
  each("401 auth.required");

  // Without the service every route is unavailable, before the caller is
  // looked at.
  f_.options.product_types = ProductTypeDeps{};
  Rebuild();
  // Both kinds of session get the same 503, which shows that the service is checked ahead of the
  // caller.
  cookie_ = pharmacy;
  each("503 internal.unavailable");
  cookie_ = f_.PlatformToken();
  each("503 internal.unavailable");
  cookie_ = pharmacy;
  // None of the refused calls reached the password check or the renderer.
  EXPECT_EQ(approver_->calls, 0);
  EXPECT_EQ(renderer_->renders, 0);
}

// Five counted failures block the sixth attempt, even with the right password. The check is called
// four times in all: once for "getrennt" and three times in the table, for "falsch", "namenlos"
// and "falsch".
TEST_F(ApiProductTypesTest, ReleaseCountsEveryFailedPassword) {
  Create();
  // A body the decoder refuses is not counted; neither is the system's
  // failure.
  EXPECT_EQ(TypeFault(Call("POST", "/api/v1/product-types/bedrocan%20flos/release",
                           R"({"password":"x","method":"qes"})")),
            "400 request.invalid_parameter method");
  EXPECT_EQ(TypeFault(Release(kBedrocan, "getrennt")), "503 accountservice.unreachable");

  // Run in order against one throttle, so each row depends on those before it. The two blank
  // passwords count as failures too.
  struct Attempt {
    std::string password;
    std::string fault;
  } attempts[] = {
      {"", "422 validation.failed"},
      {"   ", "422 validation.failed"},
      {"falsch", "401 auth.invalid_credentials"},
      {"namenlos", "401 auth.reauthentication_required"},
      {"falsch", "401 auth.invalid_credentials"},
      // The sixth failure within the window is refused before the body.
      {"richtig", "429 auth.rate_limited"},
  };
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.password);
    const fixtures::Served s = Release(kBedrocan, a.password);
    EXPECT_EQ(TypeFault(s), a.fault) << s.body;
    // Only the empty password is checked for the field detail; the one made of spaces is compared
    // by its fault alone.
    if (a.password.empty()) {
      EXPECT_THAT(s.body,
                  HasSubstr(R"("fields":[{"field":"password","code":"validation.required"}])"));
    }
    // A blocked client must be told when to try again.
    if (s.status == 429) {
      EXPECT_FALSE(s.header.Get("Retry-After").empty());
    }
  }
  // Blocked, even a body the decoder would refuse is not read (it starts
  // as an object, so the chain's body check lets it through).
  EXPECT_EQ(
      TypeFault(Call("POST", "/api/v1/product-types/bedrocan%20flos/release", R"({"password":)")),
      "429 auth.rate_limited");
  // Blank passwords never reached the password check.
  EXPECT_EQ(approver_->calls, 4);
  // The right password sent while blocked has not released anything.
  EXPECT_THAT(Call("GET", "/api/v1/product-types/bedrocan%20flos").body,
              HasSubstr(R"("status":"open")"));

  // Sixteen minutes are enough for the block to lapse, and a new session is taken after the jump.
  f_.clock.Advance(std::chrono::minutes(16));
  cookie_ = f_.Token(authz::Role::kPharmacist, nord_);
  EXPECT_EQ(Release(kBedrocan).status, 200);
  // With the password accepted, the unknown product is what remains to refuse.
  EXPECT_EQ(TypeFault(Release("unbekannt")), "404 producttype.not_found");
}

// First only the throttle is absent, then the approver as well; both times the release answers 503
// before any password is checked.
TEST_F(ApiProductTypesTest, ReleaseNeedsItsApproverAndThrottle) {
  f_.options.product_types.throttle.reset();
  Rebuild();
  // Creating still works, since only the release depends on these two.
  Create();
  EXPECT_EQ(TypeFault(Release(kBedrocan)), "503 internal.unavailable");
  f_.options.product_types.approvals = nullptr;
  Rebuild();
  EXPECT_EQ(TypeFault(Release(kBedrocan)), "503 internal.unavailable");
}

// Calls the translation directly, without server or store, so it also covers codes that are hard
// to bring about through a route.
TEST(ApiProductTypesFaultTest, TranslatesTheServiceCodes) {
  // Each fault carries the cause "below", so that the check further down has a cause that could
  // leak into the answer.
  const auto fault = [](std::string code, std::string doc = "") {
    return ProductTypeFault(pd::NewError(pd::Fault{.code = std::move(code),
                                                   .key = "k",
                                                   .field = "",
                                                   .existing_doc_nr = std::move(doc),
                                                   .cause = errs::New("below")}));
  };
  const std::optional<apperr::Error> route =
      apperr::From(fault(std::string(pd::kCodeProfileInvalid)));
  ASSERT_TRUE(route);
  EXPECT_EQ(route->code(), apperr::Code("validation.malformed"));
  EXPECT_EQ(apperr::StatusOf(*route), 422);
  // The fault itself names no field; the translation adds applicationRoute.
  EXPECT_EQ(route->params(),
            apperr::WithField(*apperr::FieldByName("applicationRoute"), std::nullopt));

  EXPECT_EQ(apperr::From(fault(std::string(pd::kCodeChangedSinceRead)))->code(),
            apperr::Code("resource.conflict"));

  const errs::Error released = fault(std::string(pd::kCodeAlreadyReleased));
  // Without a document number there are no parameters, and the inner cause is not carried along.
  EXPECT_EQ(apperr::From(released)->params(), std::nullopt);
  EXPECT_FALSE(apperr::From(released)->cause());

  for (const auto& [code, status] :
       std::vector<std::pair<std::string_view, int>>{{pd::kCodeTenantUnknown, 403},
                                                     {pd::kCodeReleasedSinceRead, 409},
                                                     {pd::kCodeChangedSinceRead, 409},
                                                     {pd::kCodeSignerMissing, 409},
                                                     {pd::kCodeQESPayloadMismatch, 409},
                                                     {pd::kCodeQESFailed, 502},
                                                     {pd::kCodeContentRequired, 422},
                                                     {pd::kCodePharmacistRequired, 422},
                                                     {pd::kCodeCreationDateInvalid, 422}}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(apperr::StatusOf(fault(std::string(code))), status);
  }
  // Codes outside the table, and other errors, pass unchanged.
  const errs::Error unknown = fault(std::string(pd::kCodeSignatureFailed));
  // The very same error comes back, not a new one with equal text.
  EXPECT_EQ(ProductTypeFault(unknown), unknown);
  // No application error can be found in it, so the translation has not wrapped it in one.
  EXPECT_FALSE(apperr::From(unknown));
}

// ---- documents ---------------------------------------------------------------

TEST_F(ApiProductTypesTest, DocumentsDownloadAsPDF) {
  Create();
  // POST without a print value is a download too, so both methods must give the same answer.
  for (const std::string method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    for (const std::string target : {"/api/v1/product-types/bedrocan%20flos/documents/manufacture",
                                     // An empty print value downloads.
                                     "/api/v1/product-types/bedrocan%20flos/documents/"
                                     "manufacture?print="}) {
      const fixtures::Served s = Call(method, target);
      ASSERT_EQ(s.status, 200) << s.body;
      EXPECT_EQ(s.body, "%PDF-1.7 bedrocan flos");
      EXPECT_EQ(s.header.Get("Content-Type"), "application/pdf");
      // The file name is the renderer's document name with ".pdf" added.
      EXPECT_EQ(s.header.Get("Content-Disposition"),
                "inline; filename=\"manufacture-FH260302-01.pdf\"");
      EXPECT_EQ(s.header.Get("Cache-Control"), "no-store, private");
    }
  }
  EXPECT_EQ(Call("HEAD", "/api/v1/product-types/bedrocan%20flos/documents/inspection").status, 200);
  // The POST calls above must not have printed anything.
  EXPECT_TRUE(sender_->sent().empty());

  // Covers a print asked with a safe method, an unsupported method, a document name in the wrong
  // case and an unknown product.
  const struct {
    std::string method;
    std::string target;
    std::string fault;
  } refusals[] = {
      {"GET", "/api/v1/product-types/bedrocan%20flos/documents/manufacture?print=1",
       "405 request.method_not_allowed"},
      {"PUT", "/api/v1/product-types/bedrocan%20flos/documents/manufacture",
       "405 request.method_not_allowed"},
      {"GET", "/api/v1/product-types/bedrocan%20flos/documents/Plausibility",
       "400 request.invalid_parameter document"},
      {"GET", "/api/v1/product-types/unbekannt/documents/plausibility",
       "404 producttype.not_found"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.method + " " + r.target);
    const fixtures::Served s = Call(r.method, r.target);
    EXPECT_EQ(TypeFault(s), r.fault) << s.body;
    // Both 405 answers list the allowed methods, although they come from different checks.
    if (s.status == 405) {
      EXPECT_EQ(s.header.Get("Allow"), "GET, HEAD, POST");
    }
  }
}

// Sets each failure on the shared renderer and expects the same fault for all three documents, so
// the translation must not depend on the kind.
TEST_F(ApiProductTypesTest, DocumentFailuresOfTheRenderer) {
  Create();
  const struct {
    errs::Error fail;
    std::string fault;
  } cases[] = {
      {pd::kErrReleaseUnverifiable, "409 producttype.release_unverifiable"},
      {pd::kErrNoLetterhead, "501 internal.not_implemented"},
      {pd::kErrUnknownOneTimeDocument, "501 internal.not_implemented"},
  };
  for (const auto& c : cases) {
    // Takes effect without Rebuild, because the server holds this same renderer.
    renderer_->fail = c.fail;
    for (const std::string document : {"plausibility", "manufacture", "inspection"}) {
      SCOPED_TRACE(c.fault + " " + document);
      EXPECT_EQ(
          TypeFault(Call("GET", "/api/v1/product-types/bedrocan%20flos/documents/" + document)),
          c.fault);
    }
  }
  // Applying the translation again changes nothing.
  const errs::Error once = ProductTypeDocumentFault(errs::Errorf("x: %w", pd::kErrNoLetterhead));
  EXPECT_EQ(ProductTypeDocumentFault(once), once);

  // Without a renderer the route answers 503 before it renders, so the failure still set above
  // plays no part.
  f_.options.product_types.documents = nullptr;
  Rebuild();
  EXPECT_EQ(TypeFault(Call("GET", "/api/v1/product-types/bedrocan%20flos/documents/inspection")),
            "503 internal.unavailable");
}

// The station may come from the body's stationId or from the X-Station-Id header; both ways are
// used below.
TEST_F(ApiProductTypesTest, PrintSendsTheRenderedDocumentToTheStation) {
  Create();
  const std::string target = "/api/v1/product-types/bedrocan%20flos/documents/inspection?print=1";

  // Without a station the document is rendered, then refused.
  fixtures::Served s = Call("POST", target);
  EXPECT_EQ(TypeFault(s), "400 request.missing_parameter stationId") << s.body;
  EXPECT_EQ(renderer_->renders, 1);
  // A station that is given but malformed has a fault of its own, apart from the missing one.
  s = Call("POST", target, R"({"stationId":"-theke"})");
  EXPECT_EQ(TypeFault(s), "400 request.invalid_parameter stationId") << s.body;
  EXPECT_TRUE(sender_->sent().empty());

  // No body is sent here, so the station can only come from the header.
  s = Call("POST", target, std::nullopt, {{"X-Station-Id", "theke-1"}});
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.body,
            R"({"doctype":"product-type-document","orderNumber":"","printer":"Laser Büro",)"
            R"("copies":1,"printed":true,"pending":false,"deduplicated":false,"simulated":true})"
            "\n");
  const std::vector<RecordingSender::Sent> sent = sender_->sent();
  // Exactly one entry: the two refused calls did not reach the sender.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tenant, nord_);
  EXPECT_EQ(sent[0].request.doc, domain::doctype::kProductTypeDocument);
  EXPECT_EQ(sent[0].request.station, "theke-1");
  // The name and bytes are the renderer's, unchanged by the route.
  EXPECT_EQ(sent[0].document.name, "inspection-FA260302-01");
  EXPECT_EQ(sent[0].document.format, "application/pdf");
  EXPECT_EQ(sent[0].document.bytes, "%PDF-1.7 bedrocan flos");
  // The intent reaches the sender as a print request that did not come by a safe method.
  EXPECT_TRUE(sent[0].intent.print_requested);
  EXPECT_FALSE(sent[0].intent.safe);

  // The sender's own fault reaches the client with its code, here as 422.
  sender_->fail = apperr::New("print.station_unknown");
  EXPECT_EQ(TypeFault(Call("POST", target, std::nullopt, {{"X-Station-Id", "lager"}})),
            "422 print.station_unknown");

  // The station is valid this time, so the 503 is due to the missing printer alone.
  f_.options.product_types.printer = nullptr;
  Rebuild();
  EXPECT_EQ(TypeFault(Call("POST", target, std::nullopt, {{"X-Station-Id", "theke-1"}})),
            "503 internal.unavailable");
}

// Calls the function as a caller without an HTTP request would, so tenant, key and kind have not
// been checked by a route before.
TEST_F(ApiProductTypesTest, RenderLocalProductChecksBeforeAnyService) {
  Create();
  const ProductTypeDeps& deps = f_.options.product_types;
  // An empty tenant is refused although the key and the kind are valid.
  EXPECT_FALSE(RenderLocalProduct(deps, ctx_, "", "bedrocan flos", pd::DocumentKind::kInspection));
  // Empty dependencies prove that the kind is checked before a service is needed: kUnknown and the
  // value 4, which names no document, both give request.invalid_parameter.
  for (const pd::DocumentKind kind : {pd::DocumentKind::kUnknown, pd::DocumentKind{4}}) {
    const auto r = RenderLocalProduct(ProductTypeDeps{}, ctx_, "apotheke-nord", "x", kind);
    ASSERT_FALSE(r);
    EXPECT_EQ(apperr::From(r.error())->code(), apperr::Code("request.invalid_parameter"));
  }
  // The kind is valid here, so it is the capital letter in the key that is refused.
  auto r = RenderLocalProduct(deps, ctx_, "apotheke-nord", "Bedrocan", pd::DocumentKind{1});
  ASSERT_FALSE(r);
  EXPECT_EQ(apperr::From(r.error())->code(), apperr::Code("producttype.key_invalid"));
  r = RenderLocalProduct(deps, ctx_, "apotheke-nord", "bedrocan flos",
                         pd::DocumentKind::kPlausibility);
  ASSERT_TRUE(r) << r.error().Message();
  // The name joins the kind with its own document number, PF for plausibility where the
  // manufacture document has FH.
  EXPECT_EQ(r->name, "plausibility-PF260302-01");
  EXPECT_EQ(r->content_type, "application/pdf");
  EXPECT_EQ(r->bytes, "%PDF-1.7 bedrocan flos");
}

}  // namespace
}  // namespace kalvento::httpapi::producttypes
