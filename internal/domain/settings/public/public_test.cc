#include "internal/domain/settings/public/public.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kalvento::domain::settings::public_ {
namespace {

std::string Shown(const settings::Settings& s) {
  auto text = jsonx::Encode(Of(s));
  EXPECT_TRUE(text) << text.error().Message();
  return text ? *text : "";
}

TEST(PublicTest, NoSecretValueReachesTheView) {
  settings::Settings s = settings::Defaults();
  s.vododedi.partner_api_key = "secret-partner";
  s.qes_agent.token = "secret-qes";
  s.hub.key = "secret-hub";
  s.interim.password = ossl::SecretBytes("secret-interim");
  s.tool_password_hash = "secret-tool";
  s.auswertung_admin_hash = "secret-admin";
  s.staff_stations["u1"] = settings::StaffStation{"secret-pin", {"versand"}};
  s.print_agents.text =
      R"([{"id":"s1","url":"http://p","token":"secret-print","apiKey":"secret-apikey"}])";
  s.scale_agents = {jsonx::Raw{R"({"chargeAuto":true,"id":"w1","token":"secret-scale"})"}};
  s.users.text = R"([{"id":"u1","passwordHash":"secret-user","PIN":"secret-userpin"}])";
  const std::string text = Shown(s);
  for (const char* secret : {"secret-partner", "secret-qes", "secret-hub", "secret-interim",
                             "secret-tool", "secret-admin", "secret-pin", "secret-print",
                             "secret-apikey", "secret-scale", "secret-user", "secret-userpin"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  for (const char* member : {"\"dataRefresh\"", "\"testMode\"", "\"toolPasswordHash\"",
                             "\"partnerApiKey\"", "\"pinHash\"", "\"token\""}) {
    EXPECT_EQ(text.find(member), std::string::npos) << member;
  }
  for (const char* flag :
       {R"("hasPartnerApiKey":true)", R"("qesAgent":{"url":"","hasToken":true})",
        R"("hasKey":true)", R"("hasPassword":true},"wawi")", R"("hasAuswertungAdmin":true)",
        R"("staffStations":{"u1":{"positions":["versand"],"hasPin":true}})",
        R"("printAgents":[{"hasToken":true,"id":"s1","url":"http://p"}])",
        R"("scaleAgents":[{"chargeAuto":true,"hasToken":true,"id":"w1"}])",
        R"("users":[{"id":"u1"}])"}) {
    EXPECT_NE(text.find(flag), std::string::npos) << flag << "\n" << text.substr(0, 200);
  }
}

// The names of the top-level members in the order the text writes them.
std::vector<std::string> TopMembers(std::string_view text) {
  std::vector<std::string> names;
  auto value = jsonx::Parse(text);
  EXPECT_TRUE(value && value->is_object()) << text;
  if (value && value->is_object()) {
    for (const jsonx::Value::Member& m : value->object()) names.push_back(m.name);
  }
  return names;
}

// The stored order is pinned beside the stored settings; the view writes
// the members it shares with them in that order, then its own.
TEST(PublicTest, MembersInTheStoredOrderThenTheFlags) {
  settings::Settings s = settings::Defaults();
  s.interim.password = ossl::SecretBytes("pw-1");
  EXPECT_EQ(TopMembers(Shown(s)), (std::vector<std::string>{"pharmacy",
                                                            "cannabis",
                                                            "workflow",
                                                            "watermark",
                                                            "barcodeOnPrescription",
                                                            "print",
                                                            "printAgents",
                                                            "scaleAgents",
                                                            "stationProfiles",
                                                            "roomConfig",
                                                            "protokollVorlagen",
                                                            "vododedi",
                                                            "qesAgent",
                                                            "privacy",
                                                            "hub",
                                                            "interim",
                                                            "wawi",
                                                            "tables",
                                                            "plugins",
                                                            "users",
                                                            "staffStations",
                                                            "theme",
                                                            "hasPassword",
                                                            "hasAuswertungAdmin"}));
  // The stored form keeps the dashboard password itself; the view only says it is set.
  auto encoded = jsonx::Encode(s);
  ASSERT_TRUE(encoded) << encoded.error().Message();
  EXPECT_NE(encoded->find(R"("password":"pw-1")"), std::string::npos);
  EXPECT_NE(Shown(s).find(R"("hasPassword":true)"), std::string::npos);
}

TEST(PublicTest, AgentsAndRoster) {
  settings::Settings s = settings::Defaults();
  s.print_agents.text = R"([{"id":"a","token":""},7,null,{"id":"b","shippingLabel":"x"}])";
  const Settings p = Of(s);
  ASSERT_EQ(p.print_agents.size(), 2u);
  EXPECT_FALSE(p.print_agents[0].has_token);
  // A name that merely holds the letters of a secret word is no secret.
  EXPECT_EQ(p.print_agents[1].fields.at("shippingLabel").text, R"("x")");
  s.staff_stations["u2"] = settings::StaffStation{"", {}};
  EXPECT_NE(Shown(s).find(R"("u2":{"positions":[],"hasPin":false})"), std::string::npos);
}

// A secret one level down or deeper, in an object or a list, goes as a
// top-level one does: every fragment that makes a name secret-like, in any
// case, at every depth of agents and roster entries.
TEST(PublicTest, SecretLikeMembersGoAtEveryDepth) {
  struct Case {
    const char* name;  // a secret-like member name
  };
  const Case cases[] = {{"hash"},        {"pinHash"},         {"PinHash"}, {"Password"},
                        {"oldPassword"}, {"token"},           {"TOKEN"},   {"accessTokens"},
                        {"secret"},      {"clientSecret"},    {"apikey"},  {"apiKey"},
                        {"APIKey"},      {"partner_api_key"}, {"pin"},     {"PIN"},
                        {"pin-code"},    {"userpassword"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const std::string nested = R"({"keep":1,")" + name + R"(":"secret-1","deeper":[{")" + name +
                               R"(":"secret-2","label":"a"},[{")" + name + R"(":"secret-3"}]]})";
    settings::Settings s = settings::Defaults();
    s.print_agents.text = R"([{"id":"p","nested":)" + nested + "}]";
    s.scale_agents = {jsonx::Raw{R"({"id":"w","nested":)" + nested + "}"}};
    s.users.text = R"([{"id":"u","profile":)" + nested + "}]";
    const std::string text = Shown(s);
    for (const char* secret : {"secret-1", "secret-2", "secret-3"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
    const std::string kept = R"({"deeper":[{"label":"a"},[{}]],"keep":1})";
    EXPECT_NE(text.find(R"("printAgents":[{"hasToken":false,"id":"p","nested":)" + kept),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("users":[{"id":"u","profile":)" + kept), std::string::npos) << text;
  }
  // Nested values without secrets are kept as they were written.
  settings::Settings s = settings::Defaults();
  s.print_agents.text = R"([{"id":"p","nested":{"z":1, "a":[2.50]}}])";
  EXPECT_EQ(Of(s).print_agents[0].fields.at("nested").text, R"({"z":1, "a":[2.50]})");
}

// Names whose letters merely contain a secret word stay, at every depth.
TEST(PublicTest, NamesThatOnlyHoldTheLettersOfASecretStay) {
  const char* const names[] = {"shippingLabel",  "spinner",      "opinion", "label",
                               "keyboardLayout", "hashtagColor", "mapping", "apiBase"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(IsSecretKey(name));
    settings::Settings s = settings::Defaults();
    const std::string member = R"(")" + std::string(name) + R"(":"shown")";
    s.print_agents.text = "[{" + member + R"(,"nested":[{)" + member + "}]}]";
    s.users.text = R"([{"id":"u","profile":{)" + member + "}}]";
    const std::string text = Shown(s);
    EXPECT_NE(text.find(R"("nested":[{)" + member + "}]"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("profile":{)" + member + "}"), std::string::npos) << text;
  }
}

TEST(PublicTest, HubMinutesAndEmptyObjects) {
  settings::Settings s = settings::Defaults();
  for (auto [stored, shown] : std::vector<std::pair<int, int>>{{0, 60}, {3, 5}, {15, 15}}) {
    s.hub.auto_push_minutes = stored;
    EXPECT_EQ(Of(s).hub.auto_push_minutes, shown) << stored;
  }
  s.station_profiles = {};
  s.room_config = {};
  EXPECT_EQ(Of(s).station_profiles.text, "{}");
  EXPECT_EQ(Of(s).room_config.text, "{}");
}

}  // namespace
}  // namespace kalvento::domain::settings::public_
