#include "internal/services/setup/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/jsonx/value.h"
#include "internal/services/setup/offer.h"
#include "internal/services/setup/record.h"
#include "internal/services/setup/repository.h"
#include "internal/services/setup/setup_test_support.h"

namespace kalvento::setup {
namespace {

using fixtures::CodeOf;
using fixtures::FieldFaultsOf;
using Faults = std::vector<std::string>;

Config Complete() {
  Config c;
  c.language = "de";
  c.account = {"https://accounts.example/", "inst-1", ossl::SecretBytes("secret")};
  c.database = {"postgres", "postgres://db/kalvento"};
  c.pharmacy = {"Hauptstr. 1", "12345", "Berlin", "L-1", "Dr. Anna"};
  c.partner = {"key", {"https://dash.example", "a@example.org", ossl::SecretBytes("pw")}};
  return c;
}

TEST(ConfigValidateTest, FieldFaultsInTheirOrder) {
  struct Case {
    const char* name;
    std::function<void(Config&)> change;
    Faults want;
  };
  const Case cases[] = {
      {"complete", [](Config&) {}, {}},
      {"upper-case language",
       [](Config& c) { c.language = "DE"; },
       {"language validation.malformed"}},
      {"missing language", [](Config& c) { c.language = ""; }, {"language validation.required"}},
      {"blank members count as given",
       [](Config& c) {
         c.account = {" ", " ", ossl::SecretBytes(" ")};
         c.pharmacy = {" ", " ", " ", " ", " "};
       },
       {}},
      {"every member empty",
       [](Config& c) { c = Config(); },
       {"language validation.required", "account.baseUrl validation.required",
        "account.instanceId validation.required", "account.instanceSecret validation.required",
        "database.driver validation.required", "pharmacy.street validation.required",
        "pharmacy.postalCode validation.required", "pharmacy.city validation.required",
        "pharmacy.licenseNumber validation.required",
        "pharmacy.responsiblePharmacist validation.required", "partner.apiKey validation.required",
        "partner.interim.host validation.required", "partner.interim.email validation.required",
        "partner.interim.password validation.required"}},
      {"other driver",
       [](Config& c) { c.database.driver = "mysql"; },
       {"database.driver validation.malformed"}},
      {"postgres without connection string",
       [](Config& c) { c.database.dsn = ""; },
       {"database.dsn validation.required"}},
      {"managed postgres without connection string",
       [](Config& c) {
         c = c.WithManagedStorage({"postgres", ""});
       },
       {}},
      {"managed other driver",
       [](Config& c) {
         c = c.WithManagedStorage({"sqlite", "x"});
       },
       {"database.driver validation.malformed"}},
      {"demonstration checks only the language",
       [](Config& c) {
         c = Config();
         c.demo = true;
       },
       {"language validation.required"}},
      {"demonstration with managed storage",
       [](Config& c) {
         c = Config();
         c.demo = true;
         c.language = "en";
         c = c.WithManagedStorage({"", ""});
       },
       {"database.driver validation.required"}},
      {"partner with only a key",
       [](Config& c) {
         c.partner = {"key", {}};
       },
       {"partner.interim.host validation.required", "partner.interim.email validation.required",
        "partner.interim.password validation.required"}},
      {"dashboard not on https",
       [](Config& c) { c.partner.interim.host = "http://dash.example"; },
       {"partner.interim.host validation.malformed"}},
      {"dashboard with user information",
       [](Config& c) { c.partner.interim.host = "https://user@dash.example"; },
       {"partner.interim.host validation.malformed"}},
      {"devices follow the partner",
       [](Config& c) {
         c.partner = {};
         c.devices.scale_baud = 14400;
       },
       {"partner.apiKey validation.required", "partner.interim.host validation.required",
        "partner.interim.email validation.required", "partner.interim.password validation.required",
        "devices.scaleBaud validation.malformed", "devices.scale validation.required"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = Complete();
    c.change(config);
    const auto result = config.Validate();
    EXPECT_EQ(FieldFaultsOf(result), c.want);
    if (!result) {
      EXPECT_EQ(CodeOf(result.error()), "validation.failed");
    }
  }
}

TEST(DevicesTest, ValidateNormalisedSelection) {
  struct Case {
    const char* name;
    Devices devices;
    Faults want;
  };
  const Case cases[] = {
      {"all empty", {}, {}},
      {"blanks around balance and dialect",
       {.scale = " Waage ", .scale_dialect = " sbi ", .scale_baud = 9600},
       {}},
      {"upper-case dialect",
       {.scale = "W", .scale_dialect = "SBI"},
       {"devices.scaleDialect validation.malformed"}},
      {"baud 14400",
       {.scale = "W", .scale_baud = 14400},
       {"devices.scaleBaud validation.malformed"}},
      {"negative baud",
       {.scale = "W", .scale_baud = -9600},
       {"devices.scaleBaud validation.malformed"}},
      {"dialect without balance", {.scale_dialect = "kcp"}, {"devices.scale validation.required"}},
      {"baud without balance", {.scale_baud = 9600}, {"devices.scale validation.required"}},
      {"printer of 200 bytes", {.printer = std::string(200, 'p')}, {}},
      {"printer of 201 bytes",
       {.printer = std::string(201, 'p')},
       {"devices.printer validation.too_long"}},
      {"long texts come first",
       {.scale_dialect = "x", .card_reader = std::string(201, 'c')},
       {"devices.cardReader validation.too_long", "devices.scale validation.required",
        "devices.scaleDialect validation.malformed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FieldFaultsOf(c.devices.Validate()), c.want);
  }
  const Devices trimmed =
      Devices{.scale = " Waage ", .scale_dialect = " sbi ", .scale_baud = 9600}.Normalised();
  EXPECT_EQ(trimmed, (Devices{.scale = "Waage", .scale_dialect = "sbi", .scale_baud = 9600}));
  EXPECT_TRUE(Devices{}.IsZero());
  EXPECT_FALSE(Devices{.scale_baud = 300}.IsZero());
}

TEST(PharmacyIdentityTest, ParsesTenantAndTrimsName) {
  auto ok = NewPharmacyIdentity("apotheke-nord", "  Nord  ");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->tenant.String(), "apotheke-nord");
  EXPECT_EQ(ok->name, "Nord");
  auto reserved = NewPharmacyIdentity("demo", "Demo");
  ASSERT_FALSE(reserved);
  EXPECT_TRUE(errs::Is(reserved.error(), tenant::kErrReservedIdentifier));
  EXPECT_TRUE(reserved.error().Message().starts_with("setup: "));
  auto blank = NewPharmacyIdentity("nord", " \t");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "setup: the bound pharmacy has no name");

  EXPECT_TRUE(CheckIdentity({tenant::Demo(), "Demo"}));
  EXPECT_FALSE(CheckIdentity({tenant::Platform(), "Plattform"}));
  EXPECT_FALSE(CheckIdentity({tenant::ID(), "Leer"}));
  EXPECT_FALSE(CheckIdentity({tenant::MustParse("nord"), " "}));
}

TEST(RecordTest, EncodesMembersInOrderAndLeavesOutEmptyBlocks) {
  Config c = Complete();
  c.partner = {};
  c.database.dsn = "";
  c.identity = {tenant::MustParse("nord"), "Nord"};
  c.completed_at = clock::ParseRFC3339("2025-03-07T09:15:00Z").value();
  EXPECT_EQ(EncodeRecord(ToStored(c)).value(),
            R"({"language":"de","account":{"baseUrl":"https://accounts.example/",)"
            R"("instanceId":"inst-1","instanceSecret":"secret"},"database":{"driver":"postgres"},)"
            R"("pharmacy":{"street":"Hauptstr. 1","postalCode":"12345","city":"Berlin",)"
            R"("licenseNumber":"L-1","responsiblePharmacist":"Dr. Anna"},)"
            R"("completedAt":"2025-03-07T09:15:00Z","boundPharmacy":{"id":"nord","name":"Nord"}})");
  c.demo = true;
  c.partner = {"", {"h", "", ossl::SecretBytes("")}};
  c.devices = {.printer = "P", .scale_baud = 300};
  const std::string text = EncodeRecord(ToStored(c)).value();
  EXPECT_TRUE(text.starts_with(R"({"demo":true,"language":"de")")) << text;
  EXPECT_NE(text.find(R"("partner":{"interim":{"host":"h","email":"","password":""}},)"
                      R"("devices":{"printer":"P","scaleBaud":300},)"),
            std::string::npos)
      << text;
}

TEST(RecordTest, KeepsTheInstanceSecretAndMovesItWithoutACopy) {
  const StoredConfig stored = DecodeRecord(EncodeRecord(ToStored(Complete())).value()).value();
  EXPECT_EQ(stored.account.instance_secret.view(), "secret");
  AccountLink link = stored.account;
  const AccountLink moved = std::move(link);
  EXPECT_EQ(moved.instance_secret.view(), "secret");
  EXPECT_TRUE(link.instance_secret.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.instance_secret.String(), ossl::SecretBytes::kRedacted);
}

TEST(RecordTest, RebuildsTheIdentityFromTheBoundPharmacy) {
  struct Case {
    const char* name;
    StoredPharmacyIdentity bound;
    bool ok;
    PharmacyIdentity want;
  };
  const Case cases[] = {
      {"demonstration keeps its own name",
       {"demo", "Anders"},
       true,
       {tenant::Demo(), "Demo-Apotheke"}},
      {"both empty", {"", ""}, true, {}},
      {"pharmacy", {"nord", " Nord "}, true, {tenant::MustParse("nord"), "Nord"}},
      {"blank name", {"nord", "  "}, false, {}},
      {"only a name", {"", "Nord"}, false, {}},
      {"platform", {"__platform__", "P"}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = FromStored(StoredConfig{.bound_pharmacy = c.bound});
    ASSERT_EQ(config.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(config->identity, c.want);
    }
  }
  // Unknown members are ignored.
  auto lenient = DecodeRecord(R"({"language":"en","future":{"x":1}})");
  ASSERT_TRUE(lenient) << lenient.error().Message();
  EXPECT_EQ(lenient->language, "en");
}

jsonx::Value SettingsOf(const errs::Result<std::string>& payload) {
  EXPECT_TRUE(payload) << payload.error().Message();
  return jsonx::Parse(payload ? *payload : "null").value();
}

std::string Text(const jsonx::Value& doc, std::string_view section, std::string_view member) {
  const jsonx::Value* s = doc.Find(section);
  const jsonx::Value* m = s ? s->Find(member) : nullptr;
  return m ? m->text() : "<missing>";
}

TEST(InitialSettingsTest, PartnerConnectionFromTheDashboardHost) {
  const DiscoveredPharmacy found{.official_name = " Nord-Apotheke OHG ",
                                 .phone = " 030 1 ",
                                 .email = " info@nord.example ",
                                 .logo_url = " https://nord.example/logo.png "};
  const Partner partner{"key-1",
                        {"  https://dash.example//  ", "a@example.org", ossl::SecretBytes("pw")}};
  const jsonx::Value doc = SettingsOf(InitialSettingsPayload(
      "Nord", {" Hauptstr. 1 ", "12345", "Berlin", "L-1", " Dr. Anna "}, found, partner, false));
  EXPECT_EQ(Text(doc, "pharmacy", "name"), "Nord");
  EXPECT_EQ(Text(doc, "pharmacy", "street"), " Hauptstr. 1 ");
  EXPECT_EQ(Text(doc, "pharmacy", "zip"), "12345");
  EXPECT_EQ(Text(doc, "pharmacy", "licenseNumber"), "L-1");
  EXPECT_EQ(Text(doc, "pharmacy", "officialName"), "Nord-Apotheke OHG");
  EXPECT_EQ(Text(doc, "pharmacy", "phone"), "030 1");
  EXPECT_EQ(Text(doc, "pharmacy", "email"), "info@nord.example");
  EXPECT_EQ(Text(doc, "pharmacy", "logoUrl"), "https://nord.example/logo.png");
  EXPECT_EQ(Text(doc, "cannabis", "responsiblePharmacist"), " Dr. Anna ");
  EXPECT_EQ(Text(doc, "vododedi", "source"), "partner-api");
  EXPECT_EQ(Text(doc, "vododedi", "apiBase"), "https://dash.example/api/v1");
  EXPECT_EQ(Text(doc, "vododedi", "partnerApiKey"), "key-1");
  EXPECT_EQ(Text(doc, "interim", "url"), "  https://dash.example//  ");
  EXPECT_EQ(Text(doc, "interim", "email"), "a@example.org");
  EXPECT_EQ(Text(doc, "interim", "password"), "pw");
  EXPECT_EQ(doc.Find("theme")->text(), "sky");

  const jsonx::Value demo =
      SettingsOf(InitialSettingsPayload("Demo-Apotheke", {}, {}, partner, true));
  EXPECT_EQ(Text(demo, "vododedi", "source"), "demo");
  EXPECT_EQ(Text(demo, "vododedi", "apiBase"), "");
  EXPECT_EQ(Text(demo, "interim", "url"), "");
}

TEST(DemoOfferTest, OfferAndStateForms) {
  const DemoOffer offer = OfferedDemo();
  EXPECT_EQ(
      jsonx::Encode(offer).value(),
      R"({"pharmacyName":"Demo-Apotheke","email":"demo@demo.kalvento.invalid",)"
      R"("account":{"baseUrl":"https://accounts.demo.kalvento.invalid/","instanceId":"demo"},)"
      R"("database":{"driver":"postgres"},"pharmacy":{"street":"Demostraße 1",)"
      R"("postalCode":"00000","city":"Demostadt","licenseNumber":"DEMO-0000",)"
      R"("responsiblePharmacist":"Demo Apothekerin"}})");
  State state{.setup_required = true, .storage_managed = true, .demo = offer};
  state.demo->database = {};
  const std::string text = jsonx::Encode(state).value();
  EXPECT_TRUE(text.starts_with(R"({"setupRequired":true,"storageManaged":true,"demo":{)")) << text;
  EXPECT_EQ(text.find("database"), std::string::npos) << text;
  EXPECT_EQ(jsonx::Encode(State{}).value(), R"({"setupRequired":false})");
  EXPECT_EQ(DemoConfig().account.base_url, offer.account.base_url);
}

}  // namespace
}  // namespace kalvento::setup
