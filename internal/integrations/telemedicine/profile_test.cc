// The pharmacy profile: the footer's fields, the record's precedence, the
// logo rules, and the profile through sign-in and its refresh against the
// test dashboard.

#include "internal/integrations/telemedicine/profile.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/integrations/telemedicine/dashboard_test_support.h"
#include "internal/integrations/telemedicine/errors.h"

namespace kalvento::integrations::telemedicine {
namespace profile_test {

using dashboardtest::Fixture;
namespace shoptest = shop::shoptest;

jsonx::Value Parse(std::string_view text) {
  jsonx::Value v;
  if (!jsonx::Decode(text, v)) throw errs::Panic("profile_test: bad JSON");
  return v;
}

PharmacyRecord RecordOf(std::string_view json) {
  PharmacyRecord r;
  if (!jsonx::Decode(json, r)) throw errs::Panic("profile_test: bad record");
  return r;
}

TEST(PharmacyFooterTest, Fields) {
  const struct {
    const char* name;
    std::string footer;
    FooterFields want;
  } cases[] = {
      {"address block",
       "**Adresse**:br- Hauptstraße 12:br• 50667 Köln\n**Kontakt**:br99999 Elsewhere",
       {.street = "Hauptstraße 12", .zip = "50667", .city = "Köln"}},
      {"telephone text with &nbsp;",
       "[0221&nbsp;12\u00a034  56](tel:+4922112345) [info@apo.de](mailto:info@apo.de)",
       {.phone = "0221 12 34 56", .email = "info@apo.de"}},
      {"bare telephone and mail links",
       "(tel:+4922112345) x mailto:post@apo.de)",
       {.phone = "4922112345", .email = "post@apo.de"}},
      {"Telefon and @ lines are no street",
       "**Adresse**\nTelefon 0221 1234\nmail 1@apo.de\nRing 3\nWeg 4\n50667 Köln\n"
       "80331 München",
       {.street = "Ring 3", .zip = "80331", .city = "München"}},
      {"no block", "nothing here", {}},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(ParsePharmacyFooter(tc.footer), tc.want) << tc.name;
  }
}

TEST(PharmacyProfileTest, RecordFirstThenFooterAndLogoRules) {
  const PharmacyProfile p = ProfileOf(
      "https://dash.example",
      RecordOf(R"({"id":3,"name":" Apo ","street":"","city":"Bonn","logo":{"data":{"attributes":)"
               R"({"url":"/media/logo.png"}}},"logoUrl":"https://x/y.png","footer":[)"
               R"({"column":"**Adresse**:brMarkt 1:br53111 Bonn-Mitte"},)"
               R"j({"column":"[0228 1](tel:02281)"}]})j"));
  EXPECT_EQ(p, (PharmacyProfile{.name = "Apo",
                                .street = "Markt 1",
                                .zip = "53111",
                                .city = "Bonn",
                                .phone = "0228 1",
                                .logo_url = "https://dash.example/media/logo.png"}));
  EXPECT_TRUE(IdentifiedProfile(p));

  const struct {
    const char* logo;
    const char* want;
  } logos[] = {
      {R"("logoUrl":"logo.png")", ""},
      {R"("logoUrl":"HTTPS://x/logo.png")", ""},
      {R"("logoUrl":" http://x/logo.png ")", "http://x/logo.png"},
      {R"("logo":{"data":null},"logoUrl":"/l.png")", "https://dash.example/l.png"},
  };
  for (const auto& tc : logos) {
    EXPECT_EQ(
        ProfileOf("https://dash.example", RecordOf(std::string("{") + tc.logo + "}")).logo_url,
        tc.want)
        << tc.logo;
  }
  EXPECT_FALSE(IdentifiedProfile(ProfileOf("", RecordOf(R"({"id":1,"phone":"1"})"))));
}

TEST(PharmacyProfileTest, SignInFindsItAndARefreshRediscovers) {
  Fixture f;
  f.platform.SetAccountPharmacy(
      Parse(R"({"id":7,"name":"Sonnen-Apotheke","street":"Allee 2","zip":"10115",)"
            R"("city":"Berlin","logoUrl":"/logo.svg"})"));
  auto p = f.adapter->PharmacyProfile(f.c, f.pharmacy);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->name, "Sonnen-Apotheke");
  EXPECT_EQ(p->logo_url, f.platform.DashboardURL() + "/logo.svg");
  const std::size_t reads = f.platform.RequestsTo("/api/account/me").size();

  // Signed in before: the refresh reads the account again.
  f.platform.SetAccountPharmacy(Parse(R"({"id":7,"name":"Neu","city":"Berlin"})"));
  auto fresh = f.adapter->RefreshPharmacyProfile(f.c, f.pharmacy);
  ASSERT_TRUE(fresh) << fresh.error().Message();
  EXPECT_EQ(fresh->name, "Neu");
  EXPECT_EQ(f.platform.RequestsTo("/api/account/me").size(), reads + 1);

  // A failing refresh keeps the last good profile.
  f.platform.SetAccountPharmacy(Parse(R"({"id":7})"));
  f.platform.Script("GET", "/", shoptest::Refuse(500));
  auto failed = f.adapter->RefreshPharmacyProfile(f.c, f.pharmacy);
  ASSERT_FALSE(failed);
  auto kept = f.adapter->PharmacyProfile(f.c, f.pharmacy);
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(kept->name, "Neu");
}

}  // namespace profile_test
}  // namespace kalvento::integrations::telemedicine
