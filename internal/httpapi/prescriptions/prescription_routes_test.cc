/*
 * Drives the prescription routes with whole HTTP requests and checks the status, the error code,
 * the body and what reached the platform behind them. SetUp builds a real inbox and assignment
 * service over in-memory sources and a store-backed lease, and hands them to the server through
 * f_.options.prescriptions. The fixture and the services share the same source objects, so a test
 * changes a policy, a stock or a status and the next request sees it. Refusals are proved twice:
 * by the answer, and by the recorded writes that did not grow.
 */
#include "internal/httpapi/prescriptions/prescription_routes.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/domain/prescriptions/prescriptions_test_support.h"
#include "internal/httpapi/answer_test_support.h"
#include "internal/httpapi/rooms_test_support.h"
#include "internal/repository/prescriptions/lease.h"
#include "internal/store/lease/store_records.h"
#include "internal/store/sealing/store_cipher.h"

namespace kalvento::httpapi::prescriptions {
namespace prescription_routes_test {

namespace rx = domain::prescriptions;
namespace fx = domain::prescriptions::fixtures;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The tenant's policy as a test sets it.
class FixedPolicy final : public domain::workflow::Reader {
 public:
  // Hands out the current value of the public field on every call, so a test may change the policy
  // between two requests without building anything again.
  errs::Result<domain::workflow::Policy> Workflow(const ctx::Context&, const tenant::ID&) override {
    return policy;
  }
  // Starts from the defaults, which already allow assigning: the assignment test previews and
  // assigns before it touches the actions.
  domain::workflow::Policy policy = domain::workflow::Defaults();
};

// The platform's two records of an assignment: the prescription and the
// order, linked by a write and read back as linked.
class LinkingSource final : public rx::AssignmentSource {
 public:
  rx::Capabilities Capabilities() override { return {.mode = "interim", .test_mode = false}; }
  // Echoes the ids it is asked for, so a test needs no records of its own; B-404 is the one order
  // number it does not know.
  errs::Result<rx::AssignmentState> ReadAssignment(const ctx::Context&, const tenant::ID&,
                                                   std::string_view id, std::string_view number,
                                                   std::string_view order) override {
    rx::AssignmentState state;
    state.prescription_id = std::string(id);
    state.prescription_number = std::string(number);
    // Leaves before any order field is filled. The sentinel is what the route turns into a 404
    // with order.not_found and the field orderNumber.
    if (order == "B-404") return errs::Fail(rx::kErrAssignmentOrderNotFound);
    state.order_number = std::string(order);
    // Both sides get the same name, so the two customers agree in every state this source returns.
    state.prescription_customer = customer;
    state.order_customer = customer;
    state.status = rx::kStatusConfirmed;
    // One flag stands for the link, not one per order: after a write, whichever pair is asked for
    // reads back as linked. A test that needs a second, free order has to reset it.
    if (linked) {
      state.linked_order_number = std::string(order);
      state.order_prescription_id = std::string(id);
    }
    return state;
  }
  // Ignores the state it is given and only flips the flag; the read that follows a write then
  // shows the link in both directions.
  errs::Result<void> WriteAssignment(const ctx::Context&, const tenant::ID&,
                                     const rx::AssignmentState&) override {
    ++writes;
    linked = true;
    return {};
  }
  std::string customer = "Erika Muster";
  bool linked = false;
  // Counts calls, so a test can tell an assignment refused before the platform from one that got
  // through.
  int writes = 0;
};

// The dashboard as the inbox reads it: every status listed, and a refresh
// from the platform before a confirmation.
class DashboardSource final : public fx::RefreshingSource, public rx::InboxSource {
 public:
  // Uses the listing of the base class, so the inbox and the other reads work on the same
  // prescriptions vector.
  errs::Result<rx::PrescriptionPage> ListPrescriptionInbox(const ctx::Context& c,
                                                           const tenant::ID& tenant,
                                                           const rx::PageRequest& page) override {
    return ListPrescriptions(c, tenant, page);
  }
};

// Automation state set by the test, with an error that takes precedence over it.
class FixedAutomation final : public rx::PrescriptionAutomation {
 public:
  errs::Result<rx::PrescriptionAutomationState> State(const ctx::Context&,
                                                      const tenant::ID&) override {
    // Checked first: once a test sets an error, the state is out of reach until the error is
    // cleared, so the failure cases come last in their test.
    if (error) return errs::Fail(error);
    return state;
  }
  rx::PrescriptionAutomationState state;
  errs::Error error;
};

// Fixture for the whole family. The sources are created with the fixture object, the services in
// SetUp, since the lease needs the store that the base class brings up.
class ApiPrescriptionsTest : public ApiRoomsTest {
 protected:
  void SetUp() override {
    ApiRoomsTest::SetUp();
    // A skip or a fatal assertion returns only from the function it stands in, so the base SetUp
    // can end early and still come back here. Without this check the lines below would build on a
    // store that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    // Must come before the inbox and the assignment service: both take a copy of this pointer, and
    // would otherwise be built with a null lease.
    lease_ = LeaseOver(stack_);
    // One object serves as source, inbox listing and refresher, so catalog, prescriptions and
    // recorded writes stay consistent across all three.
    inbox_ = std::make_unique<rx::ManualInbox>(rx::ManualService{
        .source = source_, .inbox = source_.get(), .refresher = source_.get(), .lease = lease_});
    // Outside test mode writes really arrive at the source; the simulation test turns the flag on
    // for itself.
    source_->caps = {.mode = std::string(rx::kModeInterim), .test_mode = false};
    // The stock that the tests calculate with: 10 of product 100. rx-1 asks for 2 and fits, rx-2
    // asks for 20 and fails with stock_insufficient, so a request naming both shows one success
    // and one refusal.
    source_->catalog = {fx::Product("flower", "100", "Amnesia", "10")};
    source_->prescriptions = {fx::Rx("rx-1", {fx::Line("100", "2")}),
                              fx::Rx("rx-2", {fx::Line("100", "20")})};
    // The inbox goes in as a raw pointer and stays owned by inbox_, which therefore has to live as
    // long as requests are served. The clock is the fixture's, so automation windows can be
    // computed exactly. With orders left null the handler fills in the order routes' own lock
    // check, which is why a lock claimed over HTTP can stop an assignment.
    f_.options.prescriptions = PrescriptionsDeps{
        .workflow = policy_,
        .assignment = std::make_shared<rx::ServiceAssignment>(
            rx::AssignmentService{.source = platform_, .lease = lease_},
            [this](const ctx::Context&, const tenant::ID&, std::string_view order) {
              // Stands in for the refresh from the shop: it notes the order number and reports
              // success, and the assignment test reads the list afterwards.
              refreshed_.emplace_back(order);
              return errs::Result<void>();
            }),
        .orders = nullptr,
        .inbox = inbox_.get(),
        .automation = automation_,
        .preview = std::make_shared<rx::SourcePreview>(source_, nullptr),
        .now = f_.clock.Func(),
    };
  }

  // The prescriptions' lease over one store handle's housekeeping documents.
  static std::shared_ptr<rx::Lease> LeaseOver(const store::storetest::integration::Stack& stack) {
    // Takes the stack as a parameter so that a second store handle can get a lease of its own and
    // compete with the fixture's. It runs on the system clock, not the fixture's, and thirty
    // minutes is long enough that a held lease does not lapse in the middle of a test.
    return std::make_shared<repository::prescriptions::StoreLease>(store::lease::New(
        store::lease::NewStoreRecords(*stack.housekeeping), std::chrono::minutes(30),
        [] { return clock::Now(); }, [] { return store::sealing::MintLeaseID(); }));
  }

  static fixtures::Answer Parse(const fixtures::Served& s) { return fixtures::Answer::Of(s.body); }

  std::shared_ptr<rx::Lease> lease_;
  std::unique_ptr<rx::ManualInbox> inbox_;
  std::shared_ptr<DashboardSource> source_ = std::make_shared<DashboardSource>();
  std::shared_ptr<LinkingSource> platform_ = std::make_shared<LinkingSource>();
  std::shared_ptr<FixedPolicy> policy_ = std::make_shared<FixedPolicy>();
  std::shared_ptr<FixedAutomation> automation_ = std::make_shared<FixedAutomation>();
  // Order numbers in the sequence in which the assignment service asked for a refresh.
  std::vector<std::string> refreshed_;
};

// One request of the access tests; the GET rows leave the body unset.
struct RouteCase {
  std::string name;
  std::string method;
  std::string target;
  std::optional<std::string> body;
};

// The access tests walk this table, so a new route is covered by them only once it has a row here.
// The bodies are deliberately incomplete: a bare {} sent to confirm with a valid session earns a
// 422, so a 503 or 403 shows that the access check ran before the body was judged.
const std::vector<RouteCase>& EveryRoute() {
  // Allocated once and never freed, which keeps the table clear of destruction order at program
  // exit.
  static const auto* routes = new std::vector<RouteCase>{
      {"list", "GET", "/api/v1/prescriptions", std::nullopt},
      {"availability", "POST", "/api/v1/prescriptions/availability", "{}"},
      {"confirm", "POST", "/api/v1/prescriptions/confirm", "{}"},
      {"status", "POST", "/api/v1/prescriptions/status", "{}"},
      {"assignment preview", "POST", "/api/v1/prescriptions/assignment-preview", "{}"},
      {"assignment", "PUT", "/api/v1/prescriptions/assignment", "{}"},
      {"automation", "GET", "/api/v1/prescriptions/automation", std::nullopt},
      {"auto-preview", "GET", "/api/v1/prescriptions/auto-preview", std::nullopt},
  };
  return *routes;
}

// Uses a platform session on purpose. With the services present that session gets a 403, so the
// 503 here can only mean that the missing service was noticed first.
TEST_F(ApiPrescriptionsTest, AbsentServicesAnswerBeforeTheSessionIsLookedAt) {
  f_.options.prescriptions = PrescriptionsDeps{};
  cookie_ = f_.PlatformToken();
  for (const RouteCase& c : EveryRoute()) {
    SCOPED_TRACE(c.name);
    const fixtures::Served s = Call(c.method, c.target, c.body);
    EXPECT_EQ(s.status, 503) << s.body;
    EXPECT_EQ(fixtures::CodeIn(s.body), "internal.unavailable");
  }
  // Without any session the answer is 401 although the services are still absent: being signed in
  // at all is checked earlier than the service, and what kind of session it is only later.
  cookie_.clear();
  const fixtures::Served signed_out = Call("GET", "/api/v1/prescriptions");
  EXPECT_EQ(signed_out.status, 401);
  EXPECT_EQ(fixtures::CodeIn(signed_out.body), "auth.required");
}

// The same token as in the test above, now with every service in place, so the refusal comes from
// the session alone.
TEST_F(ApiPrescriptionsTest, APlatformSessionReachesNoPrescription) {
  cookie_ = f_.PlatformToken();
  for (const RouteCase& c : EveryRoute()) {
    SCOPED_TRACE(c.name);
    const fixtures::Served s = Call(c.method, c.target, c.body);
    EXPECT_EQ(s.status, 403) << s.body;
    EXPECT_EQ(fixtures::CodeIn(s.body), "authz.platform_admin_has_no_tenant_data");
  }
  EXPECT_TRUE(source_->writes.empty());
}

TEST_F(ApiPrescriptionsTest, ListShowsThePolicysStatusesWithItsActions) {
  source_->prescriptions[0].prescription_number = "R-1";
  // The document id itself does not appear in the answer; it only turns documentAvailable to true.
  source_->prescriptions[0].document_id = "doc-1";
  source_->prescriptions[0].telemediziner = "Dr. Ansay";
  // An item without a quantity has to come out without the quantity key, not with an empty or zero
  // one.
  rx::Item unstated;
  unstated.name = "Ohne Menge";
  source_->prescriptions[0].products.push_back(unstated);
  source_->prescriptions[0].products[0].name = "Amnesia";
  // A status outside the policy's list, so rx-2 drops out of the rows and the count is 1 instead
  // of 2.
  source_->prescriptions[1].status = "archived";
  policy_->policy.prescription_inbox.statuses = {"new", "confirmed"};
  policy_->policy.prescription_inbox.actions = {"accept"};
  const fixtures::Served s = Call("GET", "/api/v1/prescriptions");
  ASSERT_EQ(s.status, 200) << s.body;
  // Compares the whole body as text, so key order, omitted keys and the final newline are part of
  // what is fixed here. A new field in the row has to be added to this string.
  EXPECT_EQ(s.body, R"({"actions":["accept"],"rows":[{"id":"rx-1","name":"Rezept rx-1",)"
                    R"("prescriptionNumber":"R-1","prepaid":false,"status":"new",)"
                    R"("documentAvailable":true,"telemediziner":"Dr. Ansay","items":[)"
                    R"({"name":"Amnesia","quantity":"2"},{"name":"Ohne Menge"}]}],"count":1})"
                    "\n");

  // "unknown" listed shows every other status; an empty inbox is an empty
  // list with the actions.
  policy_->policy.prescription_inbox.statuses = {"unknown"};
  EXPECT_NE(Call("GET", "/api/v1/prescriptions").body.find(R"("id":"rx-2")"), std::string::npos);
  source_->prescriptions.clear();
  EXPECT_EQ(Call("GET", "/api/v1/prescriptions").body,
            R"({"actions":["accept"],"rows":[],"count":0})"
            "\n");
}

// rx-2 needs 20 grams against a stock of 10. rx-9 does not exist and still gets its row, in the
// order of the request, with found false and an empty item list; the call as a whole stays a 200.
TEST_F(ApiPrescriptionsTest, AvailabilityReportsEveryLineInGrams) {
  const fixtures::Served s =
      Call("POST", "/api/v1/prescriptions/availability", R"({"prescriptionIds":["rx-2","rx-9"]})");
  ASSERT_EQ(s.status, 200) << s.body;
  const fixtures::Answer v = Parse(s);
  const fixtures::Answer results = v["results"];
  ASSERT_EQ(results.Size(), 2u);
  EXPECT_EQ(results[0]["prescriptionId"].String(), "rx-2");
  EXPECT_TRUE(results[0]["found"].Bool());
  const fixtures::Answer line = results[0]["items"][0];
  EXPECT_FALSE(line["available"].Bool());
  EXPECT_EQ(line["reason"].String(), "stock_insufficient");
  EXPECT_EQ(line["requestedGrams"].Number(), 20.0);
  EXPECT_EQ(line["availableGrams"].Number(), 10.0);
  EXPECT_FALSE(results[1]["found"].Bool());
  EXPECT_EQ(results[1]["items"].Size(), 0u);
}

TEST_F(ApiPrescriptionsTest, RequestFaultsNameTheirField) {
  struct Case {
    std::string name;
    std::string target;
    std::string body;
    int status;
    std::string code;
    // Left empty where only the status and the code are compared.
    std::string params;
  };
  // Builds 21 ids, rx-0 to rx-20, one more than the limit of 20. Each id but the first brings its
  // own leading comma.
  std::string many = R"({"prescriptionIds":[)";
  for (int i = 0; i < 21; ++i) many += (i ? ",\"rx-" : "\"rx-") + std::to_string(i) + "\"";
  many += "]}";
  // Ids are compared without regard to case, so "A" repeats "a", and the index 1 is the zero-based
  // position of the repeat. Status names are case-sensitive: "Canceled" is no status at all and
  // gives a 400, while "confirmed" is a known one that this route does not accept and gives a 422.
  // A subject of 1001 characters is refused as a parameter.
  const std::vector<Case> cases = {
      {"availability without a body", "/api/v1/prescriptions/availability", "", 422,
       "validation.required", R"({"field":"prescriptionIds"})"},
      {"confirm with an empty object", "/api/v1/prescriptions/confirm", "{}", 422,
       "validation.required", R"({"field":"prescriptionIds"})"},
      {"too many", "/api/v1/prescriptions/confirm", many, 422, "validation.out_of_range",
       R"({"field":"prescriptionIds","limit":20})"},
      {"duplicate", "/api/v1/prescriptions/availability", R"({"prescriptionIds":["a","A"]})", 422,
       "validation.not_unique", R"({"field":"prescriptionIds","index":1})"},
      {"status with a capital", "/api/v1/prescriptions/status",
       R"({"prescriptionIds":["rx-1"],"status":"Canceled"})", 400, "request.invalid_parameter",
       R"({"parameter":"status"})"},
      {"confirmed through the status route", "/api/v1/prescriptions/status",
       R"({"prescriptionIds":["rx-1"],"status":"confirmed"})", 422, "validation.out_of_range",
       R"({"field":"status"})"},
      {"subject too long", "/api/v1/prescriptions/confirm",
       R"({"prescriptionIds":["rx-1"],"mailSubject":")" + std::string(1001, 's') + "\"}", 400,
       "request.invalid_parameter", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fixtures::Served s = Call("POST", c.target, c.body);
    EXPECT_EQ(s.status, c.status) << s.body;
    EXPECT_EQ(fixtures::CodeIn(s.body), c.code);
    if (!c.params.empty()) {
      // Searches for the params object as text up to its closing brace, so an additional key or
      // another key order fails the case.
      EXPECT_NE(s.body.find(R"("params":)" + c.params), std::string::npos) << s.body;
    }
  }
  // Several cases name rx-1, which exists and has enough stock, so an empty list shows that the
  // request was refused before any row was worked on.
  EXPECT_TRUE(source_->writes.empty());
}

TEST_F(ApiPrescriptionsTest, ConfirmMailsByDefaultAndTheStatusRouteDoesNot) {
  const fixtures::Served confirmed =
      Call("POST", "/api/v1/prescriptions/confirm", R"({"prescriptionIds":["rx-1","rx-2"]})");
  ASSERT_EQ(confirmed.status, 200) << confirmed.body;
  // Set when a write reports that the cache is still pending; the next call, whose write reports
  // the opposite, must come back without the header.
  EXPECT_EQ(confirmed.header.Values("X-Kalvento-Cache-Pending"), std::vector<std::string>{"1"});
  const fixtures::Answer v = Parse(confirmed);
  // rx-2 asks for more than the stock holds.
  EXPECT_EQ(v["confirmed"].Number(), 1.0);
  EXPECT_EQ(v["results"][1]["reason"].String(), "stock_insufficient");
  // Only rx-1 was written. rx-2 failed the stock check and never reached the source, yet keeps its
  // place in the results.
  ASSERT_EQ(source_->writes.size(), 1u);
  // The request names no mail option, so a confirmation mails the customer and copies the
  // pharmacy.
  EXPECT_EQ(source_->writes[0].mail, (rx::MailPolicy{.to_customer = true, .bcc_pharmacy = true}));

  // From here on the source reports a finished cache and echoes the requested status, which the
  // two status calls below rely on.
  source_->write = [](const rx::StatusUpdate& u) -> errs::Result<rx::StatusUpdateResult> {
    return rx::StatusUpdateResult{.cache_pending = false, .updated = true, .status = u.status};
  };
  const fixtures::Served closed = Call("POST", "/api/v1/prescriptions/status",
                                       R"({"prescriptionIds":["rx-1"],"status":"complete"})");
  ASSERT_EQ(closed.status, 200) << closed.body;
  EXPECT_FALSE(closed.header.Has("X-Kalvento-Cache-Pending"));
  // The row is ok but confirmed stays 0, because that number counts confirmations and not closed
  // prescriptions. The reason repeats the status.
  EXPECT_EQ(closed.body, R"({"confirmed":0,"results":[{"prescriptionId":"rx-1","ok":true,)"
                         R"("status":"complete","reason":"complete"}]})"
                         "\n");
  ASSERT_EQ(source_->writes.size(), 2u);
  // No mail policy at all, which is different from a policy with both flags off.
  EXPECT_EQ(source_->writes[1].mail, std::nullopt);

  // Asking for the pharmacy copy alone creates a policy with the customer's mail off. rx-2 closes
  // although its 20 exceed the stock of 10: running short stops a confirmation, not a
  // cancellation.
  const fixtures::Served asked =
      Call("POST", "/api/v1/prescriptions/status",
           R"({"prescriptionIds":["rx-2"],"status":"canceled","sendBcc":true,)"
           R"("mailTemplateId":"absage","mailSubject":"Ihr Rezept"})");
  ASSERT_EQ(asked.status, 200) << asked.body;
  ASSERT_EQ(source_->writes.size(), 3u);
  EXPECT_EQ(source_->writes[2].mail, (rx::MailPolicy{.to_customer = false, .bcc_pharmacy = true}));
  EXPECT_EQ(source_->writes[2].mail_template_id, "absage");
  EXPECT_EQ(source_->writes[2].mail_subject, "Ihr Rezept");
}

// rx-1 would be confirmed outside test mode. Here its row says simulated with ok false, so the
// total is 0 and nothing is written.
TEST_F(ApiPrescriptionsTest, SimulatedConfirmationsAreNotCounted) {
  source_->caps.test_mode = true;
  const fixtures::Served s =
      Call("POST", "/api/v1/prescriptions/confirm", R"({"prescriptionIds":["rx-1"]})");
  ASSERT_EQ(s.status, 200) << s.body;
  const fixtures::Answer v = Parse(s);
  EXPECT_EQ(v["confirmed"].Number(), 0.0);
  EXPECT_FALSE(v["results"][0]["ok"].Bool());
  EXPECT_TRUE(v["results"][0]["simulated"].Bool());
  EXPECT_TRUE(source_->writes.empty());
}

TEST_F(ApiPrescriptionsTest, ALeaseHeldOnAnotherStoreHandleLeavesEveryRowUnwritten) {
  // A second handle on the same store, playing another process that holds the lease.
  auto other = OpenOther();
  ASSERT_TRUE(other) << other.error().Message();
  // The request is made inside the callback, so the lease is held for its whole duration. Tenant
  // and lease name have to be the ones the inbox uses, otherwise the two would not meet and both
  // rows would be worked on.
  const rx::LeaseRun run = LeaseOver(*other)->RunExclusive(
      ctx_, Nord(), rx::kLeaseName, [&](const ctx::Context&) -> errs::Result<void> {
        const fixtures::Served s =
            Call("POST", "/api/v1/prescriptions/confirm", R"({"prescriptionIds":["rx-1","rx-2"]})");
        EXPECT_EQ(s.status, 200) << s.body;
        const fixtures::Answer v = Parse(s);
        EXPECT_EQ(v["results"].Size(), 2u);
        for (int i = 0; i < 2; ++i) {
          // Tells an explicit false from a key that was left out.
          EXPECT_TRUE(v["results"][i]["ok"].Exists());
          EXPECT_FALSE(v["results"][i]["ok"].Bool());
          EXPECT_EQ(v["results"][i]["reason"].String(), "lease_unavailable");
        }
        return {};
      });
  // Guards the test itself: had the lease not been taken, the callback and every expectation in it
  // would have been passed over in silence.
  EXPECT_TRUE(run.ran);
  EXPECT_FALSE(run.err);
  errs::Discard(other->app->Close());
  EXPECT_TRUE(source_->writes.empty());
}

TEST_F(ApiPrescriptionsTest, AssignmentNeedsThePolicysActionAndAFreeOrder) {
  // Left without its closing brace on purpose: the preview closes it directly, the assignment
  // first appends the version.
  const std::string selection =
      R"({"prescriptionId":"rx-1","prescriptionNumber":"R-1","orderNumber":"B-7")";
  const fixtures::Served preview =
      Call("POST", "/api/v1/prescriptions/assignment-preview", selection + "}");
  ASSERT_EQ(preview.status, 200) << preview.body;
  // The version ties the assignment to the state the preview showed, so it is taken from the
  // answer and not written out here.
  const std::string version = Parse(preview)["version"].String();
  EXPECT_EQ(Parse(preview)["reason"].String(), "");
  const std::string assign = selection + R"(,"version":")" + version + "\"}";

  // A stale version changes nothing.
  const fixtures::Served stale = Call("PUT", "/api/v1/prescriptions/assignment",
                                      selection + R"(,"version":")" + std::string(64, '0') + "\"}");
  EXPECT_EQ(stale.status, 409) << stale.body;
  EXPECT_EQ(fixtures::CodeIn(stale.body), "resource.conflict");

  // A refused order number names its field and its limit; an order the
  // platform does not know is not found, not a conflict.
  const fixtures::Served long_number =
      Call("POST", "/api/v1/prescriptions/assignment-preview",
           R"({"prescriptionId":"rx-1","prescriptionNumber":"R-1","orderNumber":")" +
               std::string(300, '7') + "\"}");
  EXPECT_EQ(long_number.status, 422) << long_number.body;
  EXPECT_EQ(fixtures::CodeIn(long_number.body), "validation.too_long");
  EXPECT_EQ(Parse(long_number)["error"]["params"]["field"].String(), "orderNumber");
  // The number sent has 300 digits; the answer carries the limit of 200, not the length received.
  EXPECT_EQ(Parse(long_number)["error"]["params"]["limit"].Number(), 200);
  const fixtures::Served unknown =
      Call("POST", "/api/v1/prescriptions/assignment-preview",
           R"({"prescriptionId":"rx-1","prescriptionNumber":"R-1","orderNumber":"B-404"})");
  EXPECT_EQ(unknown.status, 404) << unknown.body;
  EXPECT_EQ(fixtures::CodeIn(unknown.body), "order.not_found");
  EXPECT_EQ(Parse(unknown)["error"]["params"]["field"].String(), "orderNumber");

  // Another station holds the order.
  ASSERT_EQ(Call("POST", "/api/v1/orders/locks/claim",
                 R"({"step":"filling","orderNumbers":["B-7"]})", {{"X-Station-Id", "waage-2"}})
                .status,
            200);
  // The body is the one that succeeds further down, so the lock of waage-2 is the only thing that
  // stops kasse-1.
  const fixtures::Served held =
      Call("PUT", "/api/v1/prescriptions/assignment", assign, {{"X-Station-Id", "kasse-1"}});
  EXPECT_EQ(held.status, 409) << held.body;
  EXPECT_EQ(fixtures::CodeIn(held.body), "station.order_held");
  // Covers the stale version as well as the held order: neither reached the platform.
  EXPECT_EQ(platform_->writes, 0);

  // The holder itself assigns; the order is refreshed from the shop.
  const fixtures::Served done =
      Call("PUT", "/api/v1/prescriptions/assignment", assign, {{"X-Station-Id", "waage-2"}});
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(Parse(done)["linkedOrderNumber"].String(), "B-7");
  EXPECT_EQ(platform_->writes, 1);
  // Exactly one entry, so the refused attempts did not trigger a refresh either.
  EXPECT_EQ(refreshed_, std::vector<std::string>{"B-7"});

  // Without "assign" in the policy neither route runs.
  policy_->policy.prescription_inbox.actions = {"accept", "reject"};
  // Repeats the two bodies that were accepted above; the policy alone turns them into a 412, and
  // the answer names no params.
  for (const auto& [method, target, body] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"POST", "/api/v1/prescriptions/assignment-preview", selection + "}"},
           {"PUT", "/api/v1/prescriptions/assignment", assign}}) {
    SCOPED_TRACE(target);
    const fixtures::Served s = Call(method, target, body);
    EXPECT_EQ(s.status, 412) << s.body;
    EXPECT_EQ(fixtures::CodeIn(s.body), "resource.precondition_failed");
    EXPECT_EQ(s.body.find("params"), std::string::npos) << s.body;
  }
  // Only the two assignment routes depend on that action, so the stock check still answers.
  EXPECT_EQ(
      Call("POST", "/api/v1/prescriptions/availability", R"({"prescriptionIds":["rx-1"]})").status,
      200);
  EXPECT_EQ(platform_->writes, 1);
}

TEST_F(ApiPrescriptionsTest, AutomationQueryBounds) {
  struct Case {
    std::string query;
    int status;
    std::string parameter;
    // Read only for the cases that answer 200.
    double hours;
  };
  // An absent or empty value means 24 hours, and blanks around a number are ignored, so %2048%20
  // counts as 48. For hours 0 and 721 lie outside the range, for limit 0 and 201. When both are
  // wrong the answer names hours, so hours is checked first.
  const std::vector<Case> cases = {
      {"", 200, "", 24},
      {"?hours=%2048%20", 200, "", 48},
      {"?hours=", 200, "", 24},
      {"?hours=+7", 200, "", 7},
      {"?hours=0", 400, "hours", 0},
      {"?hours=721", 400, "hours", 0},
      {"?hours=x", 400, "hours", 0},
      {"?limit=201", 400, "limit", 0},
      {"?limit=0", 400, "limit", 0},
      {"?hours=0&limit=0", 400, "hours", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const fixtures::Served s = Call("GET", "/api/v1/prescriptions/automation" + c.query);
    EXPECT_EQ(s.status, c.status) << s.body;
    if (c.status == 200) {
      EXPECT_EQ(Parse(s)["window"]["hours"].Number(), c.hours);
    } else {
      EXPECT_NE(s.body.find(R"({"parameter":")" + c.parameter + "\"}"), std::string::npos)
          << s.body;
    }
  }
}

// Switched off counts as blocked but gives no reason; test mode and an unsupported source each
// name theirs even though the automation is enabled.
TEST_F(ApiPrescriptionsTest, AutomationBlockedStateAndAudit) {
  struct Case {
    std::string name;
    bool enabled;
    rx::Capabilities caps;
    bool blocked;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"switched off", false, {.mode = "interim", .test_mode = false}, true, ""},
      {"test mode", true, {.mode = "interim", .test_mode = true}, true, "test_mode"},
      {"interim", true, {.mode = "interim", .test_mode = false}, false, ""},
      {"demo source", true, {.mode = "demo", .test_mode = false}, true, "source_unsupported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    automation_->state = {
        .enabled = c.enabled, .running = false, .capabilities = c.caps, .entries = {}};
    const fixtures::Answer v = Parse(Call("GET", "/api/v1/prescriptions/automation"));
    EXPECT_EQ(v["blocked"].Bool(), c.blocked);
    EXPECT_EQ(v["blockedReason"].String(), c.reason);
  }
  // Still runs on the demo state left by the last case. With no entries the window shows zeros and
  // has no lastRunAt.
  EXPECT_EQ(Call("GET", "/api/v1/prescriptions/automation").body,
            R"({"enabled":true,"running":false,"blocked":true,"blockedReason":)"
            R"("source_unsupported","window":{"hours":24,"found":0,"accepted":0,"reasons":{}},)"
            R"("entries":[]})"
            "\n");

  // The same clock the routes use, so an entry's age is exact when the window is cut.
  const clock::Instant now = f_.clock.Func()();
  // The window is 24 hours by default, so the run from 30 hours ago does not count: found is 3 and
  // not 8, accepted 1 and not 6. In the later run one accepted and two refused make up the three
  // found.
  automation_->state = {
      .enabled = true,
      .running = true,
      .capabilities = {.mode = "interim", .test_mode = false},
      .entries = {{.at = now - std::chrono::hours(30), .found = 5, .accepted = 5, .reasons = {}},
                  {.at = now - std::chrono::hours(2),
                   .found = 3,
                   .accepted = 1,
                   .reasons = {{"stock_insufficient", 1}, {"provider_not_allowed", 1}}}},
  };
  // Of the two entries limit=1 keeps the later one, although it stands last in the state.
  const fixtures::Served s = Call("GET", "/api/v1/prescriptions/automation?limit=1");
  ASSERT_EQ(s.status, 200) << s.body;
  const std::string at = clock::FormatRFC3339Nano(now - std::chrono::hours(2));
  // The reasons come out sorted by name, not in the order they were given above, and blockedReason
  // is missing because nothing is blocked.
  EXPECT_EQ(s.body, R"({"enabled":true,"running":true,"blocked":false,"window":{"hours":24,)"
                    R"("found":3,"accepted":1,"reasons":{"provider_not_allowed":1,)"
                    R"("stock_insufficient":1},"lastRunAt":")" +
                        at + R"("},"entries":[{"at":")" + at +
                        R"(","found":3,"accepted":1,"reasons":{"provider_not_allowed":1,)"
                        R"("stock_insufficient":1}}]})"
                        "\n");

  // An error that already has a code keeps it in the answer; the plain one set next has none and
  // ends as a 500.
  automation_->error = apperr::New("tenant.unavailable");
  EXPECT_EQ(fixtures::CodeIn(Call("GET", "/api/v1/prescriptions/automation").body),
            "tenant.unavailable");
  automation_->error = errs::New("worker: settings unreadable");
  EXPECT_EQ(Call("GET", "/api/v1/prescriptions/automation").status, 500);
}

// Runs over the fixture's stock of 10: rx-1 with 2 would be accepted, rx-2 with 20 would not.
// wouldAccept is a flag in each row and, at the end, the number of rows where it is true.
TEST_F(ApiPrescriptionsTest, AutoPreviewCountsWhatWouldBeAccepted) {
  const fixtures::Served s = Call("GET", "/api/v1/prescriptions/auto-preview");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.body, R"({"rows":[{"id":"rx-1","name":"Rezept rx-1","telemediziner":"",)"
                    R"("wouldAccept":true,"reason":"accepted"},{"id":"rx-2","name":"Rezept rx-2",)"
                    R"("telemediziner":"","wouldAccept":false,"reason":"stock_insufficient"}],)"
                    R"("wouldAccept":1})"
                    "\n");
  // A dry run leaves the source untouched, even for the row it would accept.
  EXPECT_TRUE(source_->writes.empty());
}

}  // namespace prescription_routes_test
}  // namespace kalvento::httpapi::prescriptions
