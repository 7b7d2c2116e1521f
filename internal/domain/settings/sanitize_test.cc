/*
 * Checks what patches become against one fixed set of current settings, and after that the readers
 * of single values. Tests of accepted patches mostly go through Clean, which returns one member's
 * text; tests of refused patches call Sanitize themselves to look at the fault. Expected objects
 * list their members alphabetically, because a rewritten object is encoded from a sorted map.
 */
#include "internal/domain/settings/sanitize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/domain/settings/scalars.h"
#include "internal/domain/settings/settings_test_support.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::settings {
namespace {

// Settings with a secret behind every endpoint.
Settings Current() {
  Settings s = Defaults();
  // Agent s2 has a token but an empty address, which lets a patch agent without a url count as
  // unchanged.
  s.print_agents.text =
      R"([{"id":"s1","url":"http://10.0.0.5:9100","token":"tok-1"},{"id":"s2","url":"","token":"tok-2"}])";
  s.scale_agents = {jsonx::Raw{R"({"id":"w1","url":"http://10.0.0.6","token":"tok-w"})"}};
  s.hub = Hub{
      .url = "https://hub.example", .key = "hub-key", .auto_push = false, .auto_push_minutes = 60};
  s.interim = Interim{
      .url = "https://dash.example", .email = "a@b.de", .password = ossl::SecretBytes("pw")};
  // The capitals in the host matter to the partner key test, where a lower-case spelling must
  // count as the same endpoint.
  s.vododedi.api_base = "https://Partner.Example/api/v1";
  s.vododedi.partner_api_key = "pk";
  s.qes_agent = QesAgent{.url = "http://127.0.0.1:8089", .token = "qes"};
  return s;
}

// The markers keep a dropped member and a fault apart from real JSON text. EXPECT_TRUE is used
// with an explicit return because gtest's fatal assertions need a function that returns void.
std::string Clean(const std::string& patch, const std::string& member) {
  auto clean = Sanitize(patch, Current());
  EXPECT_TRUE(clean) << patch << ": " << clean.error().Message();
  if (!clean) return "<fault>";
  auto it = clean->find(member);
  return it == clean->end() ? "<dropped>" : it->second.text;
}

TEST(SanitizeTest, RefusesBodiesThatAreNotObjects) {
  // Covers other JSON types, null, an empty body and a truncated object, which must all give the
  // same fault code.
  for (const char* patch : {"[]", "\"x\"", "null", "", "{"}) {
    SCOPED_TRACE(patch);
    auto clean = Sanitize(patch, Current());
    ASSERT_FALSE(clean);
    EXPECT_TRUE(fixtures::FaultIs(clean.error(), "request.body_not_object"));
  }
  // An empty object is a valid patch that changes nothing.
  EXPECT_TRUE(Sanitize("{}", Current())->empty());
  // Members that may not be patched vanish without a fault. "Theme" is among them because names
  // are matched with their case, while "theme" is patchable.
  EXPECT_TRUE(Sanitize(R"({"users":[],"testMode":true,"workflow":{},"dataRefresh":{},"Theme":"x"})",
                       Current())
                  ->empty());
}

// A collection of the wrong kind is dropped, not reported: printAgents needs an array, roomConfig
// and stationProfiles an object. The theme has no required opening, so even 5 gets through at this
// stage.
TEST(SanitizeTest, CollectionMembersNeedTheirKind) {
  EXPECT_EQ(Clean(R"({"printAgents":null})", "printAgents"), "<dropped>");
  EXPECT_EQ(Clean(R"({"printAgents":{}})", "printAgents"), "<dropped>");
  EXPECT_EQ(Clean(R"({"roomConfig":[]})", "roomConfig"), "<dropped>");
  EXPECT_EQ(Clean(R"({"printAgents": []})", "printAgents"), "[]");
  EXPECT_EQ(Clean(R"({"stationProfiles":{"a":1}})", "stationProfiles"), R"({"a":1})");
  EXPECT_EQ(Clean(R"({"theme":5})", "theme"), "5");
}

TEST(SanitizeTest, AgentTokens) {
  struct Case {
    const char* agent;
    const char* want;
  };
  // The rows run through the same address with blanks around it (tok-1 kept, url left untrimmed),
  // a moved agent (token emptied), a moved agent with its own token, an unknown id, an agent whose
  // address is empty on both sides (tok-2 kept), and an element that is no object.
  for (const Case& c :
       std::vector<Case>{{R"({"id":"s1","url":" http://10.0.0.5:9100 "})",
                          R"({"id":"s1","token":"tok-1","url":" http://10.0.0.5:9100 "})"},
                         {R"({"id":"s1","url":"http://10.0.0.9"})",
                          R"({"id":"s1","token":"","url":"http://10.0.0.9"})"},
                         {R"({"id":"s1","url":"http://10.0.0.9","token":"neu"})",
                          R"({"id":"s1","token":"neu","url":"http://10.0.0.9"})"},
                         {R"({"id":"s3"})", R"({"id":"s3","token":""})"},
                         {R"({"id":"s2"})", R"({"id":"s2","token":"tok-2"})"},
                         {"7", "7"}}) {
    SCOPED_TRACE(c.agent);
    EXPECT_EQ(Clean(std::string(R"({"printAgents":[)") + c.agent + "]}", "printAgents"),
              std::string("[") + c.want + "]");
  }
  // Scale agents follow the same rule, though their stored form is a list of raw elements.
  EXPECT_EQ(Clean(R"({"scaleAgents":[{"id":"w1","url":"http://10.0.0.6"}]})", "scaleAgents"),
            R"([{"id":"w1","token":"tok-w","url":"http://10.0.0.6"}])");
}

TEST(SanitizeTest, HubAndInterimSecrets) {
  // With an unchanged address no key is written at all, so the result equals the patch.
  EXPECT_EQ(Clean(R"({"hub":{"url":"https://hub.example"}})", "hub"),
            R"({"url":"https://hub.example"})");
  EXPECT_EQ(Clean(R"({"hub":{"url":"https://other.example"}})", "hub"),
            R"({"key":"","url":"https://other.example"})");
  // No url in the patch reads as an empty address, which differs from the stored one and empties
  // the key.
  EXPECT_EQ(Clean(R"({"hub":{"autoPush":true}})", "hub"), R"({"autoPush":true,"key":""})");
  // The blanks around the e-mail are ignored in the comparison but stay in the result.
  EXPECT_EQ(Clean(R"({"interim":{"url":"https://dash.example","email":" a@b.de "}})", "interim"),
            R"({"email":" a@b.de ","url":"https://dash.example"})");
  // The address is the same here; the new e-mail alone empties the password.
  EXPECT_EQ(Clean(R"({"interim":{"url":"https://dash.example","email":"c@d.de"}})", "interim"),
            R"({"email":"c@d.de","password":"","url":"https://dash.example"})");
  // A hub that is no object is neither rewritten nor refused.
  EXPECT_EQ(Clean(R"({"hub":"x"})", "hub"), R"("x")");
}

TEST(SanitizeTest, PartnerKey) {
  struct Case {
    const char* vododedi;
    const char* want;
  };
  // In order: the same base in another spelling keeps pk, another path loses it, true removes it,
  // the string "true" does not, and a new key beats the removal and is trimmed. The last two rows
  // show that syncEnabled passes only as a boolean and that the unlisted "source" disappears.
  for (const Case& c : std::vector<Case>{
           {R"({"apiBase":"HTTPS://partner.example/api/v1/"})",
            R"({"apiBase":"HTTPS://partner.example/api/v1/","partnerApiKey":"pk"})"},
           {R"({"apiBase":"https://partner.example/api/v2"})",
            R"({"apiBase":"https://partner.example/api/v2","partnerApiKey":""})"},
           {R"({"removePartnerApiKey":true})", R"({"partnerApiKey":""})"},
           {R"({"removePartnerApiKey":"true"})", R"({"partnerApiKey":"pk"})"},
           {R"({"removePartnerApiKey":true,"partnerApiKey":" neu "})",
            R"({"partnerApiKey":"neu"})"},
           {R"({"syncEnabled":1,"source":"demo","catalogPath":"/c"})",
            R"({"catalogPath":"/c","partnerApiKey":"pk"})"},
           {R"({"syncEnabled": false })", R"({"partnerApiKey":"pk","syncEnabled": false })"}}) {
    SCOPED_TRACE(c.vododedi);
    auto got = Clean(std::string(R"({"vododedi":)") + c.vododedi + "}", "vododedi");
    // Raw members are kept as sent; compare compact forms.
    auto compact = jsonx::Parse(got);
    ASSERT_TRUE(compact);
    // Encoding both sides again removes differences in spacing, such as the blanks around false in
    // the last row.
    EXPECT_EQ(jsonx::Encode(*compact).value(), jsonx::Encode(jsonx::Parse(c.want).value()).value());
  }
}

TEST(SanitizeTest, SignatureAgentToken) {
  EXPECT_EQ(Clean(R"({"qesAgent":{}})", "qesAgent"), R"({"token":"qes"})");
  // A new address without a token empties the token, and the unknown member x is left out.
  EXPECT_EQ(Clean(R"({"qesAgent":{"url":"http://127.0.0.1:9000","x":1}})", "qesAgent"),
            R"({"token":"","url":"http://127.0.0.1:9000"})");
  EXPECT_EQ(Clean(R"({"qesAgent":{"token":" t2 "}})", "qesAgent"), R"({"token":"t2"})");
}

TEST(SanitizeTest, EndpointsThatReceiveCredentials) {
  struct Case {
    const char* patch;
    const char* field;  // empty: accepted
  };
  // Partner, hub and dashboard addresses must be https, while agents may use http. An agent list
  // is refused when one element is bad, even after a good one, and its field path carries no
  // index.
  for (const Case& c : std::vector<Case>{
           {R"({"vododedi":{"apiBase":"http://partner.example"}})", "vododedi.apiBase"},
           {R"({"vododedi":{"apiBase":"https://user:pw@partner.example"}})", "vododedi.apiBase"},
           {R"({"vododedi":{"apiBase":"partner.example"}})", "vododedi.apiBase"},
           {R"({"vododedi":{"apiBase":""}})", ""},
           {R"({"hub":{"url":"ftp://hub"}})", "hub.url"},
           {R"({"hub":{"url":"https://"}})", "hub.url"},
           {R"({"interim":{"url":"javascript:void"}})", "interim.url"},
           {R"({"interim":{"url":" https://dash.example/x "}})", ""},
           {R"({"qesAgent":{"url":"http://127.0.0.1:8089"}})", ""},
           {R"({"qesAgent":{"url":"file:///etc/passwd"}})", "qesAgent.url"},
           {R"({"printAgents":[{"id":"a","url":"http://10.0.0.7"},{"id":"b","url":"tcp://x"}]})",
            "printAgents.url"},
           {R"({"scaleAgents":[{"id":"a","url":"https://a@10.0.0.7"}]})", "scaleAgents.url"},
           {R"({"scaleAgents":[{"id":"a","url":""}]})", ""}}) {
    SCOPED_TRACE(c.patch);
    auto clean = Sanitize(c.patch, Current());
    // An empty expected field marks a patch that must be accepted, so the fault checks below are
    // skipped.
    if (*c.field == '\0') {
      EXPECT_TRUE(clean) << clean.error().Message();
      continue;
    }
    ASSERT_FALSE(clean);
    auto fault = apperr::From(clean.error());
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->code().String(), "validation.malformed");
    const auto* field = fault->params()->Find("field");
    // Stops here on a missing parameter, as the next line dereferences the pointer.
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(std::get<std::string>(*field), c.field);
  }
}

TEST(ScalarsTest, Number) {
  EXPECT_EQ(Number(R"(" 12.5 ")"), 12.5);
  EXPECT_EQ(Number("7"), 7.0);
  EXPECT_EQ(Number("-1e2"), -100.0);
  // Neither the words for special values nor 1e999, which is too large for a double, may come out
  // as a number.
  for (const char* raw : {"null", "true", "\"\"", "\"NaN\"", "\"Inf\"", "", " ", "[1]", "1e999"}) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(Number(raw), std::nullopt);
  }
  // The upper bound itself is allowed. A fraction or a value past the bound gives the fallback 4,
  // not the nearest allowed number.
  EXPECT_EQ(BoundedInteger("24", 1, 24, 4), 24);
  EXPECT_EQ(BoundedInteger("24.5", 1, 24, 4), 4);
  EXPECT_EQ(BoundedInteger("25", 1, 24, 4), 4);
  EXPECT_EQ(BoundedInteger("\"7\"", 1, 24, 4), 7);
}

TEST(ScalarsTest, TextHelpers) {
  EXPECT_EQ(NormalizeBrandColor("\"#A1B2C3\""), "#a1b2c3");
  // Too short, padded with a blank, not a string, and a letter outside the hexadecimal digits.
  for (const char* raw : {"\"#abc\"", "\" #a1b2c3\"", "123456", "\"#a1b2cg\""}) {
    EXPECT_EQ(NormalizeBrandColor(raw), "") << raw;
  }
  // Sixty distinct names, so that only the limit of 50 can shorten the list.
  std::vector<jsonx::Raw> names;
  for (int i = 0; i < 60; ++i) names.push_back(jsonx::Raw{"\"Name " + std::to_string(i) + "\""});
  EXPECT_EQ(NormalizeOperatorOptions(names).size(), 50u);
  // 81 characters are one too many and 80 just fit. "jorg" has the same person-name key as "Jörg",
  // so the first spelling stays.
  const std::vector<jsonx::Raw> odd = {jsonx::Raw{"\"" + std::string(81, 'a') + "\""},
                                       jsonx::Raw{"\"" + std::string(80, 'b') + "\""},
                                       jsonx::Raw{"\"Jörg\""}, jsonx::Raw{"\"jorg\""}};
  EXPECT_EQ(NormalizeOperatorOptions(odd),
            (std::vector<std::string>{std::string(80, 'b'), "Jörg"}));
  EXPECT_EQ(StringList(std::vector<jsonx::Raw>{{"\" a \""}, {"\"\""}, {"1"}, {"null"}}),
            (std::vector<std::string>{" a "}));
  // The outer blanks and last slashes go, then only scheme and host are lower-cased; the slash
  // before the question mark is kept.
  EXPECT_EQ(EndpointKey(" HTTPS://Host.Example/Path/?Q// "), "https://host.example/Path/?Q");
  EXPECT_EQ(EndpointKey("Host/Path"), "host/path");
}

}  // namespace
}  // namespace kalvento::domain::settings
