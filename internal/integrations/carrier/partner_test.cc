/*
 * Checks the partner client against a scripted endpoint and a fetcher that records its calls. Buy
 * builds a client around the two shared doubles, and the tests set the endpoint's answer or err
 * first and then examine the label and what was recorded. Between them the cases cover the request
 * bodies, the meaning of each status group, the handling of address, time and document, and the
 * line between "not sent" and "perhaps sent".
 */
#include "internal/integrations/carrier/partner.h"

#include <gtest/gtest.h>

#include <vector>

#include "internal/domain/shipping/error.h"
#include "internal/integrations/carrier/carrier_test_support.h"

namespace kalvento::integrations::carrier {
namespace {

const tenant::ID kShopPharmacy = tenant::MustParse("nord");
constexpr std::string_view kPartnerPDF = "%PDF-1.5 partner";

// An endpoint error that says the request never left.
struct Unsent final : errs::Node, UnsentRefusal {
  std::string Message() const override { return "partner.shipment_unsupported"; }
  bool ShipmentNotSent() const override { return true; }
};

class ScriptedShipments final : public ShipmentEndpoint {
 public:
  errs::Result<ShipmentAnswer> CreateShipment(const ctx::Context&, const tenant::ID&,
                                              std::string_view order,
                                              std::string_view body) override {
    orders.emplace_back(order);
    bodies.emplace_back(body);
    // A set err wins over answer. Both recordings come first, so an empty orders list proves that
    // the client made no call.
    if (err) return errs::Fail(err);
    return answer;
  }
  ShipmentAnswer answer;
  errs::Error err;
  std::vector<std::string> orders;
  std::vector<std::string> bodies;
};

// Serves the same document for each address; the recorded urls show whether the client asked for
// one.
class CountingFetcher final : public domain::shipping::LabelFetcher {
 public:
  errs::Result<std::string> FetchLabel(const ctx::Context&, std::string_view url) override {
    urls.emplace_back(url);
    return std::string(kPartnerPDF);
  }
  std::vector<std::string> urls;
};

// Wraps bare members into an answer: "reused":true becomes {"data":{"reused":true}}.
std::string Data(std::string_view members) { return R"({"data":{)" + std::string(members) + "}}"; }

class PartnerTest : public ::testing::Test {
 protected:
  errs::Result<domain::shipping::Label> Buy(const domain::shipping::CarrierRequest& r,
                                            bool dry_run = false) {
    // A new client for each purchase lets a test switch dry_run, while the recordings continue in
    // the shared doubles.
    PartnerShipments p(endpoint_, fetcher_, fixtures::FixedClock(), dry_run);
    return p.CreateLabel(ctx::Background(), kShopPharmacy, r);
  }
  std::shared_ptr<ScriptedShipments> endpoint_ = std::make_shared<ScriptedShipments>();
  std::shared_ptr<CountingFetcher> fetcher_ = std::make_shared<CountingFetcher>();
};

TEST_F(PartnerTest, Bodies) {
  endpoint_->answer = {.status = 201, .body = Data(R"("shipmentNumber":"S1")")};
  auto express = fixtures::ExpressRequest("B/7");
  express.has_recipient = false;  // the platform ships to the order's own address
  ASSERT_TRUE(Buy(express));
  ASSERT_TRUE(Buy(fixtures::StandardRequest("B/7", false)));
  // The order number goes to the endpoint as an argument, slash included, and appears in neither
  // body.
  EXPECT_EQ(endpoint_->orders, (std::vector<std::string>{"B/7", "B/7"}));
  EXPECT_EQ(endpoint_->bodies[0],
            R"({"carrier":"DHL_EXPRESS","package":{"weightGrams":1250,)"
            R"("dimensionsCm":{"length":15.001,"width":15.001,"height":40.001}}})");
  // A standard parcel carries no dimensions.
  EXPECT_EQ(endpoint_->bodies[1], R"({"carrier":"DHL","package":{"weightGrams":1500}})");
}

// Each status is paired with either an error or a label. An empty error text in a case means that
// the purchase must succeed, even if unconfirmed.
TEST_F(PartnerTest, Statuses) {
  const std::string nothing = "carrier: the shop refused the request; nothing was created";
  struct Case {
    int status;
    std::string body;
    std::string error;  // a message, or a shipping code
    std::string tracking;
    bool unconfirmed;
  };
  // The 503 case holds a good shipment number that must be ignored. In the 201 case the raw string
  // passes \t on as a JSON escape, and the number " S<tab>9 " normalises to "S 9". The zero-width
  // space of the 302 case normalises to nothing, and the 7 of the last case is not text, so both
  // answers count as unreadable.
  const Case cases[] = {
      {400, "", nothing, "", false},
      {401, "", nothing, "", false},
      {403, "", nothing, "", false},
      {404, "", nothing, "", false},
      {413, "", nothing, "", false},
      {429, "", nothing, "", false},
      {409, "", "shipping.shipment_conflict", "", false},
      {422, "", "shipping.carrier_refused", "", false},
      {500, "", "", "", true},
      {503, Data(R"("shipmentNumber":"S1")"), "", "", true},
      {201, Data(R"("shipmentNumber":" S\t9 ","reused":true)"), "", "S 9", false},
      {402, "{}", "", "", true},
      {302, Data(R"("shipmentNumber":"\u200b")"), "", "", true},
      {200, Data(R"("shipmentNumber":7)"), "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    endpoint_->answer = {.status = c.status, .body = c.body};
    auto got = Buy(fixtures::StandardRequest());
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      // Faults with a shipping code are compared by code, plain errors by message, so one column
      // serves both.
      auto fault = domain::shipping::FindError(got.error());
      EXPECT_EQ(fault ? std::string(fault->code.String()) : got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->order, "A-1");
    EXPECT_EQ(got->tracking, c.tracking);
    EXPECT_EQ(got->unconfirmed, c.unconfirmed);
    // Holds for unconfirmed labels as well: without a createdAt in the answer, the client's clock
    // supplies the time.
    EXPECT_EQ(got->created_at, fixtures::kNow);
  }
  // The relayed refusals keep their causes and reach the caller with the order.
  endpoint_->answer = {.status = 409, .body = ""};
  const errs::Error conflict =
      domain::shipping::CarrierFault("A-1", Buy(fixtures::StandardRequest()).error());
  EXPECT_EQ(conflict.Message(),
            "shipping A-1: shipping.shipment_conflict: carrier: the order already has an active "
            "shipment, or one is being created");
}

TEST_F(PartnerTest, AnswerAddressTimeAndDocument) {
  struct Case {
    const char* name;
    std::string members;
    std::string url;
    clock::Instant created;
  };
  // 10:11:12.5 at +02:00 is 08:11:12.5Z, so the first case checks both the offset and the half
  // second.
  const clock::Instant half = clock::ParseRFC3339("2026-05-04T08:11:12.5Z").value();
  // An empty createdAt and the unparsable "gestern" both fall back to the clock. The plain http
  // address is dropped from the label, not reported as an error.
  const Case cases[] = {
      {"https",
       R"("shipmentNumber":"S","labelUrl":" https://shop.test/l.pdf ","createdAt":"2026-05-04T10:11:12.5+02:00")",
       "https://shop.test/l.pdf", half},
      {"capital scheme",
       R"("shipmentNumber":"S","labelUrl":"HTTPS://shop.test/L.pdf","createdAt":"")",
       "HTTPS://shop.test/L.pdf", fixtures::kNow},
      {"plain http",
       R"("shipmentNumber":"S","labelUrl":"http://shop.test/l.pdf","createdAt":"gestern")", "",
       fixtures::kNow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through all the cases, so the list is emptied for the count below to cover
    // one purchase.
    fetcher_->urls.clear();
    endpoint_->answer = {.status = 201, .body = Data(c.members)};
    auto got = Buy(fixtures::StandardRequest());
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->url, c.url);
    EXPECT_EQ(got->created_at, c.created);
    EXPECT_EQ(got->pdf, c.url.empty() ? "" : std::string(kPartnerPDF));
    // A dropped address must not be fetched either, hence zero calls for plain http.
    EXPECT_EQ(fetcher_->urls.size(), c.url.empty() ? 0u : 1u);
  }
  // Without a fetcher nothing is fetched.
  PartnerShipments bare(endpoint_, nullptr, fixtures::FixedClock(), false);
  auto got = bare.CreateLabel(ctx::Background(), kShopPharmacy, fixtures::StandardRequest());
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->pdf.empty());
}

TEST_F(PartnerTest, DryRunAndEndpointErrors) {
  auto dry = Buy(fixtures::StandardRequest(), true);
  ASSERT_FALSE(dry);
  EXPECT_EQ(dry.error().Message(),
            "carrier: dry run — the shipment request was built and not sent");
  // The dry run must stop before the endpoint, not merely ignore its answer.
  EXPECT_TRUE(endpoint_->orders.empty());
  EXPECT_TRUE(domain::shipping::HasCode(domain::shipping::CarrierFault("A-1", dry.error()),
                                        "shipping.label_not_acquired"));

  // Wrapped once on purpose: NotSent has to look beneath the outer error to find the mark.
  endpoint_->err = errs::Errorf("shop: %w", errs::Error(std::make_shared<Unsent>()));
  auto unsent = Buy(fixtures::StandardRequest());
  ASSERT_FALSE(unsent);
  EXPECT_TRUE(NotSent(unsent.error()));

  // The same failure point without a mark: the shipment may exist, so the purchase yields an
  // unconfirmed label instead of an error.
  endpoint_->err = errs::New("shop: connection reset");
  auto open = Buy(fixtures::StandardRequest());
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->unconfirmed);
  EXPECT_FALSE(NotSent(endpoint_->err));
}

}  // namespace
}  // namespace kalvento::integrations::carrier
