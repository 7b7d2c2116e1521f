// Status writes, bulk writes, parking, searches and cancellations over TLS
// on PostgreSQL: the room's workflow check, the release check over the
// weighing journal, orders held by another station, the request's budget,
// and the pauses between cancellations.

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/httpapi/order_routes_test_support.h"
#include "internal/repository/weighing/release_guard.h"
#include "internal/repository/weighing/repository.h"
#include "internal/repository/weighing/weighing_test_support.h"

namespace kalvento::httpapi::orders {
namespace {

using fixtures::CodeIn;
using ::testing::HasSubstr;
using ::testing::Not;
namespace st = domain::stations;

// Two station ids, because a hold refuses a write only when another station has it: the tests take
// holds as waage-2 and write as kasse-1.
const std::vector<std::pair<std::string, std::string>> kAtKasse = {{"X-Station-Id", "kasse-1"}};
const std::vector<std::pair<std::string, std::string>> kAtScale = {{"X-Station-Id", "waage-2"}};

// Reports a pending cache entry for the orders named.
class PendingSource final : public ord::fixtures::FakeSource {
 public:
  errs::Result<ord::StatusResult> SetStatus(const ctx::Context& c, const tenant::ID& tenant,
                                            const ord::OrderNumber& number, ord::Status target,
                                            const ord::WriteOptions& options) override {
    // The base class does the write first, so it is recorded in writes like any other; only the
    // reported result is altered below.
    KV_ASSIGN_OR_RETURN(ord::StatusResult result,
                        FakeSource::SetStatus(c, tenant, number, target, options));
    result.cache_pending = pending.contains(number.String());
    if (simulated.contains(number.String())) {
      result.simulated = true;
      // A simulated write changed nothing in the shop, so it must not report a change.
      result.changed = false;
    }
    return result;
  }
  std::set<std::string> pending;
  // Acknowledged as a test-mode source does.
  std::set<std::string> simulated;
};

class ApiOrdersStatusTest : public ApiOrdersTest {
 protected:
  void SetUp() override {
    ApiOrdersTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function. Without this
    // check the lines below would go on with a fixture that is not set up.
    if (IsSkipped() || HasFatalFailure()) return;
    source_ = pending_;
    // The options take a raw pointer; pending_ keeps the source alive for the length of the test.
    f_.options.orders.source = pending_.get();
    for (const std::string n : {"A-1", "A-2", "A-3"}) pending_->orders.emplace(n, ShopOrder(n));
  }

  // Takes the hold through the real claim route, so the tests meet the same hold a second station
  // would cause. The ASSERTs end only this helper, not the test that calls it.
  void HoldByScale(std::string_view order) {
    const fixtures::Served claim =
        Call("POST", "/api/v1/orders/locks/claim",
             R"({"step":"filling","orderNumbers":[")" + std::string(order) + R"("]})", kAtScale);
    ASSERT_EQ(claim.status, 200) << claim.body;
    ASSERT_THAT(claim.body, HasSubstr(R"("held":true)"));
  }

  // Stores the room's settings directly for the tenant Nord(), without going through a route.
  void SaveRoom(st::Room room, st::SavedRoomConfig config) {
    auto saved = f_.options.stations.config->Save(ctx_, Nord(), room, std::move(config));
    ASSERT_TRUE(saved) << saved.error().Message();
  }

  std::shared_ptr<PendingSource> pending_ = std::make_shared<PendingSource>();
};

TEST_F(ApiOrdersStatusTest, TheRoomDecidesWhetherTheWriteMaySkipTheIntakeApproval) {
  SaveRoom(st::Room::kQuickPrint, st::SavedRoomConfig{.require_intake_approval = false});
  struct Case {
    std::string body;
    int status;
    std::string code;
    bool skip;
  };
  // The first two cases show the skip coming from the room: quick-print has it switched on above,
  // a request without a room does not get it. The others must fail before a write: "labor" is no
  // known room, "shipped" no known status, and the subject of 1001 characters is refused by the
  // mail check.
  const Case cases[] = {
      {R"({"room":"quick-print","orderNumber":"A-1","status":"inprocess"})", 200, "", true},
      {R"({"orderNumber":"A-2","status":"inprocess"})", 200, "", false},
      {R"({"room":"office","orderNumber":"A-3","status":"complete"})", 412,
       "resource.precondition_failed", false},
      {R"({"room":"labor","orderNumber":"A-3","status":"inprocess"})", 400,
       "request.invalid_parameter", false},
      {R"({"orderNumber":"A-3","status":"shipped"})", 422, "order.status_unknown", false},
      {R"({"orderNumber":"A-3","status":"inprocess","mailSubject":")" + std::string(1001, 's') +
           R"("})",
       400, "request.invalid_parameter", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    // The source keeps its writes across the cases, so each one is measured against the count
    // before it.
    const std::size_t before = pending_->writes.size();
    const fixtures::Served s = Call("POST", "/api/v1/orders/status", c.body, kAtKasse);
    EXPECT_EQ(s.status, c.status) << s.body;
    // A case with a code expects a refusal, which must leave the write count as it was.
    if (!c.code.empty()) {
      EXPECT_EQ(CodeIn(s.body), c.code);
      EXPECT_EQ(pending_->writes.size(), before);
      continue;
    }
    // Fatal, because back() on an empty list would be undefined.
    ASSERT_EQ(pending_->writes.size(), before + 1);
    EXPECT_EQ(pending_->writes.back().options.skip_intake_approval, c.skip);
    EXPECT_THAT(s.body, HasSubstr(R"("attempted":true,"updated":true,"changed":true,)"
                                  R"("status":"inprocess")"));
    EXPECT_FALSE(s.header.Has("X-Kalvento-Cache-Pending"));
  }
  // The status it already has: answered unchanged, nothing written.
  pending_->orders["A-2"].status = ord::kStatusInProcess;
  const fixtures::Served again = Call("POST", "/api/v1/orders/status",
                                      R"({"orderNumber":"A-2","status":"inprocess"})", kAtKasse);
  // Compared as a whole, so the test also fails when an empty field such as error or cachePending
  // shows up in the JSON.
  EXPECT_EQ(again.body, R"({"orderNumber":"A-2","attempted":true,"updated":true,)"
                        R"("changed":false,"status":"inprocess"})"
                        "\n");
  // Still the two writes of the accepted cases, A-1 and A-2; the repeated request added none.
  EXPECT_EQ(pending_->writes.size(), 2u);
}

TEST_F(ApiOrdersStatusTest, TheFillingRoomAsksTheReleaseCheckOfTheWeighingJournal) {
  auto journal = std::make_shared<repository::weighing::Repository>(*st_);
  auto exceeded = repository::weighing::fixtures::Weighing(
      "A-1", repository::weighing::fixtures::At("2025-03-07T09:00:00Z"), 12'000);
  // The weighing has to be in the journal before the first request, since the release check reads
  // it from there.
  ASSERT_TRUE(journal->Append(ctx_, Nord(), false, exceeded));
  f_.options.orders.release_guard = repository::weighing::ReleaseGuardOver(journal, nullptr);
  // The filling room is allowed the requested status here, so the refusal below can come only from
  // the release check and not from the room's workflow.
  SaveRoom(st::Room::kFilling,
           st::SavedRoomConfig{.statuses = std::vector<ord::Status>{ord::kStatusInProcess,
                                                                    ord::kStatusManufactured}});
  const fixtures::Served refused =
      Call("POST", "/api/v1/orders/status",
           R"({"room":"filling","orderNumber":"A-1","status":"inprocess"})", kAtKasse);
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_THAT(CodeIn(refused.body), HasSubstr("tolerance_exceeded"));
  // The refusal comes before the write, so the source never hears of it.
  EXPECT_TRUE(pending_->writes.empty());
  // The same status from the office asks nothing; an order without a
  // protocol passes the check.
  EXPECT_EQ(Call("POST", "/api/v1/orders/status",
                 R"({"room":"office","orderNumber":"A-1","status":"inprocess"})", kAtKasse)
                .status,
            200);
  EXPECT_EQ(Call("POST", "/api/v1/orders/status",
                 R"({"room":"filling","orderNumber":"A-2","status":"inprocess"})", kAtKasse)
                .status,
            200);
}

TEST_F(ApiOrdersStatusTest, BulkWritesAnswerEveryOrderAndStopNowhere) {
  // A-2 stands in the middle of the list, so the test shows that the orders after a refused one
  // are still written.
  HoldByScale("A-2");
  pending_->pending = {"A-3"};
  // A-1 is sent twice to show that repeats are folded, and a shopId is sent along to show what
  // becomes of it in a list of several orders.
  const fixtures::Served s = Call(
      "POST", "/api/v1/orders/bulk-status",
      R"({"room":"office","orderNumbers":["A-1","A-2","A-1","A-3"],"targetStatus":"inprocess",)"
      R"("shopId":"shop-A-1"})",
      kAtKasse);
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_THAT(s.body, HasSubstr(R"({"orderNumber":"A-1","attempted":true,"updated":true,)"));
  // A held order counts as attempted, because its turn came and the hold was refused; only orders
  // the budget leaves out have attempted false.
  EXPECT_THAT(s.body, HasSubstr(R"({"orderNumber":"A-2","attempted":true,"updated":false,)"
                                R"("changed":false,"error":{"code":"station.order_held",)"));
  EXPECT_THAT(s.body, HasSubstr(R"({"cachePending":true,"orderNumber":"A-3",)"));
  // A-1 and A-3. Had the repeated A-1 been kept, it would have counted again and made this 3.
  EXPECT_THAT(s.body, HasSubstr(R"(],"updated":2})"));
  EXPECT_EQ(s.header.Get("X-Kalvento-Cache-Pending"), "1");
  ASSERT_EQ(pending_->writes.size(), 2u);
  // One shop id cannot fit several orders, so it is not passed on with the writes.
  EXPECT_EQ(pending_->writes[0].options.shop_id, "");

  // With no entry pending, the header must be gone: it belongs to one answer and does not carry
  // over to the next.
  pending_->pending.clear();
  const fixtures::Served plain =
      Call("POST", "/api/v1/orders/bulk-status",
           R"({"orderNumbers":["A-3"],"targetStatus":"manufactured"})", kAtKasse);
  EXPECT_EQ(plain.status, 200) << plain.body;
  EXPECT_FALSE(plain.header.Has("X-Kalvento-Cache-Pending"));

  std::string many;
  // Builds "B-1" to "B-21", one more than the limit. These orders are not in the source, so the
  // expected order.too_many also shows that the list is counted before any order is looked up.
  for (int i = 1; i <= 21; ++i) many += (i > 1 ? ",\"B-" : "\"B-") + std::to_string(i) + "\"";
  const fixtures::Served too_many =
      Call("POST", "/api/v1/orders/bulk-status",
           R"({"orderNumbers":[)" + many + R"(],"targetStatus":"inprocess"})", kAtKasse);
  EXPECT_EQ(too_many.status, 422) << too_many.body;
  EXPECT_EQ(CodeIn(too_many.body), "order.too_many");
  EXPECT_THAT(too_many.body, HasSubstr(R"("count":21,"limit":20)"));
  // Two writes from the first request and one from the second; the refused list added none.
  EXPECT_EQ(pending_->writes.size(), 3u);
}

// The single and the bulk route write with the order they read where that
// write is named beside the source; a source that offers it unnamed is
// written by number.
TEST_F(ApiOrdersStatusTest, TheWriteFromTheOrderReadIsUsedOnlyWhereNamed) {
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    auto source = std::make_shared<ord::fixtures::FakeSourceFromOrder>();
    for (const std::string n : {"A-1", "A-2"}) source->orders.emplace(n, ShopOrder(n));
    // Both options are raw pointers to a source that lives for one pass of the loop, so they are
    // set anew in each pass.
    f_.options.orders.source = source.get();
    // The same object offers both ways of writing in both passes. Only this pointer differs, so
    // the result shows that the routes go by it and do not find out the ability for themselves.
    f_.options.orders.source_from_order = named ? source.get() : nullptr;
    // Needed because the handlers copied their dependencies when they were registered and would go
    // on using the earlier source.
    Rebuild();
    EXPECT_EQ(Call("POST", "/api/v1/orders/status", R"({"orderNumber":"A-1","status":"inprocess"})",
                   kAtKasse)
                  .status,
              200);
    EXPECT_EQ(Call("POST", "/api/v1/orders/bulk-status",
                   R"({"orderNumbers":["A-2"],"targetStatus":"inprocess"})", kAtKasse)
                  .status,
              200);
    // One write from the single route and one from the bulk route, so the loop below checks both.
    ASSERT_EQ(source->writes.size(), 2u);
    for (const ord::fixtures::WriteCall& write : source->writes) {
      EXPECT_EQ(write.from_order, named) << write.number.String();
    }
    Rebuild();
  }
}

TEST_F(ApiOrdersStatusTest, ATestModeWriteSaysItWasSimulated) {
  pending_->simulated = {"A-1", "A-2"};
  const fixtures::Served one = Call("POST", "/api/v1/orders/status",
                                    R"({"orderNumber":"A-1","status":"inprocess"})", kAtKasse);
  // Updated stays true because the source acknowledged the write; simulated is what tells the
  // screen that the shop was not reached.
  EXPECT_EQ(one.body, R"({"orderNumber":"A-1","attempted":true,"updated":true,)"
                      R"("changed":false,"status":"inprocess","simulated":true})"
                      "\n");
  const fixtures::Served bulk =
      Call("POST", "/api/v1/orders/bulk-status",
           R"({"orderNumbers":["A-2","A-3"],"targetStatus":"inprocess"})", kAtKasse);
  ASSERT_EQ(bulk.status, 200) << bulk.body;
  EXPECT_THAT(bulk.body, HasSubstr(R"("orderNumber":"A-2","attempted":true,"updated":true,)"
                                   R"("changed":false,"status":"inprocess","simulated":true})"));
  // A-3 is not simulated. The closing brace right after the status shows that the field is left
  // out and not written as false.
  EXPECT_THAT(bulk.body, HasSubstr(R"("orderNumber":"A-3","attempted":true,"updated":true,)"
                                   R"("changed":true,"status":"inprocess"})"));
}

TEST_F(ApiOrdersStatusTest, ParkingWritesOnHoldWithTheMailAsAsked) {
  // A complete order cannot go on hold, which gives the batch one row that fails beside one that
  // succeeds.
  pending_->orders["A-3"].status = ord::kStatusComplete;
  // Parking has to work without any room configuration, since its handler never asks for one.
  f_.options.orders.room_config = nullptr;
  const fixtures::Served s =
      Call("POST", "/api/v1/orders/park",
           R"({"orderNumbers":["A-1","A-3"],"sendMail":false,"mailTemplateId":"t-1"})", kAtKasse);
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_THAT(s.body, HasSubstr(R"("status":"onhold_other")"));
  EXPECT_THAT(s.body, HasSubstr(R"("error":{"code":"order.status_transition_invalid")"));
  // Only A-1 reached the source; the refused transition of A-3 was caught before the write.
  ASSERT_EQ(pending_->writes.size(), 1u);
  const ord::WriteOptions& o = pending_->writes[0].options;
  EXPECT_FALSE(o.send_mail);
  EXPECT_FALSE(o.send_bcc);
  // The template "t-1" was sent, but with no mail wanted it is dropped on the way to the source.
  EXPECT_EQ(o.mail_template_id, "");
  EXPECT_EQ(pending_->writes[0].target, ord::kStatusOnHoldOther);
}

TEST_F(ApiOrdersStatusTest, ABulkWriteWithoutTimeForAnotherWriteAttemptsNone) {
  // One second under the 15 s that must remain, so the check already fails for the first order.
  f_.options.request_budget = [](const httpx::Request&) -> std::chrono::nanoseconds {
    return std::chrono::seconds(14);
  };
  const fixtures::Served s =
      Call("POST", "/api/v1/orders/bulk-status",
           R"({"orderNumbers":["A-1","A-2"],"targetStatus":"inprocess"})", kAtKasse);
  // Both orders still have a row, without status or error, and the answer is an ordinary batch
  // answer with notAttempted 2.
  EXPECT_EQ(s.body, R"({"results":[{"orderNumber":"A-1","attempted":false,"updated":false,)"
                    R"("changed":false},{"orderNumber":"A-2","attempted":false,"updated":false,)"
                    R"("changed":false}],"updated":0,"notAttempted":2})"
                    "\n");
  EXPECT_TRUE(pending_->writes.empty());
}

using ApiOrdersSearchTest = ApiOrdersTest;

TEST_F(ApiOrdersSearchTest, JobsStartPollAndCancelPerPharmacy) {
  const fixtures::Served zero = Call("POST", "/api/v1/orders/search", R"({"minAgeDays":0})");
  EXPECT_EQ(zero.status, 422);
  EXPECT_EQ(CodeIn(zero.body), "validation.out_of_range");
  EXPECT_THAT(zero.body, HasSubstr(R"("field":"minAgeDays")"));
  // A query of blanks is accepted and, as the filter below shows, reaches the runner as an empty
  // one.
  const fixtures::Served started =
      Call("POST", "/api/v1/orders/search", R"({"minAgeDays":36500,"query":"   "})");
  ASSERT_EQ(started.status, 202) << started.body;
  EXPECT_EQ(started.body, R"({"jobId":"job-1"})"
                          "\n");
  ASSERT_EQ(runner_->started, std::vector<std::string>{"job-1"});
  EXPECT_EQ(runner_->filters[0].query, "");

  EXPECT_EQ(Call("GET", "/api/v1/orders/search/job-1").body,
            R"({"state":"running","progress":{"page":0,"maxPages":150,"collected":0},)"
            R"("orders":[],"count":0})"
            "\n");
  // Ready by the workflow, but its intake approval is missing.
  auto intake = std::make_shared<FakeIntake>();
  // A-1 needs an approval it does not have, so it must come out as not ready although payment and
  // prescription are in order. A-2 gets no such entry and stays ready.
  intake->Set("A-1", RequiredApproval());
  f_.options.orders.intake = intake.get();
  Rebuild();
  ord::Order undated = ShopOrder("A-2");
  // Without a creation time there is no age to work out; the row expected for A-2 below goes from
  // status straight to channel, with no ageDays.
  undated.created_at = {};
  // Finishes the job by hand with a known result, so the test does not wait for a real search.
  ASSERT_TRUE(jobs_->Complete(Nord(), "job-1", {ShopOrder("A-1"), undated}));
  const fixtures::Served done = Call("GET", "/api/v1/orders/search/job-1");
  EXPECT_THAT(done.body, HasSubstr(R"("ageDays":1,"channel":"shipping","paymentSettled":true,)"
                                   R"("prescriptionPresent":true,"ready":false})"));
  EXPECT_THAT(done.body, HasSubstr(R"({"orderNumber":"A-2","shopId":"shop-A-2",)"
                                   R"("status":"confirmed","channel":"shipping",)"
                                   R"("paymentSettled":true,"prescriptionPresent":true,)"
                                   R"("ready":true})"));
  // Cancelling a finished job is accepted but changes nothing: the next request still finds it
  // done.
  EXPECT_EQ(Call("DELETE", "/api/v1/orders/search/job-1").status, 204);
  EXPECT_THAT(Call("GET", "/api/v1/orders/search/job-1").body, HasSubstr(R"("state":"done")"));
  EXPECT_EQ(Call("DELETE", "/api/v1/orders/search/job-9").status, 404);

  // From here on the requests come from another tenant. Its answer for job-1 is the same 404 as
  // for a job that does not exist, even for an admin.
  cookie_ = Token(authz::Role::kAdmin, tenant::MustParse("sued"));
  const fixtures::Served foreign = Call("GET", "/api/v1/orders/search/job-1");
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(CodeIn(foreign.body), "resource.not_found");
}

// Counts the cancellations handed on.
class CountingCanceller final : public ord::Canceller {
 public:
  explicit CountingCanceller(std::shared_ptr<ord::Canceller> inner) : inner_(std::move(inner)) {}
  errs::Result<void> CancelOrder(const ctx::Context& c, const tenant::ID& tenant,
                                 const ord::CancelTarget& target,
                                 const ord::CancelOptions& options) override {
    // Counted before the call is handed on, so a cancellation that fails inside counts as well.
    ++calls;
    return inner_->CancelOrder(c, tenant, target, options);
  }
  // Atomic because the handler may count on a server thread while the test reads.
  std::atomic<int> calls = 0;

 private:
  std::shared_ptr<ord::Canceller> inner_;
};

class ApiOrdersCancelTest : public ApiOrdersStatusTest {
 protected:
  // Records how many orders were cancelled when each pause began; the pause
  // numbered fail_at (from 1) ends as if the request had.
  void PauseRecorder(int fail_at = 0) {
    Rebuild();
    f_.options.orders.cancel.canceller = counted_;
    f_.options.orders.cancel.sleep =
        [this, fail_at](const ctx::Context&, std::chrono::nanoseconds d) -> errs::Result<void> {
      // The pause is checked and recorded but not slept, so the tests take no longer for it.
      EXPECT_EQ(d, std::chrono::milliseconds(400));
      pauses_.push_back(counted_->calls.load());
      // The new pause is already in the list, so its size is the number of this pause, counted
      // from 1. The default fail_at of 0 therefore never matches.
      if (static_cast<int>(pauses_.size()) == fail_at) return errs::Fail(ctx::kCanceled);
      return {};
    };
  }
  std::vector<int> pauses_;
  // Wraps the fixture's canceller, which still records the targets and options; this one adds the
  // count that the pauses are compared with.
  std::shared_ptr<CountingCanceller> counted_ = std::make_shared<CountingCanceller>(canceller_);
};

TEST_F(ApiOrdersCancelTest, AHeldOrderIsRefusedInItsRowAndPausesComeBetweenOrders) {
  HoldByScale("A-2");
  PauseRecorder();
  // The last entry repeats A-1 with a different shopId; it must be folded into the first, since
  // the order number alone decides.
  const fixtures::Served s =
      Call("POST", "/api/v1/orders/cancel",
           R"({"entries":[{"orderNumber":"A-1"},{"orderNumber":"A-2"},{"orderNumber":"A-3"},)"
           R"({"orderNumber":"A-1","shopId":"other"}],"sendBcc":true,"mailTemplateId":" t-1 ",)"
           R"("mailSubject":"Storno"})",
           kAtKasse);
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_THAT(s.body, HasSubstr(R"({"results":[{"orderNumber":"A-1","cancelled":true},)"
                                R"({"orderNumber":"A-2","cancelled":false,"error":)"
                                R"({"code":"station.order_held",)"));
  // The list closes right after A-3, so the repeated A-1 got no row of its own.
  EXPECT_THAT(s.body, HasSubstr(R"({"orderNumber":"A-3","cancelled":true}],"cancelled":2})"));
  // Three orders make two pauses, none before the first or after the last. The first begins with
  // A-1 cancelled. The second follows A-2, which was refused, so the count is still 1.
  EXPECT_EQ(pauses_, (std::vector<int>{1, 1}));
  ASSERT_EQ(counted_->calls.load(), 2);
  const ord::CancelOptions& o = canceller_->calls[0].options;
  // sendMail was not sent and stays false, while sendBcc is kept as asked; the two do not depend
  // on each other here.
  EXPECT_FALSE(o.send_mail);
  EXPECT_TRUE(o.send_bcc);
  // Sent as " t-1 " and trimmed before it reaches the canceller.
  EXPECT_EQ(o.mail_template_id, "t-1");
  EXPECT_EQ(o.mail_subject, "Storno");
}

TEST_F(ApiOrdersCancelTest, ARequestEndingInAPauseNamesTheOrdersNotAttempted) {
  // The second pause falls between A-2 and A-3, so two orders are done and one is left when the
  // request ends.
  PauseRecorder(/*fail_at=*/2);
  const fixtures::Served s =
      Call("POST", "/api/v1/orders/cancel",
           R"({"entries":[{"orderNumber":"A-1"},{"orderNumber":"A-2"},{"orderNumber":"A-3"}]})",
           kAtKasse);
  // Still a 200: two cancellations cannot be taken back, so the client must learn which orders
  // they were.
  ASSERT_EQ(s.status, 200) << s.body;
  // The order not reached has cancelled false and no error, unlike a refused one, and is counted
  // in notAttempted.
  EXPECT_EQ(s.body, R"({"results":[{"orderNumber":"A-1","cancelled":true},)"
                    R"({"orderNumber":"A-2","cancelled":true},)"
                    R"({"orderNumber":"A-3","cancelled":false}],"cancelled":2,"notAttempted":1})"
                    "\n");
  EXPECT_EQ(counted_->calls.load(), 2);

  std::string many;
  for (int i = 1; i <= 21; ++i) {
    many += std::string(i > 1 ? "," : "") + R"({"orderNumber":"B-)" + std::to_string(i) + "\"}";
  }
  const fixtures::Served too_many =
      Call("POST", "/api/v1/orders/cancel", R"({"entries":[)" + many + "]}", kAtKasse);
  EXPECT_EQ(CodeIn(too_many.body), "order.too_many");
  // Unchanged from the first request, so the list of 21 was refused before any order was
  // cancelled.
  EXPECT_EQ(counted_->calls.load(), 2);
}

}  // namespace
}  // namespace kalvento::httpapi::orders
