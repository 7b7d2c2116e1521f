// The office inbox and its refresh over TLS: the refused parameters and the
// names they are refused under, the rows, rooms and counts of an inbox
// under a pharmacy's workflow, and the details, lookup and documents of one
// order.

#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/httpapi/order_routes_test_support.h"

namespace kalvento::httpapi::orders {
namespace {

using fixtures::CodeIn;
using ::testing::HasSubstr;
using ::testing::Not;
namespace wf = domain::workflow;

// Six orders, held as rows A-1 to A-6 in the fake office and dated from the fake clock, stand
// behind the tests of this fixture. A test adjusts rows or f_.options, sends requests through Call
// and compares the JSON. Options are changed before a test's first Call or next to a Rebuild,
// since a server already answering is not expected to pick up a replaced reader. Objects the
// options point to may change between two Calls without one.
class ApiOrdersInboxTest : public ApiOrdersTest {
 protected:
  void SetUp() override {
    ApiOrdersTest::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so it has to be
    // asked for here. Without this check the lines below would run on a fixture that was set up
    // halfway.
    if (IsSkipped() || HasFatalFailure()) return;
    // Shipping takes only known shipping orders, pickup also unknown ones;
    // delivered orders are shown nowhere.
    wf::Policy policy = wf::Defaults();
    policy.shipping.deliveries = {"shipping"};
    policy.pickup.deliveries = {"pickup", "machine", "unknown"};
    std::erase(policy.order_inbox.statuses, "delivered");
    f_.options.orders.workflow = std::make_shared<FixedWorkflow>(policy);
    // Ages in the answers are counted from this clock, not from the machine's. The expected texts
    // put it at 2026-03-02T09:00:00Z: A-1, twenty days older, reads 2026-02-10T09:00:00Z. Changing
    // an offset below changes ageDays, createdAt and the stale lists further down.
    const clock::Instant now = f_.clock.Func()();
    // Tests address these rows by index, rows[0] being A-1 and rows[5] being A-6, so a new row
    // belongs at the end. A-3 has no creation time, and its answer then carries neither createdAt
    // nor ageDays.
    office_->rows = {
        Row("A-1", ord::kStatusConfirmed, ord::kChannelShipping, ord::kPaymentPaid,
            now - 20 * kDay),
        Row("A-2", ord::kStatusConfirmed, ord::kChannelPickup, ord::kPaymentOpen, now - kDay),
        Row("A-3", ord::kStatusManufactured, ord::kChannelUnknown, ord::kPaymentPaid, {}),
        Row("A-4", ord::kStatusConfirmed, ord::kChannelShipping, ord::kPaymentPaid, now - kDay,
            /*pending=*/true),
        Row("A-5", ord::kStatusDelivered, ord::kChannelPickup, ord::kPaymentPaid, now - kDay),
        Row("A-6", ord::kStatusPickupReady, ord::kChannelPickup, ord::kPaymentPaid, now - kDay),
    };
  }

  static constexpr std::chrono::hours kDay{24};

  // Builds a row that differs from its neighbours only in what the arguments say. Everything not
  // set here keeps the default of OfficeRow, including value_known, without which no value is
  // written.
  static ord::OfficeRow Row(std::string_view number, ord::Status status, ord::Channel channel,
                            ord::PaymentStatus payment, clock::Instant created,
                            bool pending = false) {
    ord::OfficeRow r;
    r.number = Number(number);
    r.status = status;
    r.channel = channel;
    r.payment = payment;
    r.prescription = ord::kPrescriptionOk;
    r.created_at = created;
    r.status_pending = pending;
    // The blanks around the first name are deliberate input: the answers must read "Erika Muster",
    // so the name has to be trimmed before it is joined.
    r.first_name = " Erika ";
    r.last_name = "Muster";
    // The method of the shipping rows is what the answers give back as deliveryValue and
    // deliveryLabel, and it is also what puts the one DHL entry into deliveryOptions.
    r.delivery_method = channel == ord::kChannelShipping ? "DHL" : "";
    return r;
  }
};

// Sends each bad query to both the read and the refresh, since the two have to refuse the same
// input. The refresher's counter then shows that a refused refresh stopped before any rebuilding
// began.
TEST_F(ApiOrdersInboxTest, RefusedParametersNameTheirGroupAndNeverRebuildTheCache) {
  struct Case {
    // The query as it goes on the wire, still percent-encoded: %20%20 arrives as two blanks and
    // a%07b as a control character between two letters.
    std::string query;
    // The name the error reports, which need not be the one that was sent. Flags such as ready or
    // approval are reported as status, and delivery and deliveryValue as channel.
    std::string parameter;
  };
  // The age cases cover a negative number, one above the accepted range (36501), trailing letters
  // (7d) and no digits at all. The last three cases are order statuses that the status parameter
  // does not take.
  const Case cases[] = {
      {"ready=true", "status"},
      {"stale=0", "status"},
      {"pickupReady=yes", "status"},
      {"fulfillment=office", "status"},
      {"approval=maybe", "status"},
      {"payment=settled", "payment"},
      {"prescription=ok", "prescription"},
      {"delivery=drone", "channel"},
      {"deliveryValue=%20%20", "channel"},
      {"deliveryValue=a%07b", "channel"},
      {"minAgeDays=-1", "minAgeDays"},
      {"minAgeDays=36501", "minAgeDays"},
      {"minAgeDays=7d", "minAgeDays"},
      {"maxAgeDays=x", "maxAgeDays"},
      {"status=complete", "status"},
      {"status=canceled", "status"},
      {"status=shipped", "status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    for (const std::string method : {"GET", "POST"}) {
      const std::string path = method == "GET" ? "/api/v1/orders" : "/api/v1/orders/refresh";
      const fixtures::Served s = Call(method, path + "?" + c.query);
      EXPECT_EQ(s.status, 400) << s.body;
      EXPECT_EQ(CodeIn(s.body), "request.invalid_parameter");
      // The closing quote is part of the match, so that a longer parameter name starting with the
      // same letters would not pass.
      EXPECT_THAT(s.body, HasSubstr(R"("parameter":")" + c.parameter + "\""));
    }
  }
  // Seventeen refused POSTs lie behind this zero. A handler that refreshed first and checked its
  // parameters afterwards would leave 17 here.
  EXPECT_EQ(refresher_->calls, 0);
  // Zero is inside the age range and "any" is an accepted status. Neither narrows the inbox, which
  // is why the refresh can be compared with a plain GET below.
  const fixtures::Served refreshed = Call("POST", "/api/v1/orders/refresh?minAgeDays=0&status=any");
  EXPECT_EQ(refreshed.status, 200) << refreshed.body;
  EXPECT_EQ(refresher_->calls, 1);
  // The refresh answers with the whole inbox in the same text as the read, so a client needs no
  // second request after it.
  EXPECT_EQ(refreshed.body, Call("GET", "/api/v1/orders").body);
}

TEST_F(ApiOrdersInboxTest, RowsRoomsAndTheSummaryBeforeFilters) {
  // This has to come before the first Call, because the answer checked below is that of a server
  // started without room configurations.
  f_.options.orders.room_config = nullptr;
  const fixtures::Served s = Call("GET", "/api/v1/orders");
  ASSERT_EQ(s.status, 200) << s.body;
  // No intake approvals: nothing pending; no room configurations: neither
  // fulfilment block nor status targets. A-5 is counted nowhere.
  EXPECT_THAT(s.body, Not(HasSubstr("fulfillment\":{")));
  EXPECT_THAT(s.body, Not(HasSubstr("statusTargets")));
  EXPECT_THAT(s.body, Not(HasSubstr("A-5")));
  // Of six rows A-5 drops out, which leaves a total of 5. A-1 and A-2 are ready; A-3 is already
  // manufactured, A-4 waits for a write and A-6 is the one ready for pickup. A-1 is stale at 20
  // days although the request names no maximum age, so a default applies.
  EXPECT_THAT(s.body, HasSubstr(R"("summary":{"pickupReady":1,"total":5,"approvalRequired":0,)"
                                R"("ready":2,"stale":1})"));
  EXPECT_THAT(s.body, HasSubstr(R"("pickupReady":["A-6"],"deliveryOptions":[{"value":"DHL",)"
                                R"("label":"DHL"}])"));
  // A-1 stands in both lists: being stale does not stop an order from being ready. The count of 5
  // matches the total because no filter was sent.
  EXPECT_THAT(s.body, HasSubstr(R"("ready":["A-1","A-2"],"stale":["A-1"],"count":5)"));
  // The unknown channel that shipping does not take goes to pickup.
  EXPECT_THAT(s.body, HasSubstr(R"({"fulfillmentRoom":"pickup","canProgressWithoutIntakeApproval":)"
                                R"(true,"canProgress":true,"orderNumber":"A-3","intakeApproval":)"
                                R"({"required":false,"approved":false},"name":"Erika Muster",)"
                                R"("delivery":"unknown","reservationStatus":"manufactured",)"));
  // A pending write holds the order back.
  EXPECT_THAT(s.body, HasSubstr(R"({"canProgressWithoutIntakeApproval":false,"canProgress":false,)"
                                R"("orderNumber":"A-4")"));
  EXPECT_THAT(s.body, HasSubstr(R"("statusPending":true)"));

  // The payment filter keeps A-2 alone, hence a count of 1, while the summary still reports all 5
  // orders and 2 ready ones. maxAgeDays does reach the summary: zero switches staleness off, so
  // that even A-1 at 20 days is no longer counted.
  const fixtures::Served unpaid = Call("GET", "/api/v1/orders?payment=unpaid&maxAgeDays=0");
  ASSERT_EQ(unpaid.status, 200) << unpaid.body;
  EXPECT_THAT(unpaid.body, HasSubstr(R"("ready":["A-2"],"stale":[],"count":1,"summary":)"
                                     R"({"pickupReady":1,"total":5,"approvalRequired":0,)"
                                     R"("ready":2,"stale":0})"));
  // Without an intake reader no order requires an approval, so this filter is valid but matches
  // nothing.
  EXPECT_THAT(Call("GET", "/api/v1/orders?approval=required").body, HasSubstr(R"("count":0)"));
  // The two filters apply together and leave A-6. It is counted without being listed as ready,
  // because an order waiting for pickup is past that step. The flag is accepted as 1 here, whereas
  // "yes" is refused above.
  EXPECT_THAT(Call("GET", "/api/v1/orders?fulfillment=pickup&pickupReady=1").body,
              HasSubstr(R"("ready":[],"stale":[],"count":1)"));
}

// Adds one required but missing approval to the same rows and keeps the room configurations, the
// two things the test before this one leaves out.
TEST_F(ApiOrdersInboxTest, ApprovalsAndRoomConfigurationsJoinTheAnswer) {
  auto intake = std::make_shared<FakeIntake>();
  intake->Set("A-1", RequiredApproval());
  // The options take a bare pointer, so the local shared_ptr has to stay alive for as long as
  // requests are made.
  f_.options.orders.intake = intake.get();
  const fixtures::Served s = Call("GET", "/api/v1/orders?approval=required");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_THAT(s.body, HasSubstr(R"("fulfillment":{"pickup":{"room":"pickup")"));
  EXPECT_THAT(s.body, HasSubstr(R"("shipping":{"room":"shipping")"));
  EXPECT_THAT(s.body, HasSubstr(R"("statusTargets":[)"));
  // The missing approval takes A-1 out of ready but leaves it stale. The list is empty because the
  // filter shows only A-1, while the summary, made before the filter, still counts A-2 as its one
  // ready order. In the test before, the same summary said 2.
  EXPECT_THAT(s.body, HasSubstr(R"("ready":[],"stale":["A-1"],"count":1,"summary":)"
                                R"({"pickupReady":1,"total":5,"approvalRequired":1,"ready":1,)"));
  // The pair of flags tells a client why the order is stuck: everything except the approval allows
  // progress. A-4, held back by a pending write, has both flags false instead.
  EXPECT_THAT(s.body, HasSubstr(R"("canProgressWithoutIntakeApproval":true,"canProgress":false,)"
                                R"("orderNumber":"A-1")"));
}

// The whole text of an inbox answer, byte for byte: members, their order,
// omissions, escapes and numbers.
TEST_F(ApiOrdersInboxTest, TheAnswerReadsByteForByte) {
  auto intake = std::make_shared<FakeIntake>();
  intake->Set("A-1", RequiredApproval());
  // Gives A-2 an approval that is already signed, so its block carries method, signedBy and
  // signedAt, which the block of A-1 lacks. The quotes in the name have to come out escaped.
  intake->File(Number("A-2"), "drawn", "Apothekerin \"Seidel\"");
  f_.options.orders.intake = intake.get();
  office_->rows[0].shop_id = "shop-17";
  office_->rows[0].value = 12.5;
  // The number alone is not enough. A row whose value is not marked as known gets no value member,
  // as A-2, A-4 and A-6 show in the text below.
  office_->rows[0].value_known = true;
  office_->rows[0].payment_attribute = "<PayPal & Co>";
  office_->rows[1].last_name = "M\u00fcller \\ \u2028x";
  // A delivery type on a pickup order becomes its deliveryValue and deliveryLabel and adds a
  // second entry to deliveryOptions, while delivery itself still says "pickup".
  office_->rows[1].delivery_type = "MACHINE";
  office_->rows[2].first_name = "";
  // Large enough to need an exponent, which the answer must write as 1e+21, with the plus sign.
  office_->rows[2].value = 1e21;
  office_->rows[2].value_known = true;
  // With a limit of three days A-1 is the one stale order; the dated rest are one day old.
  const fixtures::Served s = Call("GET", "/api/v1/orders?maxAgeDays=3");
  ASSERT_EQ(s.status, 200) << s.body;
  // Adjacent literals are joined by the compiler, so the breaks in the middle of words mean
  // nothing and text can be inserted anywhere. The final newline is an ordinary literal because a
  // raw one would hold a backslash and an n.
  EXPECT_EQ(
      s.body,
      R"json({"fulfillment":{"pickup":{"room":"pickup","documents":{"label":false,"protocol":)json"
      R"json(false,"prescription":false,"invoice":true,"order-confirmation":false,"dhl":false)json"
      R"json(},"statuses":["pickupready","complete"],"completionStatuses":{"prepare":"pickupr)json"
      R"json(eady","handover":"complete"},"mailDefaults":{"prepare":{"sendMail":false,"sendBc)json"
      R"json(c":false},"handover":{"sendMail":false,"sendBcc":false}}},"shipping":{"room":"sh)json"
      R"json(ipping","documents":{"label":false,"protocol":false,"prescription":true,"invoice)json"
      R"json(":true,"order-confirmation":false,"dhl":true},"statuses":["delivered","complete")json"
      R"json(],"completionStatuses":{"dispatch":"delivered","complete":"complete"},"mailDefau)json"
      R"json(lts":{"dispatch":{"sendMail":false,"sendBcc":false},"complete":{"sendMail":false)json"
      R"json(,"sendBcc":false}}}},"pickupReady":["A-6"],"deliveryOptions":[{"value":"DHL","la)json"
      R"json(bel":"DHL"},{"value":"MACHINE","label":"MACHINE"}],"statusTargets":["inprocess"])json"
      R"json(,"orders":[{"canProgressWithoutIntakeApproval":true,"canProgress":false,"orderNu)json"
      R"json(mber":"A-1","intakeApproval":{"required":true,"approved":false},"shopId":"shop-1)json"
      R"json(7","createdAt":"2026-02-10T09:00:00Z","name":"Erika Muster","value":12.5,"delive)json"
      R"json(ry":"standard","deliveryValue":"DHL","deliveryLabel":"DHL","paymentAttribute":"<)json"
      R"json(PayPal & Co>","ageDays":20,"reservationStatus":"confirmed","paymentStatus":"paid)json"
      R"json(","prescriptionStatus":"ok","channel":"shipping"},{"canProgressWithoutIntakeAppr)json"
      R"json(oval":true,"canProgress":true,"orderNumber":"A-2","intakeApproval":{"method":"dr)json"
      R"json(awn","required":true,"approved":true,"signedBy":"Apothekerin \"Seidel\"","signed)json"
      R"json(At":"2023-11-14T22:13:20Z"},"createdAt":"2026-03-01T09:00:00Z","name":"Erika Mül)json"
      R"json(ler \\ \u2028x","delivery":"pickup","deliveryValue":"MACHINE","deliveryLabel":"M)json"
      R"json(ACHINE","ageDays":1,"reservationStatus":"confirmed","paymentStatus":"open","pres)json"
      R"json(criptionStatus":"ok","channel":"pickup"},{"fulfillmentRoom":"pickup","canProgres)json"
      R"json(sWithoutIntakeApproval":true,"canProgress":true,"orderNumber":"A-3","intakeAppro)json"
      R"json(val":{"required":false,"approved":false},"name":"Muster","value":1e+21,"delivery)json"
      R"json(":"unknown","reservationStatus":"manufactured","paymentStatus":"paid","prescript)json"
      R"json(ionStatus":"ok","channel":"unknown"},{"canProgressWithoutIntakeApproval":false,")json"
      R"json(canProgress":false,"orderNumber":"A-4","intakeApproval":{"required":false,"appro)json"
      R"json(ved":false},"createdAt":"2026-03-01T09:00:00Z","name":"Erika Muster","delivery":)json"
      R"json("standard","deliveryValue":"DHL","deliveryLabel":"DHL","ageDays":1,"reservationS)json"
      R"json(tatus":"confirmed","statusPending":true,"paymentStatus":"paid","prescriptionStat)json"
      R"json(us":"ok","channel":"shipping"},{"fulfillmentRoom":"pickup","canProgressWithoutIn)json"
      R"json(takeApproval":true,"canProgress":true,"orderNumber":"A-6","intakeApproval":{"req)json"
      R"json(uired":false,"approved":false},"createdAt":"2026-03-01T09:00:00Z","name":"Erika )json"
      R"json(Muster","delivery":"pickup","ageDays":1,"reservationStatus":"pickupready","payme)json"
      R"json(ntStatus":"paid","prescriptionStatus":"ok","channel":"pickup"}],"ready":["A-2"],)json"
      R"json("stale":["A-1"],"count":5,"summary":{"pickupReady":1,"total":5,"approvalRequired)json"
      R"json(":1,"ready":1,"stale":1}})json"
      "\n");
}

// A reader that shares every row it holds, closed ones among them; its
// copying read is never the one taken.
class SharingOffice : public ord::OfficeReader, public ord::SharedOfficeReader {
 public:
  errs::Result<std::vector<ord::OfficeRow>> OfficeOrders(const ctx::Context&, const tenant::ID&,
                                                         clock::Instant,
                                                         const ord::OfficeFilter&) override {
    // Failing here turns a wrong choice of reader into a visible error in the answer, where
    // returning the rows would hide it.
    return errs::Fail(errs::New("the copying read was taken"));
  }
  errs::Result<std::shared_ptr<const std::vector<ord::OfficeRow>>> SharedOfficeOrders(
      const ctx::Context&, const tenant::ID&) override {
    // Hands out the same object on each call until a test replaces it, which is how a reader of
    // shared rows can tell unchanged rows from new ones.
    return rows;
  }
  // To change the rows, put a new vector here: the one already handed out is const and may still
  // be held by the server. It starts as null, so it must be set before the first request.
  std::shared_ptr<const std::vector<ord::OfficeRow>> rows;
};

TEST_F(ApiOrdersInboxTest, SharedRowsAnswerAsTheCopiedOpenRowsDo) {
  // The searches differ from the stored text in a leading blank and in letter case, and two
  // queries combine several filters, so both ways of reading have to treat all of that alike.
  const std::string queries[] = {"", "?q=%20a-2", "?q=MUSTER&payment=unpaid&maxAgeDays=0",
                                 "?fulfillment=pickup&pickupReady=1"};
  std::vector<std::string> copied;
  // These answers are taken before the options change, while the rows still come from the
  // fixture's own office. They are the reference for the loop at the end.
  for (const std::string& q : queries) copied.push_back(Call("GET", "/api/v1/orders" + q).body);
  std::vector<ord::OfficeRow> rows = office_->rows;
  const clock::Instant now = f_.clock.Func()();
  // A complete and a canceled order join the shared rows and must leave no trace. The totals in
  // particular have to stay as they were, although the reader itself filters nothing.
  rows.push_back(
      Row("A-7", ord::kStatusComplete, ord::kChannelPickup, ord::kPaymentPaid, now - kDay));
  rows.push_back(
      Row("A-8", ord::kStatusCanceled, ord::kChannelShipping, ord::kPaymentPaid, now - kDay));
  auto sharing = std::make_shared<SharingOffice>();
  sharing->rows = std::make_shared<const std::vector<ord::OfficeRow>>(std::move(rows));
  // One object is named twice, as the office and as the source of shared rows. Because its copying
  // read fails, an answer equal to the earlier one can only come from the shared rows.
  f_.options.orders.office = sharing.get();
  f_.options.orders.office_shared = sharing.get();
  Rebuild();
  for (std::size_t i = 0; i < std::size(queries); ++i) {
    SCOPED_TRACE(queries[i]);
    const fixtures::Served s = Call("GET", "/api/v1/orders" + queries[i]);
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(s.body, copied[i]);
  }
}

// A workflow a test changes between requests.
class ChangingWorkflow final : public wf::Reader {
 public:
  errs::Result<wf::Policy> Workflow(const ctx::Context&, const tenant::ID&) override {
    // Returns a copy of the current policy, so a test edits the member and the next request sees
    // it with no Rebuild in between.
    return policy;
  }
  wf::Policy policy;
};

// The same inputs answer the kept text; a new document, a changed workflow
// and a row's next day each answer afresh.
TEST_F(ApiOrdersInboxTest, AKeptAnswerLastsOnlyWhileItsInputsAndTheRowsAgesStay) {
  auto workflow = std::make_shared<ChangingWorkflow>();
  workflow->policy = wf::Defaults();
  f_.options.orders.workflow = workflow;
  // A-7 turns two days old a minute from now, and stale for two days a
  // nanosecond later.
  const clock::Instant now = f_.clock.Func()();
  std::vector<ord::OfficeRow> rows = office_->rows;
  // Created at now - 2 days + 1 minute, so at the start its age is one minute short of two days.
  // It is the last row on purpose, as the text searched for below relies on that.
  rows.push_back(Row("A-7", ord::kStatusConfirmed, ord::kChannelPickup, ord::kPaymentPaid,
                     now - 2 * kDay + std::chrono::minutes(1)));
  auto sharing = std::make_shared<SharingOffice>();
  sharing->rows = std::make_shared<const std::vector<ord::OfficeRow>>(rows);
  f_.options.orders.office = sharing.get();
  f_.options.orders.office_shared = sharing.get();
  Rebuild();
  // Off the other rows' day boundaries, where nothing is kept.
  f_.clock.Advance(std::chrono::seconds(1));
  // The limit of two days matches the age A-7 is about to reach, so one request shows both the
  // change of ageDays and the later move into the stale list.
  const std::string target = "/api/v1/orders?maxAgeDays=2&q=A-";
  const std::string first = Call("GET", target).body;
  EXPECT_THAT(first, HasSubstr(R"("orderNumber":"A-2")"));
  EXPECT_EQ(Call("GET", target).body, first);
  // Another search over the same rows must not be given the text kept for the first one, so the
  // query has to count among the inputs.
  EXPECT_THAT(Call("GET", "/api/v1/orders?q=A-7").body, Not(HasSubstr(R"("orderNumber":"A-2")")));

  // Removes A-2. The vector shared before was made as a copy, so erasing here does not touch what
  // the server may still hold; the change arrives with the new object on the next line.
  rows.erase(rows.begin() + 1);
  sharing->rows = std::make_shared<const std::vector<ord::OfficeRow>>(rows);
  const std::string replaced = Call("GET", target).body;
  EXPECT_THAT(replaced, Not(HasSubstr(R"("orderNumber":"A-2")")));

  // The inbox and both rooms are narrowed together: the inbox keeps manufactured orders and the
  // rooms name no statuses. A-3 stays because it is manufactured, and the confirmed A-1 goes. The
  // rows object is untouched, so the policy alone has to cause the new answer.
  workflow->policy.order_inbox.statuses = {"manufactured"};
  workflow->policy.shipping.statuses.clear();
  workflow->policy.pickup.statuses.clear();
  const std::string narrowed = Call("GET", target).body;
  EXPECT_THAT(narrowed, HasSubstr(R"("orderNumber":"A-3")"));
  EXPECT_THAT(narrowed, Not(HasSubstr(R"("orderNumber":"A-1")")));

  workflow->policy = wf::Defaults();
  // The piece from "channel" to "ready" ties this to the last row of the list, which is A-7.
  // Without it the text would say less about which one-day-old order was found.
  const std::string young = R"("ageDays":1,"reservationStatus":"confirmed","paymentStatus":"paid",)"
                            R"("prescriptionStatus":"ok","channel":"pickup"}],"ready")";
  const std::string before = Call("GET", target).body;
  EXPECT_THAT(before, HasSubstr(young));
  EXPECT_THAT(before, HasSubstr(R"("stale":["A-1"])"));
  // One second has already passed, so this brings the clock to one minute less one nanosecond
  // after the start, the last instant at which A-7 is still one day old. The answer must not have
  // changed by then.
  f_.clock.Advance(std::chrono::minutes(1) - std::chrono::seconds(1) - std::chrono::nanoseconds(1));
  EXPECT_EQ(Call("GET", target).body, before);
  // Now A-7 is exactly two days old. A text kept any longer than to this instant would still
  // report one day.
  f_.clock.Advance(std::chrono::nanoseconds(1));
  const std::string aged = Call("GET", target).body;
  EXPECT_THAT(aged, Not(HasSubstr(young)));
  // The comma after the 2 matters: it keeps the 20 days of A-1 from matching.
  EXPECT_THAT(aged, HasSubstr(R"("ageDays":2,"reservationStatus":"confirmed","paymentStatus")"));
  // An age equal to the limit is not stale yet. The order joins the list one nanosecond later,
  // which is why a kept answer has to end at two separate instants for this one row.
  EXPECT_THAT(aged, HasSubstr(R"("stale":["A-1"])"));
  f_.clock.Advance(std::chrono::nanoseconds(1));
  EXPECT_THAT(Call("GET", target).body, HasSubstr(R"("stale":["A-1","A-7"])"));
}

// After one row of the shared rows changes, the rows the workflow sees alike
// are taken from what was worked out for the rows before: every change the
// workflow does see is worked out again, and the answer is the one the same
// rows give read afresh.
// Approvals answered from the order alone under one state until the test
// approves an order, each naming what it was read of.
class StatedIntake final : public ord::IntakeApprovals {
 public:
  errs::Result<ord::IntakeApproval> Approval(const ctx::Context&, const tenant::ID&,
                                             const ord::Order& order) override {
    // The signer's name is put together from the number, the status and the fingerprint of the
    // order asked about. An approval carried over from a row with another status or document is
    // therefore a different value from the one a fresh question would give.
    return ord::IntakeApproval{.required = order.NeedsIntakeApproval(),
                               .approved = order.number.String() == approved,
                               .signed_by = order.number.String() + " " +
                                            std::string(order.status.String()) + " " +
                                            order.intake_fingerprint,
                               .signed_at = {},
                               .method = ""};
  }
  errs::Result<std::shared_ptr<const void>> ApprovalsState(const ctx::Context&,
                                                           const tenant::ID&) override {
    // The state is opaque to its reader, which can compare the pointer but not look inside. The
    // same pointer promises that the same orders get the same approvals.
    return state;
  }
  // Approves the order: its approval changes, its row stays as it was.
  void Approve(std::string_view number) {
    approved = number;
    // The new object is made while the old one is still held, so the two cannot share an address
    // and the change shows in the pointer. The number inside plays no part in that.
    state = std::make_shared<const int>(2);
  }
  std::string approved;
  std::shared_ptr<const void> state = std::make_shared<const int>(1);
};

// Under one approvals state, so that the answer after a change takes the
// approvals of the rows that stayed the same from the answer before.
TEST_F(ApiOrdersInboxTest, AChangedRowAnswersAsTheSameRowsReadAfresh) {
  struct Case {
    std::string name;
    // Edits a copy of the starting rows, so no case sees the edits of another.
    std::function<void(std::vector<ord::OfficeRow>&)> change;
    // Besides: the order approved, the clock moved on (the last case).
    std::string approve = "";
    // The clock is not set back after a case, so one that moves it has to stay last. Otherwise the
    // cases after it would start with an older A-7.
    std::chrono::nanoseconds later{0};
  };
  // Leaves the rows alone, for the cases in which the approval or the time is the only thing that
  // changes.
  const auto same = [](auto&) {};
  // A-1: a paid shipping order; A-2: a confirmed pickup order, unpaid; A-3:
  // a manufactured order of no known channel.
  const Case cases[] = {
      {"status", [](auto& rows) { rows[1].status = ord::kStatusPickupReady; }},
      {"pending mark", [](auto& rows) { rows[1].status_pending = true; }},
      {"channel", [](auto& rows) { rows[1].channel = ord::kChannelShipping; }},
      {"payment", [](auto& rows) { rows[0].payment = ord::kPaymentOpen; }},
      {"prescription", [](auto& rows) { rows[1].prescription = ord::kPrescriptionOpen; }},
      {"delivery method", [](auto& rows) { rows[2].delivery_method = "machine"; }},
      {"delivery type", [](auto& rows) { rows[2].delivery_type = "machine"; }},
      {"delivery word", [](auto& rows) { rows[2].delivery = "machine"; }},
      {"closed", [](auto& rows) { rows[1].status = ord::kStatusComplete; }},
      {"another order in its place",
       [](auto& rows) {
         // Puts a different order at the position of A-2 with the same creation time. Matching old
         // and new rows by position and age alone would wrongly give A-9 the results of A-2.
         rows[1] = Row("A-9", ord::kStatusPickupReady, ord::kChannelShipping, ord::kPaymentPaid,
                       rows[1].created_at);
       }},
      {"moved", [](auto& rows) { std::swap(rows[0], rows[5]); }},
      {"intake document", [](auto& rows) { rows[0].intake_fingerprint = "another"; }},
      {"added",
       [](auto& rows) {
         // The new row takes index 1 and moves A-2 and everything behind it one place on, so what
         // was worked out before no longer lines up by index.
         rows.insert(rows.begin() + 1, Row("A-0", ord::kStatusNew, ord::kChannelShipping,
                                           ord::kPaymentPaid, rows[1].created_at));
       }},
      {"removed", [](auto& rows) { rows.erase(rows.begin() + 1); }},
      {"name", [](auto& rows) { rows[1].first_name = "Erik"; }},
      {"value", [](auto& rows) { rows[2].value_known = true; }},
      {"negative zero value",
       [](auto& rows) {
         // A row's value is written only when it is marked as known, so both fields are set.
         // Negative zero compares equal to zero although its sign differs, and it still has to be
         // written as a fresh reading of the row writes it.
         rows[2].value_known = true;
         rows[2].value = -0.0;
       }},
      {"shop id", [](auto& rows) { rows[0].shop_id = "shop-1"; }},
      {"payment attribute", [](auto& rows) { rows[0].payment_attribute = "PayPal"; }},
      {"creation time", [](auto& rows) { rows[0].created_at -= kDay; }},
      {"approved", same, "A-3"},
      {"a row's next day", same, "", std::chrono::minutes(1)},
  };
  std::vector<ord::OfficeRow> rows = office_->rows;
  // A-7 turns two days old a minute from now.
  rows.push_back(Row("A-7", ord::kStatusConfirmed, ord::kChannelPickup, ord::kPaymentPaid,
                     f_.clock.Func()() - 2 * kDay + std::chrono::minutes(1)));
  // Gives each order a document of its own, such as doc-A-1, so that the "intake document" case
  // replaces a real fingerprint and the signer's name of each order is distinct.
  for (ord::OfficeRow& row : rows) row.intake_fingerprint = "doc-" + row.number.String();
  auto sharing = std::make_shared<SharingOffice>();
  f_.options.orders.office = sharing.get();
  f_.options.orders.office_shared = sharing.get();
  StatedIntake intake;
  f_.options.orders.intake = &intake;
  // The whole inbox, and a search whose first answer is written of the
  // inbox's rows.
  const std::string targets[] = {"/api/v1/orders?maxAgeDays=2",
                                 "/api/v1/orders?maxAgeDays=2&payment=paid&q=muster"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the case with nothing kept from the one before, so the first answers below are worked
    // out from the starting rows.
    Rebuild();
    // Resets the approval left by an earlier case and also swaps the state object. It has to come
    // before the first answers, because the comparison depends on the state staying the same from
    // there on unless the case approves an order.
    intake.Approve("");
    sharing->rows = std::make_shared<const std::vector<ord::OfficeRow>>(rows);
    std::vector<std::string> before;
    // Needed for more than the comparison: these requests give the server the earlier results that
    // the next answers may draw on.
    for (const std::string& target : targets) before.push_back(Call("GET", target).body);
    std::vector<ord::OfficeRow> changed = rows;
    c.change(changed);
    if (!c.approve.empty()) intake.Approve(c.approve);
    f_.clock.Advance(c.later);
    // A new object is shared even when the case changed no row, so equal rows in another vector
    // have to give the right answer too.
    sharing->rows = std::make_shared<const std::vector<ord::OfficeRow>>(changed);
    std::vector<std::string> after;
    for (const std::string& target : targets) after.push_back(Call("GET", target).body);
    // Checks that the case really changes something, and does so for the whole inbox alone. The
    // second target shows paid orders, so a new name on the unpaid A-2 can leave its text as it
    // was.
    EXPECT_NE(after[0], before[0]);
    // Drops what the server kept while rows, approvals and clock stay as they are. The answers
    // below are therefore worked out from nothing and serve as the reference for those built on
    // earlier results.
    Rebuild();
    for (std::size_t i = 0; i < std::size(targets); ++i) {
      SCOPED_TRACE(targets[i]);
      EXPECT_EQ(after[i], Call("GET", targets[i]).body);
    }
  }
}

// Shares its rows and its delivery options, each as one object until it is
// replaced.
class SharingOfficeWithOptions final : public SharingOffice, public ord::DeliveryOptionsReader {
 public:
  errs::Result<std::vector<ord::DeliveryOption>> DeliveryOptions(const ctx::Context&,
                                                                 const tenant::ID&) override {
    // Like the rows of the base class, the options must come from the shared read, and an error
    // shows if they do not.
    return errs::Fail(errs::New("the copying options were taken"));
  }
  errs::Result<std::shared_ptr<const std::vector<ord::DeliveryOption>>> SharedDeliveryOptions(
      const ctx::Context&, const tenant::ID&) override {
    return options;
  }
  // Replaced as a whole, as the rows are. A test can put in an equal list as a new object to tell
  // a change of content from a change of address.
  std::shared_ptr<const std::vector<ord::DeliveryOption>> options;
};

// The rows stay the same object while the delivery options, a room's
// configuration or the workflow change: each change answers afresh, and
// equal parts handed out as other objects answer the kept text.
TEST_F(ApiOrdersInboxTest, AKeptAnswerIsMadeAgainAfterItsOptionsRoomsOrPolicyChange) {
  auto workflow = std::make_shared<ChangingWorkflow>();
  workflow->policy = wf::Defaults();
  f_.options.orders.workflow = workflow;
  auto sharing = std::make_shared<SharingOfficeWithOptions>();
  sharing->rows = std::make_shared<const std::vector<ord::OfficeRow>>(office_->rows);
  using Options = std::vector<ord::DeliveryOption>;
  sharing->options = std::make_shared<const Options>(Options{{.value = "DHL", .label = "DHL"}});
  f_.options.orders.office = sharing.get();
  f_.options.orders.office_shared = sharing.get();
  // The same object now fills three places in the options: the office, its shared rows and its
  // delivery options.
  f_.options.orders.office_options = sharing.get();
  Rebuild();
  // Off the rows' day boundaries, where nothing is kept.
  f_.clock.Advance(std::chrono::seconds(1));
  const std::string target = "/api/v1/orders?q=A-";
  const std::string first = Call("GET", target).body;
  EXPECT_THAT(first, HasSubstr(R"("deliveryLabel":"DHL")"));

  // Same content at another address. Comparing pointers alone would see a change here, yet the
  // text has to stay the same.
  sharing->options = std::make_shared<const Options>(*sharing->options);
  EXPECT_EQ(Call("GET", target).body, first);
  // Only the label differs while the value stays DHL, so comparing options by their values would
  // miss it and go on showing the old label.
  sharing->options =
      std::make_shared<const Options>(Options{{.value = "DHL", .label = "DHL Paket"}});
  const std::string relabelled = Call("GET", target).body;
  EXPECT_THAT(relabelled, HasSubstr(R"("deliveryLabel":"DHL Paket")"));

  namespace st = domain::stations;
  st::SavedRoomConfig pickup;
  pickup.documents = std::map<st::Document, bool>{{st::Document::kOrderConfirmation, true}};
  // A failed save would leave the old configuration in place and make the checks below misleading,
  // so the test stops here in that case. No Rebuild follows: the next request has to notice the
  // saved change itself.
  ASSERT_TRUE(f_.options.stations.config->Save(ctx_, Nord(), st::Room::kPickup, pickup));
  const std::string reconfigured = Call("GET", target).body;
  EXPECT_NE(reconfigured, relabelled);
  // Order confirmation is off for both rooms by default, as the byte-for-byte text above shows, so
  // a true can only come from the saved configuration.
  EXPECT_THAT(reconfigured, HasSubstr(R"("order-confirmation":true)"));

  // The third kind of change, made while rows, options and rooms stay as they are. The narrowing
  // is the same as in the earlier test and again removes A-1.
  workflow->policy.order_inbox.statuses = {"manufactured"};
  workflow->policy.shipping.statuses.clear();
  workflow->policy.pickup.statuses.clear();
  const std::string narrowed = Call("GET", target).body;
  EXPECT_THAT(narrowed, Not(HasSubstr(R"("orderNumber":"A-1")")));
  EXPECT_EQ(Call("GET", target).body, narrowed);

  // Read afresh, the same inputs give the same text.
  Rebuild();
  EXPECT_EQ(Call("GET", target).body, narrowed);
}

// An office that could share its rows and name its delivery options, each
// read counted.
class CountingOffice final : public ord::OfficeReader,
                             public ord::SharedOfficeReader,
                             public ord::DeliveryOptionsReader {
 public:
  errs::Result<std::vector<ord::OfficeRow>> OfficeOrders(const ctx::Context&, const tenant::ID&,
                                                         clock::Instant,
                                                         const ord::OfficeFilter&) override {
    // Counting instead of failing lets one object serve both halves of the test, first with the
    // copying read wanted and then with the shared one.
    ++copies;
    return *rows;
  }
  errs::Result<std::shared_ptr<const std::vector<ord::OfficeRow>>> SharedOfficeOrders(
      const ctx::Context&, const tenant::ID&) override {
    ++shares;
    return rows;
  }
  errs::Result<std::vector<ord::DeliveryOption>> DeliveryOptions(const ctx::Context&,
                                                                 const tenant::ID&) override {
    ++option_reads;
    // The label differs from the plain "DHL" of the rows, so the answer itself shows whether these
    // options were used.
    return std::vector<ord::DeliveryOption>{{.value = "DHL", .label = "DHL Paket"}};
  }
  std::shared_ptr<const std::vector<ord::OfficeRow>> rows;
  // Atomic because the test reads the counters on its own thread while requests may be served on
  // another.
  std::atomic<int> copies{0};
  std::atomic<int> shares{0};
  std::atomic<int> option_reads{0};
};

// What an office offers besides its rows is used where it is named beside
// the office, whatever object offers it, and never found on the office
// itself: unnamed, the rows are copied and the labels are the rows' own.
TEST_F(ApiOrdersInboxTest, OnlyTheSharedRowsAndOptionsNamedBesideTheOfficeAreRead) {
  const std::string target = "/api/v1/orders?q=A-";
  const std::string plain = Call("GET", target).body;
  ASSERT_THAT(plain, HasSubstr(R"("deliveryLabel":"DHL")"));
  CountingOffice counting;
  counting.rows = std::make_shared<const std::vector<ord::OfficeRow>>(office_->rows);
  // Named as the office and nothing else. The object also implements the other two interfaces, and
  // a handler that looked for them with a cast would raise shares or option_reads.
  f_.options.orders.office = &counting;
  Rebuild();
  EXPECT_EQ(Call("GET", target).body, plain);
  EXPECT_EQ(counting.copies, 1);
  EXPECT_EQ(counting.shares, 0);
  EXPECT_EQ(counting.option_reads, 0);

  // The roles are turned round: the fixture's office is the office again, and the counting object
  // supplies the shared rows and options from beside it. The two need not be the same object.
  f_.options.orders.office = office_.get();
  f_.options.orders.office_shared = &counting;
  f_.options.orders.office_options = &counting;
  Rebuild();
  const std::string named = Call("GET", target).body;
  EXPECT_THAT(named, HasSubstr(R"("deliveryLabel":"DHL Paket")"));
  EXPECT_EQ(counting.shares, 1);
  EXPECT_EQ(counting.option_reads, 1);
  // Still the one copy from the first half, so the second request did not read the rows in both
  // ways.
  EXPECT_EQ(counting.copies, 1);
}

// Taking the refresher away disables the refresh alone. Reading the inbox goes through the office
// and keeps working, as the first request shows.
TEST_F(ApiOrdersInboxTest, WithoutAnOfficeCacheTheInboxIsUnavailable) {
  f_.options.orders.office_refresh = nullptr;
  EXPECT_EQ(Call("GET", "/api/v1/orders").status, 200);
  const fixtures::Served s = Call("POST", "/api/v1/orders/refresh");
  EXPECT_EQ(s.status, 503);
  EXPECT_EQ(CodeIn(s.body), "internal.unavailable");
}

using ApiOrdersDetailsTest = ApiOrdersTest;

TEST_F(ApiOrdersDetailsTest, DetailsChooseTheirReaderAndRefuseBadNumbers) {
  // The blanks around the number are trimmed before the lookup. The word "true" does not select
  // the local reader, so the platform answers; the same request with local=1 gets the snapshot.
  const fixtures::Served platform =
      Call("GET", "/api/v1/orders/details?orderNumber=%20A-1%20&local=true");
  ASSERT_EQ(platform.status, 200) << platform.body;
  EXPECT_THAT(platform.body, HasSubstr(R"("orderNumber":"A-1")"));
  EXPECT_THAT(platform.body, HasSubstr(R"("carrier":"platform")"));
  EXPECT_THAT(platform.body, HasSubstr(R"("deliveryAddress":null,"items":[])"));
  EXPECT_THAT(Call("GET", "/api/v1/orders/details?orderNumber=A-1&local=1").body,
              HasSubstr(R"("carrier":"snapshot")"));

  // A blank order number is a validation error here, with status 422 and the name under "field".
  // The document routes further down answer a blank one with 400 and "parameter" instead.
  const fixtures::Served blank = Call("GET", "/api/v1/orders/details?orderNumber=%20%20");
  EXPECT_EQ(blank.status, 422);
  EXPECT_EQ(CodeIn(blank.body), "validation.malformed");
  EXPECT_THAT(blank.body, HasSubstr(R"("field":"orderNumber")"));
  const fixtures::Served unknown = Call("GET", "/api/v1/orders/details?orderNumber=X-404");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(CodeIn(unknown.body), "order.not_found");
  // The error says that the order is unknown and carries no parameters with it.
  EXPECT_THAT(unknown.body, Not(HasSubstr("params")));
}

// Every member of the answer, in its order and encoding.
TEST_F(ApiOrdersDetailsTest, TheAnswerCarriesEveryMemberOfTheDetails) {
  ord::Details d;
  d.shipments = {{.tracking = "00340", .carrier = "dhl"}, {.tracking = "T\"2", .carrier = ""}};
  d.shipments_known = true;
  d.order_number = "A-1";
  // 1767225600 seconds after the epoch is 2026-01-01T00:00:00Z. The five extra nanoseconds force a
  // fraction, which must be written with all nine digits as .000000005, where whole seconds carry
  // none.
  d.created_at = clock::Instant{} + std::chrono::seconds(1767225600) + std::chrono::nanoseconds(5);
  d.reservation_status = "pickupready";
  d.payment_status = "paid";
  d.payment_attribute = "paypal";
  d.prescription_status = "ok";
  d.prescription_available = true;
  d.delivery_type = "EXPRESS";
  d.carrier = "DHL Paket";
  d.customer_message = "Bitte <klingeln> & warten";
  d.internal_notes = "Rückruf";
  d.customer = {.first_name = "Erika",
                .last_name = "Müller",
                .email = "e@example.org",
                .phone_number = "0221",
                .street = "Hauptstr. 1",
                .street_add = "Hinterhaus",
                .postal_code = "50667",
                .city = "Köln",
                .country = "DE"};
  d.delivery_address = {.name = "Erika Müller",
                        .street = "Ring 2",
                        .street_add = "",
                        .postal_code = "50668",
                        .city = "Köln",
                        .country = "DE",
                        .phone_number = "0221 2",
                        .email = "l@example.org"};
  // The two items differ in what is known. Amount and price are numbers in the first and unset in
  // the second, and unset ones are written as null rather than left out, unlike an unknown value
  // in the inbox.
  d.items = {{.name = "Blüte",
              .slug = "b-1",
              .pzn = "0001",
              .type = "flower",
              .amount = 5,
              .price_per_gram = 9.5},
             {.name = "x",
              .slug = "",
              .pzn = "",
              .type = "undeclared",
              .amount = std::nullopt,
              .price_per_gram = std::nullopt}};
  // This reader is the one that answers local=1, so the request below has to carry that flag to
  // reach these details.
  cached_->answer = d;
  const fixtures::Served full = Call("GET", "/api/v1/orders/details?local=1&orderNumber=A-1");
  ASSERT_EQ(full.status, 200) << full.body;
  EXPECT_EQ(
      full.body,
      R"({"shipments":[{"tracking":"00340","carrier":"dhl"},{"tracking":"T\"2","carrier":""}],)"
      R"("shipmentsKnown":true,"orderNumber":"A-1","createdAt":"2026-01-01T00:00:00.000000005Z",)"
      R"("reservationStatus":"pickupready","paymentStatus":"paid","paymentAttribute":"paypal",)"
      R"("prescriptionStatus":"ok","prescriptionAvailable":true,"deliveryType":"EXPRESS",)"
      R"("carrier":"DHL Paket","customerMessage":"Bitte <klingeln> & warten",)"
      R"("internalNotes":"Rückruf","customer":{"firstName":"Erika","lastName":"Müller",)"
      R"("email":"e@example.org","phoneNumber":"0221","street":"Hauptstr. 1",)"
      R"("streetAdd":"Hinterhaus","postalCode":"50667","city":"Köln","country":"DE"},)"
      R"("deliveryAddress":{"name":"Erika Müller","street":"Ring 2","streetAdd":"",)"
      R"("postalCode":"50668","city":"Köln","country":"DE","phoneNumber":"0221 2",)"
      R"("email":"l@example.org"},"items":[{"name":"Blüte","slug":"b-1","pzn":"0001",)"
      R"("type":"flower","amount":5,"pricePerGram":9.5},{"name":"x","slug":"","pzn":"",)"
      R"("type":"undeclared","amount":null,"pricePerGram":null}]})"
      "\n");
}

TEST_F(ApiOrdersDetailsTest, ABlankLookupAsksNobody) {
  // With no lookup configured, a 200 for the blank search proves that it is answered before any
  // reader is needed. The search for a real word below then fails as unavailable.
  f_.options.orders.lookup = nullptr;
  const fixtures::Served blank = Call("GET", "/api/v1/orders/lookup?q=%20%20");
  EXPECT_EQ(blank.status, 200);
  EXPECT_EQ(blank.body, R"({"orders":[],"truncated":false})"
                        "\n");
  EXPECT_EQ(CodeIn(Call("GET", "/api/v1/orders/lookup?q=muster").body), "internal.unavailable");
  // Lets the next request start from the options as they stand then, so the lookup can still be
  // put back on the following line.
  Rebuild();
  f_.options.orders.lookup = lookup_.get();
  const fixtures::Served found = Call("GET", "/api/v1/orders/lookup?q=%20muster%20");
  EXPECT_EQ(found.body, R"({"orders":[{"orderNumber":"A-1","name":"Erika Muster",)"
                        R"("reservationStatus":"confirmed","channel":"pickup"}],"truncated":true})"
                        "\n");
  // The reader was asked once, with the blanks around the word already removed.
  EXPECT_EQ(lookup_->asked, std::vector<std::string>{"muster"});
}

using ApiOrdersDocumentsTest = ApiOrdersTest;

TEST_F(ApiOrdersDocumentsTest, DocumentsAreCheckedAndNamedSafely) {
  // The number contains a slash and a blank, both legal in an order number here but unsuitable for
  // a file name. The source has to know the order, or the invoice would be refused with 404.
  source_->orders.emplace("A/B 7", ShopOrder("A/B 7"));
  const fixtures::Served invoice = Call("GET", "/api/v1/orders/invoice?orderNumber=A%2FB%207");
  ASSERT_EQ(invoice.status, 200) << invoice.body;
  EXPECT_EQ(invoice.header.Get("Content-Type"), "application/pdf");
  // The slash and the blank each become an underscore in the file name, so "A/B 7" gives A_B_7.
  // The document source is still asked for the unchanged number, as the list at the end shows.
  EXPECT_THAT(invoice.header.Get("Content-Disposition"), HasSubstr("\"rechnung-A_B_7.pdf\""));
  EXPECT_EQ(invoice.header.Get("Cache-Control"), "no-store, private");
  EXPECT_EQ(invoice.body, documents_->bytes);

  // The identifier is trimmed, its letter case is kept, and its hyphen passes into the file name
  // unchanged.
  const fixtures::Served key =
      Call("GET", "/api/v1/prescriptions/document?prescriptionId=%20Ab-12%20");
  EXPECT_EQ(key.status, 200);
  EXPECT_THAT(key.header.Get("Content-Disposition"), HasSubstr("\"rezept-Ab-12.pdf\""));
  // Only the invoice and the confirmation need an order the source knows.
  const fixtures::Served unknown = Call("GET", "/api/v1/orders/order-confirmation?orderNumber=B-9");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(CodeIn(unknown.body), "order.not_found");
  // A HEAD request runs through the same steps as a GET, including the fetch, which is why
  // prescription:B-9 appears in the list below. Order B-9 is unknown to the source, but the
  // prescription route does not ask it.
  EXPECT_EQ(Call("HEAD", "/api/v1/orders/prescription?orderNumber=B-9").status, 200);
  // The order of entries is the order of the requests. The refused confirmation left none, so the
  // order was checked before its document was fetched.
  EXPECT_EQ(documents_->fetched,
            (std::vector<std::string>{"invoice:A/B 7", "document:Ab-12", "prescription:B-9"}));
}

TEST_F(ApiOrdersDocumentsTest, BytesThatAreNoUsablePDFAreRefused) {
  source_->orders.emplace("A-1", ShopOrder("A-1"));
  // The first text ends before the hyphen of the %PDF- mark and the second has a digit in its
  // place. The third has a correct mark but is one byte too long: 5 bytes of mark plus 26,214,396
  // of filling make 26,214,401.
  for (const std::string& bytes : {std::string("%PDF"), std::string("%PDF1.7 document"),
                                   "%PDF-" + std::string(26'214'401 - 5, 'x')}) {
    SCOPED_TRACE(bytes.size());
    documents_->bytes = bytes;
    const fixtures::Served s = Call("GET", "/api/v1/orders/invoice?orderNumber=A-1");
    // The order is known and the request is valid, so the fault is reported as one of the source
    // behind the server (502) and not of the caller.
    EXPECT_EQ(s.status, 502);
    EXPECT_EQ(CodeIn(s.body), "document.invalid_pdf");
  }
  // Exactly 26,214,400 bytes, or 25 MiB, is still accepted, so the limit itself belongs to the
  // allowed range.
  documents_->bytes = "%PDF-" + std::string(26'214'400 - 5, 'x');
  EXPECT_EQ(Call("GET", "/api/v1/orders/invoice?orderNumber=A-1").status, 200);
}

TEST_F(ApiOrdersDocumentsTest, MissingParametersAndSourcesAreNamed) {
  struct Case {
    std::string target;
    int status;
    std::string code;
    std::string param;
  };
  // A parameter that is blank and one that is absent get the same answer. A control character
  // makes it invalid instead, and an order number of 129 characters is a validation error, which
  // names its "field" rather than a "parameter".
  const Case cases[] = {
      {"/api/v1/orders/invoice?orderNumber=%20", 400, "request.missing_parameter",
       R"("parameter":"orderNumber")"},
      {"/api/v1/prescriptions/document", 400, "request.missing_parameter",
       R"("parameter":"prescriptionId")"},
      {"/api/v1/prescriptions/document?prescriptionId=a%01b", 400, "request.invalid_parameter",
       R"("parameter":"prescriptionId")"},
      {"/api/v1/orders/prescription?orderNumber=" + std::string(129, '7'), 422,
       "validation.too_long", R"("field":"orderNumber")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const fixtures::Served s = Call("GET", c.target);
    EXPECT_EQ(s.status, c.status) << s.body;
    EXPECT_EQ(CodeIn(s.body), c.code);
    EXPECT_THAT(s.body, HasSubstr(c.param));
  }
  // No case got as far as the document source: the parameters are checked before anything is
  // fetched.
  EXPECT_TRUE(documents_->fetched.empty());
  Rebuild();
  // Without a document source the route still exists but reports 501, which tells a missing setup
  // apart from an unknown order.
  f_.options.orders.documents = nullptr;
  const fixtures::Served missing = Call("GET", "/api/v1/orders/invoice?orderNumber=A-1");
  EXPECT_EQ(missing.status, 501);
  EXPECT_EQ(CodeIn(missing.body), "document.endpoint_missing");
}

}  // namespace
}  // namespace kalvento::httpapi::orders
