/*
 * Drives the DHL client from a purchase request to the finished label, with test doubles for the
 * endpoint, the label fetcher and the clock. Buy passes a request to CreateLabel; the scripted
 * endpoint records path and body and returns the preset answer, and the fetcher supplies the same
 * PDF for any address. A test therefore sets endpoint_->answer before it calls Buy, then compares
 * the recorded posts and the returned label. Weight text, pickup time and a refused express body
 * are also checked by direct calls, without a post.
 */
#include "internal/integrations/carrier/dhl.h"

#include <gtest/gtest.h>

#include <vector>

#include "internal/integrations/carrier/carrier_test_support.h"
#include "internal/platform/encoding/base64.h"

namespace kalvento::integrations::carrier {
namespace {

const tenant::ID kDashboardPharmacy = tenant::MustParse("nord");
// The fetched document and the base64 one in the express answers are both these bytes, so one
// expected value serves both routes.
constexpr std::string_view kLabelPDF = "%PDF-1.4 dhl label";

const date::time_zone* Berlin() { return clock::LoadZone("Europe/Berlin").value(); }

// Records every post and answers the scripted answer.
class ScriptedEndpoint final : public Endpoint {
 public:
  // Records before answering, so a post scripted to fail still leaves its path and body to check.
  Answer Post(const ctx::Context&, const tenant::ID&, std::string_view path,
              std::string_view body) override {
    paths.emplace_back(path);
    bodies.emplace_back(body);
    return answer;
  }
  // Stays in force until a test replaces it, so two purchases in a row get the same answer.
  Answer answer;
  std::vector<std::string> paths;
  std::vector<std::string> bodies;
};

class PDFFetcher final : public domain::shipping::LabelFetcher {
 public:
  // Succeeds for each address it is given; the size of urls then shows how often the client
  // fetched at all.
  errs::Result<std::string> FetchLabel(const ctx::Context&, std::string_view url) override {
    urls.emplace_back(url);
    return std::string(kLabelPDF);
  }
  std::vector<std::string> urls;
};

// Googletest builds a new fixture for each test, so recorded posts and fetches start empty but
// pile up within one test.
class DHLTest : public ::testing::Test {
 protected:
  errs::Result<domain::shipping::Label> Buy(const domain::shipping::CarrierRequest& r) {
    return dhl_->CreateLabel(ctx::Background(), kDashboardPharmacy, r);
  }
  std::shared_ptr<ScriptedEndpoint> endpoint_ = std::make_shared<ScriptedEndpoint>();
  std::shared_ptr<PDFFetcher> fetcher_ = std::make_shared<PDFFetcher>();
  // Declared last because its initialiser reads endpoint_ and fetcher_, and members are
  // initialised in declaration order. The client shares both objects with the fixture, so a
  // changed answer takes effect on the next Buy.
  std::shared_ptr<DHL> dhl_ = NewDHL(endpoint_, fetcher_, fixtures::FixedClock(), Berlin()).value();
};

TEST_F(DHLTest, StandardBody) {
  // A readable answer without a shipment still counts as a success, which is enough here because
  // the posts are what is checked.
  endpoint_->answer.body = R"({"items":[]})";
  ASSERT_TRUE(Buy(fixtures::StandardRequest()));
  // The false leaves the recipient out, and the second expected body then has no receiver member
  // at all, not a null or empty one.
  ASSERT_TRUE(Buy(fixtures::StandardRequest("A-2", false)));
  EXPECT_EQ(endpoint_->paths, (std::vector<std::string>{"/api/account/dashboard/shiping/dhl",
                                                        "/api/account/dashboard/shiping/dhl"}));
  // Compared as exact text, so member order counts as well as values. The weight stays in whole
  // grams (1500), unlike the kilograms of the express body. The address line uses the raw string
  // delimiter j because the )" after "Hof" would end a plain raw literal.
  EXPECT_EQ(endpoint_->bodies[0],
            R"({"orderNr":"A-1","weight":1500,"noNeighbourDelivery":false,"namedPersonOnly":true,)"
            R"("identCheck":false,"visualCheckOfAge":false,"additionalInsurance":0,)"
            R"("sendMailToCustomer":false,"receiver":{"name1":"Jürgen Groß",)"
            R"j("addressStreet":"Lindenallee 4 (Hof)","postalCode":"50667","city":"Köln",)j"
            R"("country":"Germany","phone":"0221 123","email":"j@example.test"}})");
  EXPECT_EQ(endpoint_->bodies[1],
            R"({"orderNr":"A-2","weight":1500,"noNeighbourDelivery":false,"namedPersonOnly":true,)"
            R"("identCheck":false,"visualCheckOfAge":false,"additionalInsurance":0,)"
            R"("sendMailToCustomer":false})");
}

TEST_F(DHLTest, ExpressBody) {
  endpoint_->answer.body = "{}";
  ASSERT_TRUE(Buy(fixtures::ExpressRequest()));
  EXPECT_EQ(endpoint_->paths[0], "/api/account/dashboard/shiping/dhlexpress");
  // The weight is 1250 g written as 1.25 kg, and the one receiver name fills both companyName and
  // fullName.
  EXPECT_EQ(endpoint_->bodies[0],
            R"({"orderNr":"A-1","productCode":"N","weight":1.25,)"
            R"("dimensions":{"width":15.001,"height":40.001,"length":15.001},)"
            R"("description":"Konsumgueter","testAPI":false,"incoterm":"DAP",)"
            R"("plannedShippingDateAndTime":"2026-12-14T15:00:00GMT+01:00",)"
            R"("receiverDetails":{"postalAddress":{"postalCode":"50667","cityName":"Köln",)"
            R"j("addressLine1":"Lindenallee 4 (Hof)","countryName":"Germany","countryCode":"DE"},)j"
            R"("contactInformation":{"phone":"0221 123","companyName":"Jürgen Groß",)"
            R"("fullName":"Jürgen Groß"}},"pickup":{"closeTime":"17:00","isRequested":false},)"
            R"("insurance":{"amount":0},"identCheck":false,"noSignature":false,)"
            R"("visualCheckOfAge":false,"neighbourDelivery":false,"sendMailToCustomer":false,)"
            R"("saturdayDelivery":false,"shipmentNotification":[]})");

  // Grams become kilograms in the shortest decimal text: 250 gives "0.25" and 2000 gives "2"
  // without a point, while the zero in 70000 / 1000 = 70 must stay.
  EXPECT_EQ(Kilograms(1500), "1.5");
  EXPECT_EQ(Kilograms(2000), "2");
  EXPECT_EQ(Kilograms(250), "0.25");
  EXPECT_EQ(Kilograms(70000), "70");
  EXPECT_EQ(Kilograms(1), "0.001");
  // The body builder is called directly, so the refusal is shown to be its own and no post is
  // involved.
  auto negative = fixtures::ExpressRequest();
  negative.weight_grams = -5;
  EXPECT_EQ(DHLExpressBody(negative, fixtures::kNow, Berlin()).error().Message(),
            "carrier: a parcel cannot weigh -5 g");
}

// The local calendar day decides, and the time is 15:00 on that day even when it has already
// passed. 23:30Z on the 14th is 00:30 on the 15th in Berlin and gives the 15th; 03:00Z on the 14th
// is 22:00 on the 13th in New York and gives the 13th.
TEST(DHLPickup, InThePharmacysZone) {
  struct Case {
    const char* at;
    const char* zone;
    const char* want;
  };
  // The offset is the one the zone has on that date: Berlin gives +01:00 in December and +02:00 in
  // July. Kolkata covers an offset with minutes, and UTC must be written +00:00, not Z.
  const Case cases[] = {
      {"2026-12-14T09:30:00Z", "Europe/Berlin", "2026-12-14T15:00:00GMT+01:00"},
      {"2026-12-14T17:00:00Z", "Europe/Berlin", "2026-12-14T15:00:00GMT+01:00"},  // 18:00
      {"2026-12-14T23:30:00Z", "Europe/Berlin", "2026-12-15T15:00:00GMT+01:00"},
      {"2026-07-01T09:00:00Z", "Europe/Berlin", "2026-07-01T15:00:00GMT+02:00"},
      {"2026-12-14T03:00:00Z", "America/New_York", "2026-12-13T15:00:00GMT-05:00"},
      {"2026-12-14T03:00:00Z", "UTC", "2026-12-14T15:00:00GMT+00:00"},
      {"2026-12-14T03:00:00Z", "Asia/Kolkata", "2026-12-14T15:00:00GMT+05:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(PickupTime(clock::ParseRFC3339(c.at).value(), clock::LoadZone(c.zone).value()),
              c.want);
  }
}

// A document that is missing or not a PDF leaves pdf empty but keeps the tracking number. A body
// that cannot be read still yields a label, marked unconfirmed, because the post itself did not
// fail.
TEST_F(DHLTest, Answers) {
  const std::string content = encoding::kStdBase64.Encode(kLabelPDF);
  // The doubled backslashes put escapes into the JSON, so parsing yields a real CR, LF and tab
  // inside the base64 text, followed by a space. The document must decode in spite of them.
  const std::string broken =
      content.substr(0, 8) + "\\r\\n\\t " + content.substr(8);  // JSON escapes
  // Valid base64 whose decoded bytes are a web page, so decoding alone must not be enough to fill
  // pdf.
  const std::string html = encoding::kStdBase64.Encode("<html>expired</html>");
  const std::string standard_doc =
      R"({"items":[{"shipmentNo":"0034 5","label":{"url":"https://dhl.test/l.pdf"}}]})";
  struct Case {
    const char* name;
    bool express;
    std::string body;
    std::string tracking;
    std::string url;
    bool pdf;
    bool unconfirmed;
  };
  // "null message" shows that a null wrapper is passed over and the members beside it are read.
  // "no items" shows that a standard purchase does not take its number from the express member.
  // "mistyped" is valid JSON, but a numeric tracking number makes the answer unreadable.
  const Case cases[] = {
      {"standard", false, standard_doc, "0034 5", "https://dhl.test/l.pdf", true, false},
      {"standard wrapped", false, R"({"message":)" + standard_doc + "}", "0034 5",
       "https://dhl.test/l.pdf", true, false},
      {"null message", false, R"({"message":null,"items":[{"shipmentNo":"9","label":{"url":""}}]})",
       "9", "", false, false},
      {"no items", false, R"({"items":[],"shipmentTrackingNumber":"X"})", "", "", false, false},
      {"express", true,
       R"({"message":{"shipmentTrackingNumber":"JD1","documents":[{"content":")" + content +
           R"("}]}})",
       "JD1", "", true, false},
      {"express broken lines", true,
       R"({"shipmentTrackingNumber":"JD2","documents":[{"content":")" + broken + R"("}]})", "JD2",
       "", true, false},
      {"express html", true,
       R"({"shipmentTrackingNumber":"JD3","documents":[{"content":")" + html + R"("}]})", "JD3", "",
       false, false},
      {"unreadable", false, "<html>", "", "", false, true},
      {"mistyped", true, R"({"shipmentTrackingNumber":5})", "", "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning a whole Answer also returns nothing_created and err to their defaults, so nothing
    // carries over between cases.
    endpoint_->answer = Answer{.body = c.body};
    auto got = Buy(c.express ? fixtures::ExpressRequest() : fixtures::StandardRequest());
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->order, "A-1");
    EXPECT_EQ(got->tracking, c.tracking);
    EXPECT_EQ(got->url, c.url);
    EXPECT_EQ(got->pdf, c.pdf ? std::string(kLabelPDF) : "");
    EXPECT_EQ(got->unconfirmed, c.unconfirmed);
    EXPECT_EQ(got->created_at, fixtures::kNow);
  }
  EXPECT_EQ(fetcher_->urls.size(), 2u);  // the two standard answers with an address
}

// nothing_created separates the two failed posts: true ends in an error, while false leaves open
// whether a parcel exists, so the purchase succeeds with an unconfirmed label.
TEST_F(DHLTest, FailedPosts) {
  endpoint_->answer = Answer{.body = "", .nothing_created = true, .err = errs::New("401")};
  auto refused = Buy(fixtures::StandardRequest());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "carrier: the shop refused the request; nothing was created");

  endpoint_->answer = Answer{.body = "", .nothing_created = false, .err = errs::New("reset")};
  auto open = Buy(fixtures::StandardRequest());
  ASSERT_TRUE(open);
  // The whole label is compared, so tracking, url and pdf must be empty too.
  EXPECT_EQ(*open, (domain::shipping::Label{
                       .order = "A-1", .created_at = fixtures::kNow, .unconfirmed = true}));

  auto express = fixtures::ExpressRequest();
  express.has_recipient = false;
  // The two purchases above left their paths here; without the clear, the emptiness check below
  // would fail.
  endpoint_->paths.clear();
  EXPECT_FALSE(Buy(express));
  EXPECT_TRUE(endpoint_->paths.empty());

  // Each call leaves out one dependency and keeps the others valid, so the message must name the
  // one that is missing.
  EXPECT_EQ(NewDHL(endpoint_, nullptr, fixtures::FixedClock(), Berlin()).error().Message(),
            "carrier: the DHL client needs the label transport");
  EXPECT_EQ(NewDHL(endpoint_, fetcher_, nullptr, Berlin()).error().Message(),
            "carrier: the DHL client needs a clock");
  EXPECT_EQ(NewDHL(endpoint_, fetcher_, fixtures::FixedClock(), nullptr).error().Message(),
            "carrier: the DHL client needs the pharmacy's time zone");
}

}  // namespace
}  // namespace kalvento::integrations::carrier
