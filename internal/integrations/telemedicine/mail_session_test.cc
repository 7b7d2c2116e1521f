// Customer mails against the test dashboard: the catalogue must be this
// pharmacy's and its rows of the kind sound, the record must be the one
// asked for, and a mail that would go out with a hole is refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/integrations/telemedicine/dashboard_test_support.h"
#include "internal/integrations/telemedicine/mail.h"
#include "internal/integrations/telemedicine/session.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::telemedicine {
namespace mail_session_test {

using dashboardtest::Fixture;
using dashboardtest::LookupAnswer;
namespace shoptest = shop::shoptest;

constexpr std::string_view kSeal = "/api/account/dashboard/pharmacy/micropayseal";

const std::string kOrder =
    R"({"id":77,"orderNr":"B-9","token":"t k","customer":{"firstName":"Erika",)"
    R"("lastName":"Muster","salutation":"female","email":"erika@example.test"}})";

void ExpectMailFault(const errs::Error& err, std::string_view name) {
  EXPECT_TRUE(apperr::HasCode(err, "partner.unexpected_response")) << name << ": " << err.Message();
  EXPECT_TRUE(errs::Is(err, kErrMailUnresolved)) << name << ": " << err.Message();
}

// Both record lookup views answer the body.
void ServeRecord(Fixture& f, std::string body) {
  const std::string orders = f.ViewOf("orders/orders");
  const std::string prescriptions = f.ViewOf("prescriptions/prescriptions");
  f.platform.SetHook([=](const shoptest::Logged& r) -> std::optional<shoptest::Override> {
    if (r.path == orders || r.path == prescriptions) {
      return shoptest::Override{.body = body, .unhandled = true};
    }
    return std::nullopt;
  });
}

std::vector<std::string> IDs(const std::vector<domain::customermail::Template>& templates) {
  std::vector<std::string> ids;
  for (const auto& t : templates) ids.push_back(t.id);
  return ids;
}

TEST(MailTemplatesTest, RowsOfTheKindFromTheCatalogue) {
  Fixture f;
  auto reservation = f.adapter->MailTemplates(f.c, f.pharmacy, kMailKindReservation);
  ASSERT_TRUE(reservation) << reservation.error().Message();
  EXPECT_EQ(IDs(*reservation), (std::vector<std::string>{"storno", "abholbereit"}));
  EXPECT_EQ((*reservation)[0].key, "storno");
  EXPECT_EQ((*reservation)[0].text,
            "<p>{{SALUTATION}}</p>\n<p>Ihre Bestellung {{ORDER_NR}} wurde storniert.</p>");
  // Customised: kept as it stands.
  EXPECT_EQ(
      (*reservation)[1].text,
      "<p>{{SALUTATION}}</p>\n<p>Ihre Bestellung {{ORDER_NR}} liegt zur Abholung bereit.</p>");
  const auto fetched = f.platform.RequestsTo(f.ViewOf("emailtemplates/full-list"));
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].method, "GET");

  auto prescription = f.adapter->MailTemplates(f.c, f.pharmacy, kMailKindPrescription);
  ASSERT_TRUE(prescription) << prescription.error().Message();
  EXPECT_EQ(IDs(*prescription), (std::vector<std::string>{"PRESCRIPTION_STATUS_CONFIRMED",
                                                          "PRESCRIPTION_STATUS_CANCELLED"}));
  auto other = f.adapter->MailTemplates(f.c, f.pharmacy, "newsletter");
  ASSERT_FALSE(other);
  ExpectMailFault(other.error(), "unknown kind");

  // A key repeated across the two tabs of one kind refuses that kind; a
  // broken row of a tab no kind takes refuses nothing.
  f.platform.SetMailTemplates({
      {"storno", "Storniert", "order_status", "S", "T", false},
      {"storno", "Noch einmal", "order_delivery", "S", "T", false},
      {"rx", "Rezept", "prescription_status", "S", "T", false},
      {" ", "Ohne Schlüssel", "newsletter", "S", "T", false},
  });
  auto repeated = f.adapter->MailTemplates(f.c, f.pharmacy, kMailKindReservation);
  ASSERT_FALSE(repeated);
  ExpectMailFault(repeated.error(), "repeated key");
  auto kept = f.adapter->MailTemplates(f.c, f.pharmacy, kMailKindPrescription);
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(IDs(*kept), (std::vector<std::string>{"rx"}));
}

// The catalogue is one of a mail's paced exchanges: it waits out the
// pharmacy's throttle like the record lookup and the seal.
TEST(MailTemplatesTest, TheCatalogueReadIsPaced) {
  Fixture f;
  ASSERT_TRUE(f.adapter->Probe(f.c, f.pharmacy));
  f.Own().coordinator->ThrottleFor(std::chrono::seconds(30));
  const clock::Instant before = f.clock->Now();
  auto templates = f.adapter->MailTemplates(f.c, f.pharmacy, kMailKindReservation);
  ASSERT_TRUE(templates) << templates.error().Message();
  EXPECT_GE(f.clock->Now() - before, std::chrono::seconds(30));
  EXPECT_EQ(f.platform.RequestsTo(f.ViewOf("emailtemplates/full-list")).size(), 1u);
}

jsonx::Value* Member(jsonx::Value& object, std::string_view name) {
  for (auto& m : object.object()) {
    if (m.name == name) return &m.value;
  }
  throw errs::Panic("mail_session_test: no member " + std::string(name));
}

TEST(MailTemplatesTest, TheCatalogueMustBeThisPharmacys) {
  using Rewrite = std::function<void(jsonx::Value&)>;
  const auto pharmacy = [](Rewrite change) -> Rewrite {
    return [change](jsonx::Value& data) { change(*Member(data, "pharmacy")); };
  };
  const auto drop = [](std::string name) -> Rewrite {
    return [name](jsonx::Value& object) {
      std::erase_if(object.object(), [&](const auto& m) { return m.name == name; });
    };
  };
  const auto id = [&](jsonx::Value v) {
    return pharmacy([v](jsonx::Value& p) { *Member(p, "id") = v; });
  };
  const struct {
    const char* name;
    Rewrite rewrite;
    bool accepted;
  } cases[] = {
      {"empty pharmacy", pharmacy([](jsonx::Value& p) { p = jsonx::Value::MakeObject(); }), false},
      {"pharmacy of another id", id(jsonx::Value::Int(999)), false},
      {"pharmacy of another id as text", id(jsonx::Value::String("999")), false},
      {"pharmacy not an object", [](jsonx::Value& d) { *Member(d, "pharmacy") = {}; }, false},
      {"templates null", [](jsonx::Value& d) { *Member(d, "templates") = {}; }, false},
      {"templates absent", drop("templates"), false},
      {"pharmacy without id", pharmacy(drop("id")), true},
      {"pharmacy with an empty id", id(jsonx::Value::String("")), true},
  };
  for (const auto& tc : cases) {
    Fixture f;
    const std::string path = f.ViewOf("emailtemplates/full-list");
    f.platform.SetHook([&](const shoptest::Logged& r) -> std::optional<shoptest::Override> {
      if (r.path != path) return std::nullopt;
      return shoptest::Override{.rewrite = tc.rewrite};
    });
    auto got = f.adapter->MailTemplates(f.c, f.pharmacy, kMailKindReservation);
    if (tc.accepted) {
      EXPECT_TRUE(got) << tc.name << ": " << got.error().Message();
    } else if (got) {
      ADD_FAILURE() << tc.name << ": accepted";
    } else {
      ExpectMailFault(got.error(), tc.name);
    }
  }
}

struct Render {
  const char* name;
  std::string record;
  std::string template_id;
  std::optional<std::string> subject;
  std::optional<std::string> text;
  std::optional<std::string> sealed{};  // the seal's answer in place of the platform's
};

errs::Result<MailContent> RenderWith(Fixture& f, const Render& r) {
  ServeRecord(f, r.record);
  if (r.sealed) {
    f.platform.Script("POST", std::string(kSeal),
                      shoptest::Override{.body = R"({"sealedUrl":")" + *r.sealed + R"("})"});
  }
  return f.Dashboard().RenderOrderMail(f.c, "B-9", "77", r.template_id, r.subject, r.text);
}

TEST(RenderOrderMailTest, RefusesAnotherRecordAndAMailWithAHole) {
  const std::string one = LookupAnswer({kOrder}, "1");
  const std::string without_token =
      LookupAnswer({R"({"id":77,"orderNr":"B-9","customer":{"email":"erika@example.test"}})"}, "1");
  const std::string without_email =
      LookupAnswer({R"({"id":77,"orderNr":"B-9","customer":{"lastName":"M"}})"}, "1");
  const Render cases[] = {
      {"two records", LookupAnswer({kOrder, kOrder}, "2"), "storno", {}, {}},
      {"one record, total 2", LookupAnswer({kOrder}, "2"), "storno", {}, {}},
      {"record of another id",
       LookupAnswer({R"({"id":78,"orderNr":"B-9"})"}, "1"),
       "storno",
       {},
       {}},
      {"record of another number",
       LookupAnswer({R"({"id":77,"orderNr":"B-90"})"}, "1"),
       "storno",
       {},
       {}},
      {"error flag absent",
       R"({"data":{"data":[)" + kOrder + R"(],"meta":{"pagination":{"total":1}}}})",
       "storno",
       {},
       {}},
      {"unknown template", one, "nicht-da", {}, {}},
      {"subject override alone", one, "", "Betreff", {}},
      {"blank text override", one, "storno", {}, " \n"},
      {"confirmation link without token", without_token, "", "Bitte", "{{ ORDER_CONFIRM_LINK }}"},
      {"payment link without e-mail", without_email, "", "Zahlung", "{{PAYMENT_URL}}"},
      {"sealed path of another host", one, "", "Zahlung", "{{MICROPAYMENT_URL}}",
       "//evil.test/pay"},
      {"sealed path not rooted", one, "", "Zahlung", "{{PAYMENT_URL}}", "https://evil.test/pay"},
      {"unknown placeholder", one, "", "Hallo", "{{NICHT_DA}}"},
  };
  for (const Render& tc : cases) {
    Fixture f;
    auto got = RenderWith(f, tc);
    if (got) {
      ADD_FAILURE() << tc.name << ": rendered " << got->text;
    } else {
      ExpectMailFault(got.error(), tc.name);
    }
  }
}

TEST(RenderOrderMailTest, RendersTemplatesOverridesAndLinks) {
  Fixture f;
  auto nothing = f.Dashboard().RenderOrderMail(f.c, "B-9", "77", "", {}, {});
  ASSERT_TRUE(nothing) << nothing.error().Message();
  EXPECT_EQ(nothing->subject, "");
  EXPECT_EQ(nothing->text, "");
  EXPECT_TRUE(f.platform.Requests().empty());

  auto storno = RenderWith(f, {"template", LookupAnswer({kOrder}, "1"), "storno", {}, {}});
  ASSERT_TRUE(storno) << storno.error().Message();
  EXPECT_EQ(storno->subject, "Ihre Bestellung B-9 wurde storniert");
  EXPECT_EQ(storno->text,
            "<p>Sehr geehrte Frau Erika Muster</p>\n<p>Ihre Bestellung B-9 wurde storniert.</p>");
  const auto looked_up = f.platform.RequestsTo(f.ViewOf("orders/orders"));
  ASSERT_EQ(looked_up.size(), 1u);
  EXPECT_TRUE(
      looked_up[0].body.contains(R"("items":[{"field":"orderNr","operator":"is","value":"B-9"}])"))
      << looked_up[0].body;
  EXPECT_TRUE(f.platform.RequestsTo(kSeal).empty());

  // Both overrides together need no template.
  const std::string origin = f.Own().Origin();
  auto links = RenderWith(f, {"links", LookupAnswer({kOrder}, "1"), "", "Zahlung {{ORDER_NR}}",
                              "{{ORDER_CONFIRM_LINK}}|{{PAYMENT_URL}}|{{MICROPAYMENT_URL}}"});
  ASSERT_TRUE(links) << links.error().Message();
  EXPECT_EQ(links->subject, "Zahlung B-9");
  const std::string pay =
      "<a clicktracking=off href=\"" + origin + "/micropay/sealed/B-9\">hier</a>";
  EXPECT_EQ(links->text, "<a clicktracking=off href=\"" + origin +
                             "/confirm-order?token=t+k\">hier</a>|" + pay + "|" + pay);
  const auto seals = f.platform.RequestsTo(kSeal);
  ASSERT_EQ(seals.size(), 1u);
  EXPECT_EQ(seals[0].body, R"({"email":"erika@example.test","order_id":"B-9"})");
}

TEST(RenderStatusMailTest, APrescriptionsCustomerComesFromItsRequestData) {
  Fixture f;
  ServeRecord(f,
              LookupAnswer({R"({"id":4711,"partnerId":"RX-1","requestData":{"customer":{)"
                            R"("firstname":"Erika","lastname":"Muster","email":"e@example.test",)"
                            R"("homeAddress":{"streetName":"Hauptstr.","houseNr":"5"}}}})"},
                           "1"));
  PharmacySession& s = f.Pharmacy();
  errs::Result<MailContent> got = MailContent{};
  auto gated = s.sign_in.Gated(f.c, [&]() -> errs::Result<void> {
    got = s.mails.RenderStatusMail(f.c, kMailKindPrescription, "RX-1", "4711",
                                   "PRESCRIPTION_STATUS_CONFIRMED", {}, {});
    return {};
  });
  ASSERT_TRUE(gated) << gated.error().Message();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->subject, "Rezept RX-1 angenommen");
  EXPECT_EQ(got->text, "<p>Hallo Erika Muster</p>\n<p>Ihr Rezept ist angenommen.</p>");
  const auto looked_up = f.platform.RequestsTo(f.ViewOf("prescriptions/prescriptions"));
  ASSERT_EQ(looked_up.size(), 1u);
  EXPECT_TRUE(looked_up[0].body.contains(
      R"("items":[{"field":"partnerId","operator":"contains","value":"RX-1"}])"))
      << looked_up[0].body;
}

}  // namespace mail_session_test
}  // namespace kalvento::integrations::telemedicine
