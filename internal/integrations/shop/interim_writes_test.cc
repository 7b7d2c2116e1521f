/*
 * Drives the interim transport against a simulated shop platform and checks both what it returns
 * and what it sends. Each test opens a dashboard with a few orders, calls the Interim or one of
 * its adapters, and then inspects the logged requests or reads the order back. Because the request
 * log is shared within a test, counts run on until ClearRequests is called, and several checks
 * depend on that order. The last two tests join the dashboard writer to the partner side, once
 * under its status mutation and once as a fallback.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "internal/domain/customermail/customermail.h"
#include "internal/domain/orders/fallback_writer.h"
#include "internal/domain/orders/order_error.h"
#include "internal/integrations/shop/interim.h"
#include "internal/integrations/shop/interim_test_support.h"

namespace kalvento::integrations::shop::interimwritetest {

namespace orders = domain::orders;
using interimtest::Bodies;
using interimtest::HasCode;
using interimtest::Row;
using jsonx::Value;

const std::string kWrite(kDashboardWritePath);

// Takes the parsed value without looking for a failure, so it is meant for well-formed numbers.
// The empty number is produced through Target instead.
orders::OrderNumber Number(std::string_view text) { return orders::ParseOrderNumber(text).value(); }

orders::WriteOptions WithShopID(std::string id) {
  orders::WriteOptions o;
  o.shop_id = std::move(id);
  return o;
}

// An empty text leaves the number at its default instead of parsing it, which is how the tests
// reach CancelOrder's check for an empty number. An empty shop_id makes CancelOrder look the id up
// by a read.
orders::CancelTarget Target(std::string_view number, std::string shop_id = "") {
  orders::CancelTarget t;
  if (!number.empty()) t.number = Number(number);
  t.shop_id = std::move(shop_id);
  return t;
}

// The subject is left unset, so whether a mail has content depends on the template id or the text
// alone.
orders::CancelOptions Mail(bool send_mail, bool send_bcc, std::string template_id,
                           std::optional<std::string> text = std::nullopt) {
  orders::CancelOptions o;
  o.send_mail = send_mail;
  o.send_bcc = send_bcc;
  o.mail_template_id = std::move(template_id);
  o.mail_text = std::move(text);
  return o;
}

// A missing member comes back as "<absent>", so that it cannot be mistaken for one sent as an
// empty string. Booleans are spelled out to allow comparing every member as text.
std::string Member(const Value& body, std::string_view name) {
  const Value* v = body.Find(name);
  if (v == nullptr) return "<absent>";
  if (v->is_bool()) return v->bool_value() ? "true" : "false";
  return v->text();
}

// Adds to the shared interim fixture a small shop of two orders, a way to read a status back, and
// a counter for how often the rehearsal question was asked.
class InterimWriteTest : public interimtest::InterimTest {
 protected:
  void OpenShop(InterimOptions extra = {}) {
    Order a = Row("A-100", "confirmed", partnertest::Start() - std::chrono::hours(1));
    Order b = Row("A-101", "inprocess", partnertest::Start() - std::chrono::hours(2));
    // A-101 has no shop id, for the case in which a read cannot supply one.
    b.id.clear();
    OpenDashboard({a, b}, std::move(extra));
  }
  // Reads the status through the Interim, which itself sends requests, so checks on an empty
  // request log have to come before it. A failed read is reported and gives "", which then fails
  // the caller's comparison as well.
  std::string PlatformStatus(std::string_view number) {
    auto o = interim_->Order(c_, owner_, number);
    EXPECT_TRUE(o) << o.error().Message();
    return o ? o->status : "";
  }
  // Answers the rehearsal question with a fixed value and counts the calls. The function holds the
  // fixture's this pointer, so the Interim that keeps it must not call it after the fixture is
  // gone.
  RehearsingFunc Rehearsing(bool answer) {
    return [this, answer](const ctx::Context&, const tenant::ID& t) -> errs::Result<bool> {
      EXPECT_EQ(t, owner_);
      ++rehearsals_;
      return answer;
    };
  }
  std::atomic<int> rehearsals_{0};
};

TEST_F(InterimWriteTest, WritesTheStatusThroughTheDashboard) {
  OpenShop();
  auto outcome = interim_->SetStatus(c_, owner_, "A-100",
                                     StatusWrite{.to = orders::kStatusComplete, .id = "id-A-100"});
  ASSERT_TRUE(outcome) << outcome.error().Message();
  // The comparison covers the members not named here too, so it also proves that the outcome is
  // neither cache-pending nor simulated.
  EXPECT_EQ(*outcome, (StatusOutcome{.updated = true, .via_dashboard = true}));
  const std::vector<Value> sent = Bodies(*platform_, kWrite, "PUT");
  ASSERT_EQ(sent.size(), 1u);
  // Comparing the whole text pins the member names, their order and the empty mail fields, not
  // just the status.
  EXPECT_EQ(
      interimtest::JSONText(sent[0]),
      R"({"status":"complete","order_id":"id-A-100","type":"reservation",)"
      R"("sendMailToCustomer":false,"sendBccToPharmacy":false,"mailSubject":"","mailTxt":""})");
  EXPECT_EQ(PlatformStatus("A-100"), "complete");

  // A cancellation through SetStatus is refused although the order exists: canceled is reachable
  // through CancelOrder only.
  auto canceled =
      interim_->SetStatus(c_, owner_, "A-100", StatusWrite{.to = orders::kStatusCanceled});
  EXPECT_TRUE(HasCode(canceled, "order.status_not_settable"));
  EXPECT_TRUE(errs::Is(canceled.error(), orders::kErrWriteRefused));
  EXPECT_TRUE(HasCode(
      interim_->SetStatus(c_, owner_, "A-100", StatusWrite{.to = orders::kStatusUnrecognised}),
      "order.status_not_settable"));
  // Still the one write from the start of the test, so neither refused status was sent.
  EXPECT_EQ(Bodies(*platform_, kWrite, "PUT").size(), 1u);
}

TEST_F(InterimWriteTest, WithheldWritesSendNothingAndReportSimulated) {
  struct Case {
    std::string name;
    bool dry_run;
    bool rehearsing;
    int asked;  // with a mail template
  };
  // The mail template makes the transport ask twice in test mode, once before rendering and once
  // before the write. In a dry run both places return before asking, hence 0.
  for (const Case& tc : {Case{"dry run", true, false, 0}, Case{"test mode", false, true, 2}}) {
    SCOPED_TRACE(tc.name);
    // The cancellation and the second write further down also raise the counter, so each case
    // starts again from zero.
    rehearsals_ = 0;
    OpenShop({.dry_run = tc.dry_run, .rehearsing = Rehearsing(tc.rehearsing)});
    auto outcome = interim_->SetStatus(c_, owner_, "A-100",
                                       StatusWrite{.to = orders::kStatusPickupReady,
                                                   .id = "id-A-100",
                                                   .send_mail = true,
                                                   .mail_template_id = "abholbereit"});
    ASSERT_TRUE(outcome) << outcome.error().Message();
    EXPECT_EQ(*outcome, (StatusOutcome{.updated = true, .via_dashboard = true, .simulated = true}));
    EXPECT_EQ(rehearsals_, tc.asked);
    // The withheld cancellation reports success just as a real one would.
    EXPECT_TRUE(interim_->CancelOrder(c_, owner_, Target("A-100", "id-A-100"), {}));
    // This holds because the shop id was given in both calls: without it, finding the id would
    // have cost an order read. It also has to stand before PlatformStatus, which sends requests of
    // its own.
    EXPECT_TRUE(platform_->Requests().empty());  // no mail rendered, nothing written
    EXPECT_EQ(PlatformStatus("A-100"), "confirmed");

    auto result = interim_->Writer()->SetStatus(c_, owner_, Number("A-100"),
                                                orders::kStatusDelivered, WithShopID("id-A-100"));
    ASSERT_TRUE(result) << result.error().Message();
    EXPECT_TRUE(result->updated);
    // Withheld, so nothing changed: the answer must never say otherwise.
    EXPECT_FALSE(result->changed);
    EXPECT_TRUE(result->via_dashboard);
    EXPECT_TRUE(result->simulated);
    EXPECT_FALSE(result->cache_pending);
    // The result names the status asked for, while the platform still holds "confirmed".
    EXPECT_EQ(result->status, orders::kStatusDelivered);
  }
  // Without a mail the test mode is asked once, before the write.
  rehearsals_ = 0;
  OpenShop({.rehearsing = Rehearsing(true)});
  // The id "x" belongs to no order here. Nothing notices, because no mail is rendered and the
  // write is withheld.
  ASSERT_TRUE(interim_->SetStatus(c_, owner_, "A-100",
                                  StatusWrite{.to = orders::kStatusInProcess, .id = "x"}));
  EXPECT_EQ(rehearsals_, 1);
}

// Feeds Put one canned answer after another for the same write, to pin which answers count as a
// confirmation.
TEST_F(InterimWriteTest, AcceptanceAnswers) {
  OpenShop();
  struct Case {
    std::string name;
    std::string answer;
    bool accepted;
  };
  // The first two cases have "ok" decide alone, in either direction. The others lack it and depend
  // on the echoed status and id: an empty id passes, while 17 is compared as "17" and differs from
  // id-A-100.
  const std::vector<Case> cases = {
      {"ok true", R"({"ok":true})", true},
      {"ok false though the message matches",
       R"({"ok":false,"message":{"data":{"id":"id-A-100","reservation":"inprocess"}}})", false},
      {"no ok, another status", R"({"message":{"data":{"id":"id-A-100","reservation":"new"}}})",
       false},
      {"no ok, same status, empty id",
       R"({"message":{"data":{"id":"","reservation":"inprocess"}}})", true},
      {"no ok, same status, numeric id of another order",
       R"({"message":{"data":{"id":17,"reservation":"inprocess"}}})", false},
      {"no ok, no message", R"({})", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The case is captured by value, so the stub owns its answer and does not refer to the loop
    // variable.
    AnswerPath(kWrite, [tc](const shoptest::Logged&) { return std::optional(tc.answer); });
    auto outcome = interim_->SetStatus(
        c_, owner_, "A-100", StatusWrite{.to = orders::kStatusInProcess, .id = "id-A-100"});
    if (tc.accepted) {
      EXPECT_TRUE(outcome) << outcome.error().Message();
    } else {
      EXPECT_TRUE(HasCode(outcome, "partner.unexpected_response"));
      // The code is what the outside sees and kErrRefused is what other code tests for, so both
      // are checked.
      EXPECT_TRUE(errs::Is(outcome.error(), kErrRefused));
    }
  }
}

TEST_F(InterimWriteTest, ShopIDIsResolvedByAnOrderRead) {
  OpenShop();
  // No id is given, so the transport has to read the order and put the id it finds into the body.
  ASSERT_TRUE(
      interim_->SetStatus(c_, owner_, "A-100", StatusWrite{.to = orders::kStatusInProcess}));
  const std::vector<Value> sent = Bodies(*platform_, kWrite, "PUT");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Member(sent[0], "order_id"), "id-A-100");

  // An order without a shop id cannot be proven one order by its page, so
  // the read already refuses it and nothing is written.
  auto none = interim_->CancelOrder(c_, owner_, Target("A-101"), {});
  // The code shows where the refusal arises: order.ambiguous belongs to the order read, while an
  // empty id found after a successful read would give order.cancel_not_possible.
  EXPECT_TRUE(HasCode(none, "order.ambiguous")) << none.error().Message();
  EXPECT_EQ(Bodies(*platform_, kWrite, "PUT").size(), 1u);
  // Goes through the Writer and not through the Interim itself, because the Writer is where a
  // missing order is turned into the domain's not-found error.
  auto unknown =
      interim_->Writer()->SetStatus(c_, owner_, Number("A-999"), orders::kStatusDelivered, {});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(errs::Is(unknown.error(), orders::kErrNotFound));

  // The empty number is refused with a domain order error, so the code is looked up through
  // FindError here.
  auto empty = interim_->CancelOrder(c_, owner_, Target(""), {});
  ASSERT_FALSE(empty);
  auto fault = orders::FindError(empty.error());
  ASSERT_NE(fault, nullptr);
  EXPECT_EQ(fault->code, apperr::Code("validation.malformed"));
  // The number is valid and the order exists, so the refusal can come from the tenant alone, which
  // is not the owner of this Interim.
  EXPECT_TRUE(
      HasCode(interim_->CancelOrder(c_, tenant::MustParse("apotheke-nord"), Target("A-100"), {}),
              "tenant.unknown"));
}

TEST_F(InterimWriteTest, CancellationWithACustomerMail) {
  OpenShop();
  // No shop id, both mail flags and a template: this takes the full path of order read, rendering
  // and write. Subject and text are unset, so what is checked below comes from the template.
  ASSERT_TRUE(interim_->CancelOrder(c_, owner_, Target("A-100"), Mail(true, true, "storno")));
  const std::vector<Value> sent = Bodies(*platform_, kWrite, "PUT");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Member(sent[0], "status"), "canceled");
  EXPECT_EQ(Member(sent[0], "sendMailToCustomer"), "true");
  EXPECT_EQ(Member(sent[0], "sendBccToPharmacy"), "true");
  EXPECT_EQ(Member(sent[0], "mailSubject"), "Ihre Bestellung A-100 wurde storniert");
  // The dashboard's own template, its plain text sent as HTML.
  EXPECT_EQ(Member(sent[0], "mailTxt"),
            "<p>Hallo Erika Muster</p>\n<p>Ihre Bestellung A-100 wurde storniert.</p>");
  EXPECT_EQ(PlatformStatus("A-100"), "canceled");
}

TEST_F(InterimWriteTest, MailFlagsAndFailures) {
  OpenShop();
  // A flag without template or override goes out with empty texts.
  ASSERT_TRUE(interim_->SetStatus(
      c_, owner_, "A-100",
      StatusWrite{.to = orders::kStatusInProcess, .id = "id-A-100", .send_bcc = true}));
  std::vector<Value> sent = Bodies(*platform_, kWrite, "PUT");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Member(sent[0], "sendBccToPharmacy"), "true");
  EXPECT_EQ(Member(sent[0], "mailSubject"), "");
  EXPECT_EQ(Member(sent[0], "mailTxt"), "");
  // Drops the successful write, so that the count of zero further down speaks for the two failing
  // calls alone.
  platform_->ClearRequests();

  // An unknown template is an unsent mail; nothing is written.
  auto unknown = interim_->SetStatus(c_, owner_, "A-100",
                                     StatusWrite{.to = orders::kStatusInProcess,
                                                 .id = "id-A-100",
                                                 .send_mail = true,
                                                 .mail_template_id = "gibt-es-nicht"});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(domain::customermail::IsUnsent(unknown.error()));
  // Marking the error as unsent mail keeps the cause reachable, so the original code can still be
  // found under it.
  EXPECT_TRUE(apperr::HasCode(unknown.error(), "partner.unexpected_response"));
  // A shop id that is not the order's own fails the rendering too.
  auto foreign = interim_->SetStatus(c_, owner_, "A-100",
                                     StatusWrite{.to = orders::kStatusInProcess,
                                                 .id = "id-other",
                                                 .send_mail = true,
                                                 .mail_subject = "Betreff",
                                                 .mail_text = "Text"});
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(domain::customermail::IsUnsent(foreign.error()));
  // Both failures came while rendering, which precedes the write, so the order's status was not
  // touched.
  EXPECT_EQ(Bodies(*platform_, kWrite, "PUT").size(), 0u);

  // No mail renderer named: the session could render the mail, but only a
  // named renderer is asked.
  platform_->ClearRequests();
  // Builds a second Interim on the same dashboard session without a renderer, which the fixture's
  // own one has.
  auto plain = NewInterim(
      {.owner = owner_, .session = dashboard_, .now = clock_.Func(), .zone = clock::UTC()});
  ASSERT_TRUE(plain);
  // The id "x" spares the order read, so the missing renderer is found before any request and the
  // log stays empty.
  auto unsupported =
      (*plain)->CancelOrder(c_, owner_, Target("A-100", "x"), Mail(true, false, "", "Text"));
  ASSERT_FALSE(unsupported);
  EXPECT_TRUE(domain::customermail::IsUnsent(unsupported.error()));
  EXPECT_TRUE(apperr::HasCode(unsupported.error(), "order.mail_unsupported"));
  EXPECT_TRUE(platform_->Requests().empty());
}

// Walks through the billing states that DocumentID tells apart, checking invoice and confirmation
// for each one through the adapter, down to the document delivered.
TEST_F(InterimWriteTest, InvoiceAndConfirmationFollowTheBillingState) {
  struct Case {
    std::string name;
    OrderBilling billing;
    std::string invoice;       // the document id, "" for none
    std::string confirmation;  // the same
  };
  // The order document is "doc" throughout, so "doc" under invoice means that the order document
  // stands in for it, while "inv" is an invoice of its own. In the case "nothing" a lone
  // cancellation id has no effect, as there is no invoice number.
  const std::vector<Case> cases = {
      {"invoice id", {.invoice_id = "inv", .invoice_number = "R-1"}, "inv", "doc"},
      {"nothing", {.cancellation_id = "st"}, "", "doc"},
      {"invoice number only", {.invoice_number = "R-1"}, "doc", ""},
      {"cancellation number only", {.invoice_number = "R-1", .cancellation_number = "S-1"}, "", ""},
      {"cancellation id only", {.invoice_number = "R-1", .cancellation_id = "st"}, "", "doc"},
      {"both cancellation references",
       {.invoice_number = "R-1", .cancellation_id = "st", .cancellation_number = "S-1"},
       "doc",
       ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Order o = Row("A-100", "confirmed", partnertest::Start());
    o.doc_id = "doc";
    o.billing = tc.billing;
    // A new dashboard for each case, so no order read in an earlier case can supply its billing
    // state.
    OpenDashboard({o});
    const auto docs = interim_->Documents();
    // Checks one answer against one expected id, an empty one meaning the not-found error. It
    // returns nothing, which the ASSERT macros require of the function they stand in.
    const auto check = [&](errs::Result<std::string> got, const std::string& want,
                           std::string_view kind) {
      if (want.empty()) {
        ASSERT_TRUE(HasCode(got, "document.not_found"));
        EXPECT_TRUE(errs::Is(got.error(), kErrNoSuchDocument));
        EXPECT_NE(got.error().Message().find("A-100 carries no " + std::string(kind)),
                  std::string::npos)
            << got.error().Message();
        return;
      }
      ASSERT_TRUE(got) << got.error().Message();
      // The line break belongs to the match: without it "document doc" would also be found in a
      // longer id that begins the same way.
      EXPECT_NE(got->find("document " + want + "\n"), std::string::npos) << *got;
    };
    check(docs->Invoice(c_, owner_, "A-100"), tc.invoice, "invoice");
    check(docs->OrderConfirmation(c_, owner_, "A-100"), tc.confirmation, "order confirmation");
  }
  // Without a document id the order's own id stands in.
  Order o = Row("A-100", "confirmed", partnertest::Start());
  OpenDashboard({o});
  auto pdf = interim_->Documents()->OrderConfirmation(c_, owner_, "A-100");
  ASSERT_TRUE(pdf) << pdf.error().Message();
  EXPECT_NE(pdf->find("document id-A-100\n"), std::string::npos);
  bool routed = false;
  for (const shoptest::Logged& r : platform_->Requests()) {
    if (r.path == kOrderDocPath) {
      EXPECT_EQ(r.query, "docId=id-A-100&orderNr=A-100");
      routed = true;
    }
  }
  // Without this the loop would pass just as well if no request had gone to the order document
  // path.
  EXPECT_TRUE(routed);
}

TEST_F(InterimWriteTest, Prescriptions) {
  // A slash, a space and an umlaut in the number, and a space in the document id, show that values
  // survive encoding on the way out and still find the right document.
  Order o = Row("A/100 ü", "confirmed", partnertest::Start());
  o.prescription_doc_id = "rx 1";
  OpenDashboard({o, Row("A-101", "new", partnertest::Start())});
  const auto docs = interim_->Documents();
  auto pdf = docs->Prescription(c_, owner_, "A/100 ü");
  ASSERT_TRUE(pdf) << pdf.error().Message();
  EXPECT_NE(pdf->find("document rx 1\n"), std::string::npos);
  auto missing = docs->Prescription(c_, owner_, "A-101");
  ASSERT_TRUE(HasCode(missing, "document.not_found"));
  EXPECT_NE(missing.error().Message().find("A-101 carries no prescription document"),
            std::string::npos);

  // Clears the order reads made so far, so that the first logged request is the one made by the
  // direct call.
  platform_->ClearRequests();
  auto direct = docs->PrescriptionDocument(c_, owner_, "rx 1");
  ASSERT_TRUE(direct) << direct.error().Message();
  std::vector<shoptest::Logged> seen = platform_->Requests();
  ASSERT_FALSE(seen.empty());
  // The document path comes first in the log, so no order read went before it: the key alone is
  // enough.
  EXPECT_EQ(seen[0].path, kPrescriptionDocPath);
  EXPECT_EQ(seen[0].query, "docId=rx+1&filename=rezept");

  platform_->ClearRequests();
  auto empty = docs->PrescriptionDocument(c_, owner_, "");
  ASSERT_TRUE(HasCode(empty, "document.not_found"));
  EXPECT_NE(empty.error().Message().find("no document id"), std::string::npos);
  // The empty key is refused before anything is sent.
  EXPECT_TRUE(platform_->Requests().empty());
}

TEST_F(InterimWriteTest, ShipmentData) {
  Order blank = Row("A-100", "pickupready", partnertest::Start());
  Order express = Row("A-101", "pickupready", partnertest::Start());
  // A shipment type of blanks must not hide the carrier beside it, and "standard" must not win
  // over "DHL Express".
  express.carrier.shipment_type = "  ";
  express.carrier.carrier = "DHL Express";
  express.carrier.shipping_kind = "standard";
  express.delivery = {.name = "Erika Muster",
                      .street = "Hauptstr. 1",
                      .postal_code = "50667",
                      .city = "Köln",
                      .country = "DE"};
  OpenDashboard({blank, express});
  const auto ships = interim_->Shipments();
  auto a = ships->Shipment(c_, owner_, "A-100");
  ASSERT_TRUE(a) << a.error().Message();
  // An order that names no carrier gets the same one as an empty text.
  EXPECT_EQ(a->carrier, domain::shipping::CarrierOf(""));
  // The weight is the same 995 grams for both orders, so it does not depend on what was ordered.
  EXPECT_EQ(a->weight_grams, 995);
  EXPECT_TRUE(a->authoritative);
  auto b = ships->Shipment(c_, owner_, "A-101");
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(b->carrier, domain::shipping::Carrier::kDHLExpress);
  EXPECT_EQ(b->address.street, "Hauptstr. 1");
  EXPECT_EQ(b->weight_grams, 995);
  // The shipment source passes the shop's own error on, unlike the Writer, which translates a
  // missing order for the domain.
  EXPECT_TRUE(errs::Is(ships->Shipment(c_, owner_, "A-999").error(), kErrOrderNotKnown));
}

TEST_F(InterimWriteTest, PartnerConfirmsADashboardWriteByItsReRead) {
  OpenShop();
  // Puts the order into the partner's caches in the platform's present state, so the mutation
  // below starts from a held order that is "confirmed".
  const std::vector<Order> held = {platform_->simulator().Order(c_, owner_, "A-100").value()};
  StoreCaches(ListingsOf(held),
              OrderDetailSnapshot{.orders = held,
                                  .reservation_numbers = std::vector<std::string>{"A-100"},
                                  .fetched_at = clock_.Now(),
                                  .reservations_complete = true});
  const auto writer = interim_->Writer();
  // The dashboard writer is handed in as the write step. The surrounding mutation checks the order
  // afterwards, and that is what the pending flags below depend on.
  auto r = partner_.orders->MutateOrderStatus(
      c_, owner_, Number("A-100"), orders::kStatusConfirmed, orders::kStatusPickupReady,
      [&](const ctx::Context& wc) {
        return writer->SetStatus(wc, owner_, Number("A-100"), orders::kStatusPickupReady,
                                 WithShopID("id-A-100"));
      });
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->updated);
  EXPECT_TRUE(r->via_dashboard);
  EXPECT_FALSE(r->cache_pending);  // the partner's re-read showed the status
  EXPECT_EQ(Bodies(*platform_, kWrite, "PUT").size(), 1u);
  // The held list has to show the order under its new status, and no longer as pending.
  const std::vector<Order> ready = HeldList(orders::kStatusPickupReady);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_FALSE(ready[0].status_pending);
}

TEST_F(InterimWriteTest, FallbackWriterTakesTheDashboardWhenThePartnerDoesNotKnowTheOrder) {
  OpenShop();
  // The partner API answers that it changed nothing; the dashboard knows
  // the order.
  platform_->SetHook([](const shoptest::Logged& r) -> std::optional<shoptest::Override> {
    // Only the partner's PATCH is replaced. For other requests the hook returns nothing, so the
    // dashboard's PUT reaches the simulator and really changes the order.
    if (r.method != "PATCH") return std::nullopt;
    return shoptest::Override{
        .body =
            R"({"data":{"orderNumber":"A-100","reservationStatus":"delivered","updated":false}})",
        .unhandled = true};
  });
  // The partner API is the active source and the dashboard merely available, so a dashboard write
  // can come about through the fallback alone.
  orders::FallbackWriter writer(
      partner_.orders, interim_->Writer(),
      {.active_source_is_interim = false, .has_interim_credentials = true});
  auto r = writer.SetStatus(c_, owner_, Number("A-100"), orders::kStatusDelivered,
                            WithShopID("id-A-100"));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->via_dashboard);
  // The single PUT proves that the dashboard was asked after the partner's unchanged answer, and
  // that it was asked once.
  EXPECT_EQ(Bodies(*platform_, kWrite, "PUT").size(), 1u);
  platform_->SetHook(nullptr);
  EXPECT_EQ(PlatformStatus("A-100"), "delivered");
}

}  // namespace kalvento::integrations::shop::interimwritetest
