/*
 * Drives the shipping routes through the whole HTTP stack, with real repositories, coordinator and
 * recoverer, and replaces only the outer ends: a simulated carrier that counts purchases, a shop
 * that gives a fixed shipment, and a local TLS site that serves label documents. The fixture wires
 * these into the server options before each test. Tests then steer them through its members, such
 * as the fault per order, the shipment or the analytics flag, and check status, body and the
 * counters. Changing the dependencies themselves takes a Rebuild.
 */
#include "internal/httpapi/shipping/shipping_routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/domain/orders/source.h"
#include "internal/httpapi/answer_test_support.h"
#include "internal/httpapi/rooms_test_support.h"
#include "internal/integrations/carrier/fetcher.h"
#include "internal/integrations/carrier/simulator.h"
#include "internal/integrations/shop/order.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/repository/printing/repository.h"
#include "internal/repository/shipping/stores.h"
#include "internal/services/bootstrap/bootstrap_test_support.h"
#include "internal/services/bootstrap/server_tls.h"
#include "internal/store/blob/latch.h"

namespace kalvento::httpapi::shipping {
namespace shipping_routes_test {

namespace sh = domain::shipping;
namespace carrier = integrations::carrier;

// Differs from what the simulator makes, so a test can tell that a document really came from the
// carrier's site.
constexpr std::string_view kCarrierPDF = "%PDF-1.4 label served by the carrier";

// The carrier as the coordinator sees it, counting purchases; a purchase
// first runs the hook.
class CountingCarrier final : public sh::CarrierClient {
 public:
  explicit CountingCarrier(std::shared_ptr<sh::CarrierClient> inner) : inner_(std::move(inner)) {}
  errs::Result<sh::Label> CreateLabel(const ctx::Context& c, const tenant::ID& tenant,
                                      const sh::CarrierRequest& request) override {
    // Counted before the hook and the inner call, so a purchase that fails or is still waiting
    // counts too.
    ++calls;
    if (before) before();
    return inner_->CreateLabel(c, tenant, request);
  }
  // Atomic because purchases can run on several server threads while the test reads the number.
  std::atomic<int> calls = 0;
  // Set before the requests start, as it is read from the server's threads without a lock.
  std::function<void()> before;

 private:
  std::shared_ptr<sh::CarrierClient> inner_;
};

// The shop's shipment data of every order, counting the questions.
class FixedShipments final : public sh::ShipmentSource {
 public:
  errs::Result<sh::Shipment> Shipment(const ctx::Context&, const tenant::ID&,
                                      std::string_view) override {
    // Counted before the failure is looked at, so zero means that the shop was not asked at all.
    ++asked;
    if (failure) return errs::Fail(failure);
    return shipment;
  }
  sh::Shipment shipment = Parcel();
  // Answered in place of the shipment when set.
  errs::Error failure;

  // A shipment that passes every check of a purchase: full address, 1500 grams, a known carrier
  // and an authoritative address. Refusal cases spoil one aspect of it at a time.
  static sh::Shipment Parcel() {
    sh::Shipment s;
    s.carrier = sh::Carrier::kDHL;
    s.address.source = sh::AddressSource::kDelivery;
    s.address.name = "Erika Muster";
    s.address.street = "Lindenallee 4";
    s.address.postal_code = "50667";
    s.address.city = "Köln";
    s.address.country = "DE";
    s.weight_grams = 1500;
    // Without this a purchase would end in resource.precondition_failed.
    s.authoritative = true;
    return s;
  }
  std::atomic<int> asked = 0;
};

// Holds the carrier, shop and stores behind the routes and keeps a pointer to each, so tests can
// prepare data and count calls beside the HTTP interface.
class ApiShippingTest : public ApiRoomsTest {
 protected:
  void SetUp() override {
    ApiRoomsTest::SetUp();
    // A skip or a fatal failure in the base only leaves the base's SetUp, so it has to be checked
    // here before its members are used.
    if (IsSkipped() || HasFatalFailure()) return;
    listener_ = bootstrap::fixtures::Listener("https://127.0.0.1:17483", clock::Now());
    auto tls = listener_.TLSConfig(clock::Now());
    ASSERT_TRUE(tls.has_value()) << tls.error().Message();
    httpx::ServerOptions options;
    options.tls = std::move(*tls);
    options.handler = [](httpx::ResponseWriter& w, httpx::Request& r) {
      // One path has a document. Others, such as /gone.pdf, get a 404 and stand for a label the
      // carrier no longer serves.
      if (r.target == "/label.pdf") {
        errs::Discard(w.Write(kCarrierPDF));
        return;
      }
      w.WriteHeader(404);
    };
    carrier_site_ = std::make_unique<httpx::servertest::TestServer>(std::move(options));
    // The fetcher has to trust the authority that signed the local site's certificate, or its TLS
    // connection would fail.
    auto roots = httpx::CertPool::FromPEM(listener_.ca_certificate_pem);
    ASSERT_TRUE(roots);
    // The address filter accepts everything, because the carrier's site runs on the local machine
    // here.
    auto fetcher = std::make_shared<carrier::LabelFetcher>(transport::Transport::New(
        nullptr, [](const netaddr::Addr&) { return true; }, *roots));

    // The callback looks into `faults_` at each purchase, so a test can set a fault for an order
    // after the fixture is built. Orders without an entry succeed.
    auto simulator = carrier::NewSimulator(f_.clock.Func(), nullptr, [this](std::string_view o) {
      const auto it = faults_.find(std::string(o));
      return it == faults_.end() ? carrier::Fault::kNone : it->second;
    });
    ASSERT_TRUE(simulator) << simulator.error().Message();
    carrier_ = std::make_shared<CountingCarrier>(std::move(*simulator));
    labels_ = repository::shipping::NewLabels(*st_);
    recovery_ = repository::shipping::NewRecovery(*st_);
    // Shares the label and recovery stores with the recoverer below, so what a purchase leaves
    // behind is what the recovery finds.
    auto coordinator = sh::NewCoordinator(carrier_, labels_, recovery_, f_.clock.Func());
    ASSERT_TRUE(coordinator) << coordinator.error().Message();
    coordinator_ = std::move(*coordinator);
    latch_ = stack_.latch;
    ASSERT_NE(latch_, nullptr);
    print_log_ = std::make_shared<repository::printing::Repository>(*st_);
    // Set before the server is first used. The recoverer takes the coordinator as a bare pointer,
    // which `coordinator_` keeps valid for the fixture's lifetime. Two callbacks capture fixture
    // data: the latch by shared pointer and the analytics flag through `this`, so flipping
    // `analytics_` needs no Rebuild.
    f_.options.shipping = ShippingDeps{
        .labels = coordinator_,
        .documents =
            std::make_shared<const sh::Recoverer>(fetcher, labels_, recovery_, coordinator_.get()),
        .records = labels_,
        .printed = print_log_,
        .operators =
            std::make_shared<const sh::OperatorLog>(repository::shipping::NewOperators(*st_)),
        .shipments = shipments_.get(),
        .test_mode = [](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> {
          return false;
        },
        .assert_writable = [latch =
                                latch_](const tenant::ID& t) { return latch->AssertWritable(t); },
        .analytics = [this](const ctx::Context& c, const tenant::ID& t) -> errs::Result<bool> {
          // The flag can only open the list; while it is false the stored setting decides.
          if (analytics_) return true;
          return settings_repo_->StaffOperatorAnalytics(c, t);
        },
        .marker_retention = {},
        .now = f_.clock.Func(),
    };
  }

  void TearDown() override {
    // The site is stopped before the base fixture is taken down.
    carrier_site_.reset();
    ApiRoomsTest::TearDown();
  }

  fixtures::Served Buy(std::string_view body) {
    return Call("POST", "/api/v1/shipping/labels", std::string(body));
  }

  // A label stored as an earlier purchase left it: a document address, or
  // only the tracking number of a marker.
  void Stored(std::string order, std::string tracking, sh::Carrier carrier, sh::ServiceLevel level,
              std::string url) {
    // Carries neither PDF bytes nor a filename. With an address it counts as having a document;
    // without one it is a marker.
    sh::Label label;
    label.order = std::move(order);
    label.tracking = std::move(tracking);
    label.carrier = carrier;
    label.level = level;
    label.url = std::move(url);
    // A failed assertion leaves only this helper, so the calling test would go on.
    ASSERT_TRUE(labels_->Store(ctx_, Nord(), label));
  }

  bootstrap::ServerListener listener_;
  std::unique_ptr<httpx::servertest::TestServer> carrier_site_;
  std::map<std::string, carrier::Fault> faults_;
  std::shared_ptr<CountingCarrier> carrier_;
  std::shared_ptr<FixedShipments> shipments_ = std::make_shared<FixedShipments>();
  std::shared_ptr<repository::shipping::Labels> labels_;
  std::shared_ptr<repository::shipping::Recovery> recovery_;
  std::shared_ptr<sh::Coordinator> coordinator_;
  std::shared_ptr<repository::printing::Repository> print_log_;
  std::shared_ptr<store::blob::Latch> latch_;
  bool analytics_ = false;
};

TEST_F(ApiShippingTest, APurchaseIsBoughtOnceThenReusedAndServed) {
  // The number is sent with blanks around it and no level is named. The answer must show B-1 and
  // the level actually bought, standard.
  const fixtures::Served first = Buy(R"({"orderNumber":" B-1 ","stationId":"kasse-1"})");
  ASSERT_EQ(first.status, 200) << first.body;
  const fixtures::Answer bought = fixtures::Answer::Of(first.body);
  EXPECT_EQ(bought["orderNumber"].String(), "B-1");
  EXPECT_EQ(bought["carrier"].String(), "dhl");
  EXPECT_EQ(bought["serviceLevel"].String(), "standard");
  EXPECT_TRUE(bought["created"].Bool());
  EXPECT_FALSE(bought["reused"].Bool());
  EXPECT_TRUE(bought["simulated"].Bool());
  EXPECT_TRUE(bought["hasLabel"].Bool());
  EXPECT_EQ(bought["filename"].String(), "B-1-dhl.pdf");
  EXPECT_TRUE(bought["createdAt"].Exists());
  // The base64 form of the first bytes of a PDF, which shows that the document itself is in the
  // answer.
  EXPECT_TRUE(bought["labelBase64"].String().starts_with("JVBERi0"));  // "%PDF-"
  EXPECT_FALSE(bought["recoverable"].Exists());
  EXPECT_FALSE(bought["problem"].Exists());

  // Names the level the first purchase ended up with. The stored label is returned, so the
  // tracking number stays the same and the carrier is not called again.
  const fixtures::Answer again =
      fixtures::Answer::Of(Buy(R"({"orderNumber":"B-1","serviceLevel":"standard"})").body);
  EXPECT_TRUE(again["reused"].Bool());
  EXPECT_FALSE(again["created"].Bool());
  EXPECT_EQ(again["tracking"].String(), bought["tracking"].String());
  EXPECT_EQ(carrier_->calls, 1);

  const fixtures::Served receipt = Call("GET", "/api/v1/shipping/labels/B-1?metadata=1");
  // Compared as a whole body, which also fixes the member order and the closing newline.
  EXPECT_EQ(receipt.body, R"({"orderNumber":"B-1","tracking":")" + bought["tracking"].String() +
                              R"(","carrier":"dhl","serviceLevel":"standard","hasLabel":true,)"
                              R"("simulated":true})"
                              "\n");
  // Any metadata value but "1" has to give the PDF, as does no query at all.
  for (const std::string query : {"", "?metadata=true"}) {
    SCOPED_TRACE(query);
    const fixtures::Served pdf = Call("GET", "/api/v1/shipping/labels/B-1" + query);
    EXPECT_EQ(pdf.status, 200);
    EXPECT_EQ(pdf.header.Get("Content-Type"), "application/pdf");
    EXPECT_EQ(pdf.header.Get("Content-Disposition"), "inline; filename=\"B-1-dhl.pdf\"");
    EXPECT_TRUE(pdf.body.starts_with("%PDF-"));
  }
}

TEST_F(ApiShippingTest, TwoConcurrentPurchasesOfAnOrderBuyOnce) {
  // The first purchase reaches the carrier only once the second one has
  // asked for the shipment, so both are underway together.
  carrier_->before = [this] {
    // Waits at most 1000 times 5 ms, about 5 seconds, for the second request. After that the
    // purchase goes on, so a broken overlap shows up as a failed check and not as a hanging test.
    for (int i = 0; i < 1000 && shipments_->asked < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  // Two servers around the same handler, and so around the same coordinator.
  fixtures::TLSServed a(Api().handler());
  fixtures::TLSServed b(Api().handler());
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Cookie", "kalvento_session=" + cookie_}, {"Content-Type", "application/json"}};
  auto buy = [&](const fixtures::TLSServed& server) {
    return server.Do("POST", "/api/v1/shipping/labels", headers, R"({"orderNumber":"B-2"})");
  };
  // The async policy forces a thread for each request; a deferred call would only start at get()
  // and the two would never overlap.
  auto first = std::async(std::launch::async, buy, std::cref(a));
  auto second = std::async(std::launch::async, buy, std::cref(b));
  const fixtures::Answer x = fixtures::Answer::Of(first.get().body);
  const fixtures::Answer y = fixtures::Answer::Of(second.get().body);
  EXPECT_EQ(carrier_->calls, 1);
  // Exactly one of the two answers may say created, and likewise reused below; which one it is
  // does not matter.
  EXPECT_NE(x["created"].Bool(), y["created"].Bool());
  EXPECT_NE(x["reused"].Bool(), y["reused"].Bool());
  EXPECT_EQ(x["tracking"].String(), y["tracking"].String());
  // Without this check two empty tracking numbers would pass as equal.
  EXPECT_FALSE(x["tracking"].String().empty());
}

TEST_F(ApiShippingTest, APurchaseThatMaySpendMoneyIsNeverAPlainFault) {
  // The carrier's answer gets lost, so it is open whether a shipment was bought. That has to come
  // back as 200 with the fault inside.
  faults_["B-3"] = carrier::Fault::kAnswerLost;
  const fixtures::Served lost = Buy(R"({"orderNumber":"B-3"})");
  ASSERT_EQ(lost.status, 200) << lost.body;
  const fixtures::Answer v = fixtures::Answer::Of(lost.body);
  EXPECT_TRUE(v["recoverable"].Bool());
  EXPECT_EQ(v["problem"]["code"].String(), "shipping.shipment_unconfirmed");
  EXPECT_TRUE(v["problem"]["number"].String().starts_with("KV-"));
  // The problem is embedded in a regular answer and carries no request id.
  EXPECT_FALSE(v["problem"]["requestId"].Exists());

  // A clear refusal cost nothing, so it is answered as an ordinary error.
  faults_["B-4"] = carrier::Fault::kRefused;
  const fixtures::Served refused = Buy(R"({"orderNumber":"B-4"})");
  EXPECT_EQ(refused.status, 502) << refused.body;
  EXPECT_EQ(fixtures::CodeIn(refused.body), "shipping.label_not_acquired");

  // The purchase succeeds, but the document has yet to be fetched: hasLabel is true while
  // labelBase64 is present and empty.
  faults_["B-5"] = carrier::Fault::kDocumentElsewhere;
  const fixtures::Answer elsewhere =
      fixtures::Answer::Of(Buy(R"({"orderNumber":"B-5","serviceLevel":"express"})").body);
  EXPECT_TRUE(elsewhere["hasLabel"].Bool());
  EXPECT_EQ(elsewhere["labelBase64"].String(), "");
  EXPECT_TRUE(elsewhere["labelBase64"].Exists());
  EXPECT_EQ(elsewhere["serviceLevel"].String(), "express");
}

TEST_F(ApiShippingTest, PurchaseRefusals) {
  struct Case {
    std::string name;
    std::string body;
    // Changes the shipment for this case; null keeps it as it is.
    std::function<void(sh::Shipment&)> shipment;
    int status;
    std::string code;
    // The expected params object as JSON text; empty means that it is not compared.
    std::string params;
  };
  const std::vector<Case> cases = {
      {"no body", "", nullptr, 400, "request.invalid_parameter", R"({"parameter":"orderNumber"})"},
      {"blank order", R"({"orderNumber":"  "})", nullptr, 400, "request.invalid_parameter",
       R"({"parameter":"orderNumber"})"},
      {"level with a blank", R"({"orderNumber":"B-1","serviceLevel":" express"})", nullptr, 400,
       "request.invalid_parameter", R"({"parameter":"serviceLevel"})"},
      {"level in capitals", R"({"orderNumber":"B-1","serviceLevel":"Express"})", nullptr, 400,
       "request.invalid_parameter", R"({"parameter":"serviceLevel"})"},
      {"unknown member", R"({"orderNumber":"B-1","weight":3})", nullptr, 400,
       "request.invalid_parameter", ""},
      {"cached address", R"({"orderNumber":"B-1"})",
       [](sh::Shipment& s) { s.authoritative = false; }, 412, "resource.precondition_failed", ""},
      {"too heavy", R"({"orderNumber":"B-1"})", [](sh::Shipment& s) { s.weight_grams = 70001; },
       422, "validation.out_of_range", ""},
      {"other carrier", R"({"orderNumber":"B-1"})",
       [](sh::Shipment& s) { s.carrier = sh::Carrier::kOther; }, 422, "shipping.carrier_unknown",
       R"({"carrier":"sonstige"})"},
      {"incomplete address", R"({"orderNumber":"B-1"})",
       [](sh::Shipment& s) {
         // One field is emptied and the other is only blank. Both must be reported as missing, in
         // this order.
         s.address.street.clear();
         s.address.city = " ";
       },
       422, "shipping.recipient_incomplete", R"({"missing":"street, city"})"},
  };
  // A copy to start each case from, so that changes made by one case do not leak into the next.
  const sh::Shipment good = shipments_->shipment;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shipments_->shipment = good;
    if (c.shipment) c.shipment(shipments_->shipment);
    const fixtures::Served s = Buy(c.body);
    EXPECT_EQ(s.status, c.status) << s.body;
    EXPECT_EQ(fixtures::CodeIn(s.body), c.code);
    if (!c.params.empty()) {
      EXPECT_NE(s.body.find(R"("params":)" + c.params), std::string::npos) << s.body;
    }
  }
  // Checked over all cases together: no refusal may come after the carrier was called.
  EXPECT_EQ(carrier_->calls, 0);
}

TEST_F(ApiShippingTest, AnOrderTheShopDoesNotKnowIsNotFound) {
  struct Case {
    std::string name;
    errs::Error failure;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"the shop's unknown order",
       errs::Errorf("%w: %q", ::kalvento::integrations::shop::kErrOrderNotKnown, "B-404"), 404,
       "order.not_found"},
      {"the domain's unknown order", errs::Errorf("lookup: %w", domain::orders::kErrNotFound), 404,
       "order.not_found"},
      {"a shop that does not answer", apperr::New("partner.unreachable"), 502,
       "partner.unreachable"},
  };
  // The first two failures come from different layers and must look the same to the client, while
  // an unreachable shop keeps its own code and status.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shipments_->failure = c.failure;
    const fixtures::Served s = Buy(R"({"orderNumber":"B-404"})");
    EXPECT_EQ(s.status, c.status) << s.body;
    EXPECT_EQ(fixtures::CodeIn(s.body), c.code);
  }
  EXPECT_EQ(carrier_->calls, 0);
}

TEST_F(ApiShippingTest, ATrippedLatchRefusesPurchasesBeforeTheBody) {
  latch_->Trip(ctx_, Nord(), errs::New("blob: the document store is read-only"));
  // The body is broken on purpose: had it been read before the latch was asked, the answer would
  // be a 400 and not a 503.
  const fixtures::Served s = Buy("{not json");
  EXPECT_EQ(s.status, 503) << s.body;
  EXPECT_EQ(fixtures::CodeIn(s.body), "internal.unavailable");
  // The refusal comes before the shop is asked as well.
  EXPECT_EQ(shipments_->asked, 0);
  // The other routes do not ask the latch.
  EXPECT_EQ(Call("POST", "/api/v1/shipping/recovery", "").status, 200);
  // Forbidden is the operator log's own refusal, as analytics are off, so the request got past the
  // point where a latch would have answered.
  EXPECT_EQ(fixtures::CodeIn(Call("GET", "/api/v1/shipping/operators").body), "authz.forbidden");
  EXPECT_EQ(Call("GET", "/api/v1/shipping/labels/B-1?metadata=1").status, 200);
}

TEST_F(ApiShippingTest, LabelDocumentsAndReceipts) {
  // Three stored labels: one with a document that can be fetched, one whose document is gone, and
  // a marker that has only its tracking number.
  Stored("U-1", "T-1", sh::Carrier::kDHL, sh::ServiceLevel::kExpress,
         carrier_site_->url("https", "/label.pdf"));
  Stored("U-2", "T-2", sh::Carrier::kDHL, sh::ServiceLevel::kFromOrder,
         carrier_site_->url("https", "/gone.pdf"));
  Stored("M-1", "T-3", sh::Carrier::kDHLExpress, sh::ServiceLevel::kFromOrder, "");

  const fixtures::Served fetched = Call("GET", "/api/v1/shipping/labels/U-1");
  ASSERT_EQ(fetched.status, 200) << fetched.body;
  // The bytes are the carrier site's own, so the document was fetched and not made up locally.
  EXPECT_EQ(fetched.body, kCarrierPDF);
  EXPECT_EQ(fetched.header.Get("Content-Disposition"), "inline; filename=\"U-1-dhl.pdf\"");
  EXPECT_EQ(Call("GET", "/api/v1/shipping/labels/U-1?metadata=1").body,
            R"({"orderNumber":"U-1","tracking":"T-1","carrier":"dhl","serviceLevel":"express",)"
            R"("hasLabel":true,"simulated":false})"
            "\n");

  // The label is known but its document cannot be fetched. That is a failed recovery with 502, not
  // the 404 of a missing document.
  const fixtures::Served gone = Call("GET", "/api/v1/shipping/labels/U-2");
  EXPECT_EQ(gone.status, 502) << gone.body;
  EXPECT_EQ(fixtures::CodeIn(gone.body), "shipping.label_recovery_failed");

  // A marker keeps its receipt but has no document.
  EXPECT_EQ(Call("GET", "/api/v1/shipping/labels/M-1?metadata=1").body,
            R"({"orderNumber":"M-1","tracking":"T-3","carrier":"dhl_express",)"
            R"("serviceLevel":"from_order","hasLabel":false,"simulated":false})"
            "\n");
  // A marker and an unknown order cannot be told apart when the PDF is asked for.
  for (const std::string target : {"/api/v1/shipping/labels/M-1", "/api/v1/shipping/labels/none"}) {
    SCOPED_TRACE(target);
    const fixtures::Served s = Call("GET", target);
    EXPECT_EQ(s.status, 404) << s.body;
    EXPECT_EQ(fixtures::CodeIn(s.body), "document.not_found");
  }
  // An order without a label yet has a receipt that says so.
  EXPECT_EQ(Call("GET", "/api/v1/shipping/labels/none?metadata=1").body,
            R"({"orderNumber":"none","tracking":"","carrier":"","serviceLevel":"",)"
            R"("hasLabel":false,"simulated":false})"
            "\n");

  // The receipt needs only the records.
  f_.options.shipping = ShippingDeps{};
  f_.options.shipping.records = labels_;
  // The server copied its dependencies when it was built, so the reduced set takes effect only
  // now.
  Rebuild();
  EXPECT_EQ(Call("GET", "/api/v1/shipping/labels/U-1?metadata=1").status, 200);
  EXPECT_EQ(fixtures::CodeIn(Call("GET", "/api/v1/shipping/labels/U-1").body),
            "internal.unavailable");
}

TEST_F(ApiShippingTest, AShipmentShowsItsLabelAndThePapersPrintedSinceItWasBought) {
  // Records one print attempt and moves the clock on by a second, so each attempt has its own time
  // and later ones fall clearly after the purchase.
  const auto printed = [this](std::string order, std::string type, bool ok, bool simulated) {
    repository::printing::Attempt attempt{
        .order_number = std::move(order), .doc_type = std::move(type), .copies = 1, .ok = ok};
    attempt.simulated = simulated;
    ASSERT_TRUE(print_log_->Record(ctx_, Nord(), attempt, f_.clock.Func()()));
    f_.clock.Advance(std::chrono::seconds(1));
  };
  EXPECT_EQ(Call("GET", "/api/v1/shipping/shipments/S-1").body,
            R"({"orderNumber":"S-1","labelStored":false,"tracking":"","printed":[]})"
            "\n");
  // An invoice printed in the office before the parcel was begun is no
  // paper of the shipment.
  printed("S-1", "invoice", true, false);
  // The purchase time splits the log: the invoice recorded before it must not show up in the
  // progress.
  const fixtures::Answer bought = fixtures::Answer::Of(Buy(R"({"orderNumber":"S-1"})").body);
  ASSERT_FALSE(bought["tracking"].String().empty());
  // Of these six attempts three count. The first failed, the second was simulated and the third
  // belongs to another order; what remains is invoice, label, invoice.
  printed("S-1", "order-confirmation", false, false);
  printed("S-1", "prescription", true, true);
  printed("S-2", "invoice", true, false);
  printed("S-1", "invoice", true, false);
  printed("S-1", "shipping-label", true, false);
  printed("S-1", "invoice", true, false);

  // The path holds the number with encoded blanks around it, which are trimmed just as in a body.
  const fixtures::Served progress = Call("GET", "/api/v1/shipping/shipments/%20S-1%20");
  ASSERT_EQ(progress.status, 200) << progress.body;
  const fixtures::Answer v = fixtures::Answer::Of(progress.body);
  EXPECT_EQ(v["orderNumber"].String(), "S-1");
  EXPECT_TRUE(v["labelStored"].Bool());
  EXPECT_EQ(v["tracking"].String(), bought["tracking"].String());
  EXPECT_EQ(v["boughtAt"].String(), bought["createdAt"].String());
  // A failed print and a simulator's job reached no paper; the papers are
  // named in the order a shipment prints them.
  ASSERT_EQ(v["printed"].Size(), 2u) << progress.body;
  // The label comes first although an invoice was printed before it, and the invoice is listed
  // once although it was printed twice.
  EXPECT_EQ(v["printed"][0].String(), "shipping-label");
  EXPECT_EQ(v["printed"][1].String(), "invoice");

  EXPECT_EQ(Call("GET", "/api/v1/shipping/shipments/%20").status, 400);
}

TEST_F(ApiShippingTest, OperatorsAreRecordedButListedOnlyWhenTheSettingsAllow) {
  EXPECT_EQ(Call("POST", "/api/v1/shipping/operators", R"({"operator":"Anna"})").body,
            R"({"recorded":true})"
            "\n");
  // A blank name is skipped without an error, and must not appear in the list below.
  EXPECT_EQ(Call("POST", "/api/v1/shipping/operators", R"({"operator":"  ","stationId":"k"})").body,
            R"({"recorded":false})"
            "\n");
  const fixtures::Served refused = Call("GET", "/api/v1/shipping/operators");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(fixtures::CodeIn(refused.body), "authz.forbidden");
  // Read through the fixture at each request, so the same server now allows the list.
  analytics_ = true;
  EXPECT_EQ(Call("GET", "/api/v1/shipping/operators").body, R"({"operators":[{"name":"Anna"}]})"
                                                            "\n");
}

TEST_F(ApiShippingTest, RecoveryAndClaimDiscard) {
  // Sent without a body, which is accepted. With nothing unresolved, orders is null.
  EXPECT_EQ(Call("POST", "/api/v1/shipping/recovery").body,
            R"({"pending":0,"recovered":0,"withoutDocument":0,"failed":0,"unresolved":0,)"
            R"("orders":null})"
            "\n");
  // Discarding a claim that does not exist succeeds.
  EXPECT_EQ(Call("DELETE", "/api/v1/shipping/recovery/none").status, 204);

  // Leaves a claim without a label, the state after a purchase whose result was not recorded.
  ASSERT_TRUE(recovery_->Claim(ctx_, Nord(), "C-1", f_.clock.Func()()));
  const fixtures::Answer report =
      fixtures::Answer::Of(Call("POST", "/api/v1/shipping/recovery", "{}").body);
  EXPECT_EQ(report["unresolved"].Number(), 1);
  EXPECT_EQ(report["orders"][0].String(), "C-1");
  // The claim was made at the current test time, so it could still belong to a running purchase
  // and must not be dropped.
  const fixtures::Served young = Call("DELETE", "/api/v1/shipping/recovery/C-1");
  EXPECT_EQ(young.status, 409) << young.body;
  EXPECT_EQ(fixtures::CodeIn(young.body), "shipping.claim_in_flight");

  // Eleven minutes are enough for the claim to count as abandoned, and the same request then
  // succeeds.
  f_.clock.Advance(std::chrono::minutes(11));
  cookie_ = Token(authz::Role::kAdmin);
  EXPECT_EQ(Call("DELETE", "/api/v1/shipping/recovery/C-1", R"({"stationId":"kasse-1"})").status,
            204);
  EXPECT_EQ(
      fixtures::Answer::Of(Call("POST", "/api/v1/shipping/recovery").body)["pending"].Number(), 0);
}

TEST_F(ApiShippingTest, GateAndAbsentServices) {
  const std::string platform = f_.PlatformToken();
  struct Route {
    std::string method;
    std::string target;
  };
  const std::vector<Route> routes = {
      {"POST", "/api/v1/shipping/labels"},       {"GET", "/api/v1/shipping/labels/B-1"},
      {"POST", "/api/v1/shipping/operators"},    {"GET", "/api/v1/shipping/operators"},
      {"POST", "/api/v1/shipping/recovery"},     {"DELETE", "/api/v1/shipping/recovery/B-1"},
      {"GET", "/api/v1/shipping/shipments/B-1"},
  };
  cookie_ = platform;
  // No request carries a valid body or needs one: the session is refused before any input is
  // looked at.
  for (const Route& r : routes) {
    SCOPED_TRACE(r.method + " " + r.target);
    const fixtures::Served s = Call(r.method, r.target);
    EXPECT_EQ(s.status, 403) << s.body;
    EXPECT_EQ(fixtures::CodeIn(s.body), "authz.platform_admin_has_no_tenant_data");
  }
  f_.options.shipping = ShippingDeps{};
  Rebuild();
  // Still sent with the platform session. The answer changes from 403 to 503, which shows that
  // missing dependencies are checked before the session.
  for (const Route& r : routes) {
    SCOPED_TRACE(r.method + " " + r.target);
    const fixtures::Served s = Call(r.method, r.target);
    EXPECT_EQ(s.status, 503) << s.body;
    EXPECT_EQ(fixtures::CodeIn(s.body), "internal.unavailable");
  }
}

}  // namespace shipping_routes_test
}  // namespace kalvento::httpapi::shipping
