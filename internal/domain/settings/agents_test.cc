/*
 * Checks the agent lookup, the daily pharmacist rules and the two patches against small hand-built
 * inputs. Settings cases start from Defaults() and change the members under test, while patch
 * cases compare the exact JSON text. Several tests alter one fixture step by step, so the order of
 * statements inside them matters.
 */
#include "internal/domain/settings/agents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::settings {
namespace {

// An enabled value of nullopt stands for a member missing in the JSON, which is different from
// false.
StationAgent Agent(std::string id, std::optional<bool> enabled, std::string label = "") {
  StationAgent a;
  a.id = std::move(id);
  a.enabled = enabled;
  a.label = std::move(label);
  return a;
}

TEST(StationAgentTest, Resolve) {
  const std::vector<StationAgent> agents = {Agent("s1", false), Agent("s2", true)};
  // The station's own agent is disabled, so the lookup moves on to the first enabled one.
  EXPECT_EQ(ResolveStationAgent(agents, "s1")->id, "s2");
  EXPECT_EQ(ResolveStationAgent(agents, " s2 ")->id, "s2");
  EXPECT_EQ(ResolveStationAgent(agents, "")->id, "s2");
  const std::vector<StationAgent> off = {Agent("s1", false), Agent("s2", false)};
  EXPECT_EQ(ResolveStationAgent(off, "s1"), std::nullopt);
  // Both twins count as enabled, since a missing flag means enabled; list order then picks "A".
  const std::vector<StationAgent> twins = {Agent("s1", std::nullopt, "A"), Agent("s1", true, "B")};
  EXPECT_EQ(ResolveStationAgent(twins, "s1")->label, "A");
}

TEST(StationAgentTest, FromSettings) {
  Settings s = Defaults();
  EXPECT_EQ(PrintAgentFor(s, "s1"), std::nullopt);
  s.print_agents.text = R"([{"id":"s1","url":"http://p","token":"t","extra":1}])";
  auto print = PrintAgentFor(s, "s1");
  ASSERT_TRUE(print);
  EXPECT_EQ(print->url, "http://p");
  // The quotes are part of the search because the bare letter also occurs in key names such as
  // "token".
  EXPECT_EQ(print->String().find("\"t\""), std::string::npos);
  s.print_agents.text = "{broken";
  EXPECT_EQ(PrintAgentFor(s, "s1"), std::nullopt);
  s.scale_agents = {jsonx::Raw{R"({"chargeAuto":true,"enabled":false,"id":"w1"})"},
                    jsonx::Raw{R"({"chargeAuto":false,"id":"w2","url":"http://w"})"}};
  // w1 is disabled, so its station gets w2; chargeAuto is no StationAgent member and is ignored.
  EXPECT_EQ(ScaleAgentFor(s, "w1")->id, "w2");
}

TEST(ResponsiblePharmacistTest, NominationCountsOnItsDayInTheZone) {
  auto berlin = clock::LoadZone("Europe/Berlin");
  ASSERT_TRUE(berlin);
  Settings s = Defaults();
  s.cannabis.responsible_pharmacist = " Dr. Stamm ";
  s.cannabis.daily_pharmacist_name = " Dr. Tag ";
  s.cannabis.daily_pharmacist_date = "2025-03-08";
  // 23:30 UTC on the 7th is already the 8th in Berlin.
  const clock::Instant late = clock::ParseRFC3339("2025-03-07T23:30:00Z").value();
  EXPECT_EQ(ResponsiblePharmacist(s, late, *berlin), "Dr. Tag");
  // The same instant is still the 7th in UTC, so the nomination for the 8th does not count.
  EXPECT_EQ(ResponsiblePharmacist(s, late, clock::UTC()), "Dr. Stamm");
  EXPECT_EQ(ResponsiblePharmacist(s, late, nullptr), "Dr. Stamm");
  const clock::Instant next = clock::ParseRFC3339("2025-03-09T10:00:00Z").value();
  EXPECT_EQ(ResponsiblePharmacist(s, next, *berlin), "Dr. Stamm");
  // Names the same day but has nine characters, so IsDay refuses it.
  s.cannabis.daily_pharmacist_date = "2025-3-08";
  EXPECT_EQ(ResponsiblePharmacist(s, late, *berlin), "Dr. Stamm");
}

TEST(DailyPharmacistPatchTest, ValidatedJSON) {
  struct Case {
    const char* name;
    const char* date;
    const char* code;  // empty: accepted
  };
  for (const Case& c : std::vector<Case>{{"A", "2024-02-30", "validation.malformed"},
                                         {"A", "2024-2-05", "validation.malformed"},
                                         {"A", "2023-02-29", "validation.malformed"},
                                         {" ", "2024-02-05", "validation.required"},
                                         {"A", "", "validation.required"},
                                         {"A", "2024-02-29", ""}}) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.date);
    const DailyPharmacistPatch patch{{c.name, c.date}};
    auto got = patch.ValidatedJSON();
    if (*c.code == '\0') {
      EXPECT_TRUE(got);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(apperr::From(got.error())->code().String(), c.code);
    }
  }
  const DailyPharmacistPatch patch{{" Dr. A ", " 2024-02-05 "}};
  // The expected text fixes the member order too: name before date, as listed in JsonFields.
  EXPECT_EQ(patch.ValidatedJSON().value(),
            R"({"cannabis":{"dailyPharmacistName":"Dr. A","dailyPharmacistDate":"2024-02-05"}})");
}

TEST(AdoptPharmacyTest, FillsOnlyEmptyMembers) {
  Pharmacy current;
  current.name = "Alte Apotheke";
  current.logo_url = "https://logo.example/a.png";
  Discovered found;
  found.phone = "0301234";
  // Only a phone is found, which does not identify a pharmacy.
  EXPECT_TRUE(AdoptPharmacy(current, found)->patch.empty());

  found.name = "Neue Apotheke";
  found.street = " Hauptstr. 1 ";
  found.logo_url = " https://logo.example/a.png ";
  auto a = AdoptPharmacy(current, found);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->members, (std::vector<std::string>{"street", "phone"}));
  // The members follow adoption order, street then phone, while the patch is sorted by key. The
  // padded logo address equals the stored one after trimming and is left out.
  EXPECT_EQ(a->patch, R"({"pharmacy":{"phone":"0301234","street":"Hauptstr. 1"}})");

  found.logo_url = "https://cdn.example/b.png";
  EXPECT_EQ(AdoptPharmacy(current, found)->members.back(), "logoUrl");
  for (const char* logo : {"http://cdn.example/b.png", "https:///b.png", "file:///etc/x",
                           "https://u:p@cdn.example/b.png"}) {
    // The four addresses fail on scheme, missing host, scheme and user info. Street and phone are
    // still adopted, so back() has an element to read.
    found.logo_url = logo;
    EXPECT_NE(AdoptPharmacy(current, found)->members.back(), "logoUrl") << logo;
  }
}

}  // namespace
}  // namespace kalvento::domain::settings
