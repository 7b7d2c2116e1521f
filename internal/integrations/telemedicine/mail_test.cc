#include "internal/integrations/telemedicine/mail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/reply.h"

namespace kalvento::integrations::telemedicine {
namespace {

jsonx::Value Json(std::string_view text) {
  auto v = jsonx::Parse(text);
  EXPECT_TRUE(v) << v.error().Message();
  return v.value_or(jsonx::Value());
}

void ExpectMailFault(const errs::Error& err) {
  EXPECT_TRUE(apperr::HasCode(err, "partner.unexpected_response")) << err.Message();
  EXPECT_TRUE(errs::Is(err, kErrMailUnresolved)) << err.Message();
}

const jsonx::Value& Pharmacy() {
  static const jsonx::Value p = Json(R"({
    "officialName": "Apotheke am Markt", "street": "Markt 1", "streetAdd": "Hinterhaus",
    "plz": "10115", "city": "Berlin", "bank": "Bank", "bic": "BIC1", "iban": "DE00",
    "email": "info@example.org", "googleReviewLink": "https://g.example/review?id=1&x=2",
    "telefon": 30123, "id": 17})");
  return p;
}

TEST(RenderMailTextTest, FillsPlaceholdersAndRefusesWhatItCannotFill) {
  const MailValues values = {{"ORDER_NR", "B-1"}, {"BRACES", "a{{b"}, {"CLOSE", "x}}"}};
  struct Case {
    const char* name;
    std::string tmpl;
    const char* want;  // nullptr: the mail fault
  };
  const Case cases[] = {
      {"plain", "Bestellung {{ORDER_NR}}.", "Bestellung B-1."},
      {"blanks and line feeds inside the braces", "{{ ORDER_NR }}/{{\nORDER_NR\t}}", "B-1/B-1"},
      {"no placeholder", "Hallo", "Hallo"},
      {"lower case is another name", "{{order_nr}}", nullptr},
      {"unknown name", "{{AMOUNT}}", nullptr},
      {"server tag without placeholders", "Hallo <% x %>", nullptr},
      {"value brings braces", "{{BRACES}}", nullptr},
      {"value brings closing braces", "{{CLOSE}}", nullptr},
      {"unopened closing braces", "Hallo }}", nullptr},
      {"empty braces stay", "{{}}", nullptr},
      {"shortest match", "{{ORDER_NR}}}}", nullptr},
      {"value passes the limit", std::string(kMaxMailTextBytes - 2, 'a') + "{{ORDER_NR}}", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = RenderMailText(c.tmpl, values);
    if (c.want == nullptr) {
      ASSERT_FALSE(got) << *got;
      ExpectMailFault(got.error());
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
  auto at_limit = RenderMailText(std::string(kMaxMailTextBytes - 3, 'a') + "{{ORDER_NR}}", values);
  ASSERT_TRUE(at_limit) << at_limit.error().Message();
  EXPECT_EQ(at_limit->size(), kMaxMailTextBytes);
}

TEST(RenderMailContentTest, SubjectIsPlainTextAndTheTextStaysEscaped) {
  const jsonx::Value record =
      Json(R"({"customer": {"firstName": "<b>Ana</b> & Co", "lastName": "O'Neil"}})");
  const MailValues values = BuildMailValues(record, Pharmacy(), "https://dash.example");
  auto got = RenderMailContent("Hallo {{CUSTOMER.FIRSTNAME}} {{CUSTOMER.LASTNAME}}",
                               "<p>{{SALUTATION}}</p>", values);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->subject, "Hallo <b>Ana</b> & Co O'Neil");
  EXPECT_EQ(got->text, "<p>Hallo &lt;b&gt;Ana&lt;/b&gt; &amp; Co O&#39;Neil</p>");

  // The subject's limit counts the decoded text.
  const MailValues wide = {{"X", std::string(300, '&')}};
  auto escaped =
      RenderMailContent("{{X}}{{X}}{{X}}", "t", {{"X", httpx::HTMLEscape(wide.at("X"))}});
  ASSERT_TRUE(escaped) << escaped.error().Message();
  EXPECT_EQ(escaped->subject.size(), 900u);
  auto over = RenderMailContent(std::string(1001, 's'), "t", {});
  ASSERT_FALSE(over);
  ExpectMailFault(over.error());
}

TEST(DecodeHtmlEntitiesTest, DecodesNumericAndTheNamedFew) {
  EXPECT_EQ(DecodeHtmlEntities("&amp;&lt;&gt;&quot;&apos;&#39;&#x41;&#34;&nbsp;"),
            "&<>\"''A\"\u00a0");
  EXPECT_EQ(DecodeHtmlEntities("&copy; &#xD800; & &amp"), "&copy; &#xD800; & &amp");
}

TEST(MailFormatTest, AmountsDatesAndLinks) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"amount grouped", MailAmount("9876.5"), "9.876,50\u00a0€"},
      {"negative amount", MailAmount("-2500000.5"), "-2.500.000,50\u00a0€"},
      {"small amount", MailAmount("0.005"), "0,01\u00a0€"},
      {"plus sign", MailAmount("+12"), "12,00\u00a0€"},
      {"no number", MailAmount("zwölf"), ""},
      {"infinite", MailAmount("inf"), ""},
      {"empty amount", MailAmount(""), ""},
      {"date ahead of UTC", MailDate("2026-08-14T23:30:00Z"), "15.08.2026"},
      {"fractional seconds", MailDate("2026-01-02T10:00:00.123+01:00"), "02.01.2026"},
      {"plain date", MailDate("2026-08-14"), "14.08.2026"},
      {"impossible date", MailDate("2026-02-30"), ""},
      // Shown as nothing, as the same day in the full form is.
      {"date past the last instant", MailDate("9999-12-31"), ""},
      {"no date", MailDate("gestern"), ""},
      {"https link", MailLink("https://x.example/a b?q=1", "hier"),
       "<a clicktracking=off href=\"https://x.example/a%20b?q=1\">hier</a>"},
      {"escaped text", MailLink("http://x.example", "<i>"),
       "<a clicktracking=off href=\"http://x.example\">&lt;i&gt;</a>"},
      {"ftp link", MailLink("ftp://x.example/", "hier"), ""},
      {"no scheme", MailLink("x.example/review", "hier"), ""},
      {"no host", MailLink("https:///path", "hier"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(MailValuesTest, BuildsTheTableFromRecordAndPharmacy) {
  const jsonx::Value record = Json(R"({
    "orderNr": "B-7", "createdAt": "2026-08-14T23:30:00Z", "amount": 9876.5,
    "partnerId": "P-1", "tele_med_partner": "Tele & Med", "token": "a b&c",
    "customer": {"firstName": "Ana", "lastName": "Berg", "salutation": "female",
                 "street": "Weg 2", "streetAdd": "", "plz": "20095", "city": "Hamburg",
                 "addAdress": {}},
    "pickupBranch": {},
    "paymentProvider": {"UNZER": {"redirectUrl": "ftp://pay.example"}},
    "shipment": {"DHL": {"shipmentNo": "00340434"}, "GO": {"hwbNumber": "G 1"},
                 "APOMAP": {"id": "<7>"}}})");
  const MailValues v = BuildMailValues(record, Pharmacy(), "https://dash.example");
  EXPECT_EQ(v.at("SALUTATION"), "Sehr geehrte Frau Ana Berg");
  EXPECT_EQ(v.at("ORDER_NR"), "B-7");
  EXPECT_EQ(v.at("ORDER_DATE"), "15.08.2026");
  EXPECT_EQ(v.at("AMOUNT"), "9.876,50\u00a0€");
  EXPECT_EQ(v.at("DELIVER_ADRESS"), "Ana Berg\nWeg 2\n20095 Hamburg");
  EXPECT_EQ(v.at("PHARMACY.ADRESS"), "Apotheke am Markt, Markt 1 - Hinterhaus, 10115 Berlin");
  EXPECT_EQ(v.at("PHARMACY.PICKUP_BRANCH"), "\n\n ");
  EXPECT_EQ(v.at("PICKUP_BRANCH"), v.at("PHARMACY.PICKUP_BRANCH"));
  EXPECT_EQ(v.at("PHARMACY.BANKACCOUNT"), "Bank\nBIC: BIC1\nIBAN: DE00");
  EXPECT_EQ(v.at("PHARMACY.TELEFON"), "30123");
  EXPECT_EQ(v.at("PHARMACY.EMAIL"), "<a href=\"mailto:info@example.org\">info@example.org</a>");
  EXPECT_EQ(v.at("PHARMACY.REVIEWLINK"),
            "<a clicktracking=off href=\"https://g.example/review?id=1&amp;x=2\">hier</a>");
  EXPECT_EQ(v.at("TELEMED_NAME"), "Tele &amp; Med");
  EXPECT_EQ(v.at("PRESCRIPTION_NUM"), "P-1");
  EXPECT_EQ(v.at("UNZER_PAYLINK"), "");
  EXPECT_EQ(v.at("ORDER_CONFIRM_LINK"),
            "<a clicktracking=off href=\"https://dash.example/confirm-order?token=a+b%26c\">"
            "hier</a>");
  EXPECT_EQ(v.at("DHL_TRACKING_LINK"),
            "<a clicktracking=off href=\"https://www.dhl.de/de/privatkunden/pakete-empfangen/"
            "verfolgen.html?piececode=00340434\">00340434</a>");
  EXPECT_EQ(v.at("DHL_EXPRESS_TRACKING_LINK"), "");
  EXPECT_NE(v.at("GO_TRACKING_LINK").find("/deu_de/sendungsverfolgung.html?reference=G+1\">G 1<"),
            std::string::npos)
      << v.at("GO_TRACKING_LINK");
  EXPECT_NE(v.at("APOMAP_TRACKING_INFO").find("Tracking-ID &lt;7&gt; und"), std::string::npos);
  EXPECT_TRUE(v.at("APOMAP_TRACKING_INFO").starts_with("Der Status der Sendung kann auf <a "));
  EXPECT_FALSE(v.contains("PAYMENT_URL"));

  // Without a branch object the pharmacy's own address; a filled extra
  // address replaces the main one; other salutations greet.
  const jsonx::Value other = Json(R"({"customer": {"firstName": " Ana", "salutation": "x",
      "addAdress": {"firstName": "Bo", "lastName": "C", "street": "S", "streetAdd": "A",
                    "plz": "1", "city": "K"}}})");
  const MailValues w = BuildMailValues(other, Pharmacy(), "https://dash.example");
  EXPECT_EQ(w.at("SALUTATION"), "Hallo Ana");
  EXPECT_EQ(w.at("DELIVER_ADRESS"), "Bo C\nS\nA\n1 K");
  EXPECT_EQ(w.at("PICKUP_BRANCH"), "Apotheke am Markt\nMarkt 1 - Hinterhaus\n10115 Berlin");
  EXPECT_EQ(w.at("ORDER_CONFIRM_LINK"), "");
  EXPECT_EQ(w.at("APOMAP_TRACKING_INFO"), "");

  // Review links without an http or https scheme are left out.
  for (const char* review :
       {R"({"googleReviewLink": "ftp://g.example/r"})", R"({"googleReviewLink": "g.example/r"})"}) {
    SCOPED_TRACE(review);
    EXPECT_EQ(
        BuildMailValues(other, Json(review), "https://dash.example").at("PHARMACY.REVIEWLINK"), "");
  }
}

TEST(ValueAtTest, ReadsDottedPathsAsText) {
  const jsonx::Value v =
      Json(R"({"a": {"b": 1e21, "c": true, "d": null, "e": [1], "f": 0.1, "g": -0}, "s": "x"})");
  EXPECT_EQ(ValueAt(v, "a.b"), "1000000000000000000000");
  EXPECT_EQ(ValueAt(v, "a.c"), "true");
  EXPECT_EQ(ValueAt(v, "a.d"), "");
  EXPECT_EQ(ValueAt(v, "a.e"), "");
  EXPECT_EQ(ValueAt(v, "a.f"), "0.1");
  EXPECT_EQ(ValueAt(v, "s"), "x");
  EXPECT_EQ(ValueAt(v, "s.t"), "");
  EXPECT_EQ(ValueAt(v, "a.missing"), "");
}

TEST(HasMailPlaceholderTest, MatchesTrimmedNamesExactly) {
  EXPECT_TRUE(HasMailPlaceholder("x {{ ORDER_CONFIRM_LINK }}", "ORDER_CONFIRM_LINK"));
  EXPECT_FALSE(HasMailPlaceholder("{{ORDER_CONFIRM_LINKS}}", "ORDER_CONFIRM_LINK"));
  EXPECT_FALSE(HasMailPlaceholder("{ORDER_CONFIRM_LINK}", "ORDER_CONFIRM_LINK"));
}

TEST(WrapMailBlocksTest, WrapsPlainLinesAndKeepsParagraphs) {
  EXPECT_EQ(WrapMailBlocks("Hallo\n\nText"), "<p>Hallo</p>\n\n<p>Text</p>");
  EXPECT_EQ(WrapMailBlocks("<p class=x>eins\n\nzwei</p>\n  drei  "),
            "<p class=x>eins\n<br/>\nzwei</p>\n<p>drei</p>");
  EXPECT_EQ(WrapMailBlocks(""), "");
}

TEST(CatalogueItemsTest, PreparesTheRowsOfTheKind) {
  const std::vector<MailCatalogueRow> rows = {
      {"A", "Status", "order_status", "S", "Hallo\nText", false},
      {"", "broken but another tab", "prescription_status", "S", "T", false},
      {"B", "Lieferung", "order_delivery", "S", "<b>x</b>", true},
  };
  auto items = CatalogueItems(rows, kMailKindReservation);
  ASSERT_TRUE(items) << items.error().Message();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0], (domain::customermail::Template{.id = "A",
                                                         .key = "A",
                                                         .name = "Status",
                                                         .subject = "S",
                                                         .text = "<p>Hallo</p>\n<p>Text</p>"}));
  EXPECT_EQ((*items)[1].text, "<b>x</b>");

  struct Case {
    const char* name;
    MailCatalogueRow row;
    std::string kind;
  };
  const Case refused[] = {
      {"blank key", {" ", "N", "order_status", "S", "T", false}, "reservation"},
      {"repeated key", {"A", "N", "order_status", "S", "T", false}, "reservation"},
      {"blank name", {"C", " ", "order_status", "S", "T", false}, "reservation"},
      {"long subject",
       {"C", "N", "order_status", std::string(1001, 's'), "T", false},
       "reservation"},
      {"long text",
       {"C", "N", "order_status", "S", std::string(100001, 't'), false},
       "reservation"},
      {"unknown kind", {"C", "N", "order_status", "S", "T", false}, "order"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    std::vector<MailCatalogueRow> with = rows;
    with.push_back(c.row);
    auto got = CatalogueItems(with, c.kind);
    ASSERT_FALSE(got);
    ExpectMailFault(got.error());
  }
}

}  // namespace
}  // namespace kalvento::integrations::telemedicine
