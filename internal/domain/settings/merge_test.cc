/*
 * Pins down how a stored JSON settings document becomes a Settings value, how that value is
 * written back and what it prints. Small JSON snippets go through Merge, usually by way of
 * MustMerge, and the resulting fields are compared with literals or with Defaults(). Two outcomes
 * are kept apart: a document of the wrong shape is refused with a validation error, while many
 * unusable values inside a well-formed document quietly fall back. The last tests go the other
 * way, through Encode and the stream operator, to check that saved text merges to the same value
 * and that secrets stay out of printed output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/domain/settings/settings.h"
#include "internal/domain/settings/settings_test_support.h"
#include "internal/domain/weighing/values.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::settings {
namespace {

// Uses EXPECT because ASSERT macros can't be used in a function that returns a value. After a
// refused document the caller therefore keeps running on a plain Settings{}, so later mismatches
// in the same test may only be follow-ups of this failure.
Settings MustMerge(const std::string& doc) {
  auto s = Merge(doc);
  EXPECT_TRUE(s) << doc << ": " << s.error().Message();
  return s ? *s : Settings{};
}

TEST(MergeTest, BlankDocumentsGiveTheDefaults) {
  EXPECT_EQ(MustMerge(""), Defaults());
  EXPECT_EQ(MustMerge(" \n\t "), Defaults());
  EXPECT_EQ(MustMerge("{}"), Defaults());
  // A null section counts as absent, whereas a bare null as the whole document is refused in the
  // next test.
  EXPECT_EQ(MustMerge(R"({"cannabis":null,"hub":null,"users":null,"protokollVorlagen":null})"),
            Defaults());
}

TEST(MergeTest, RefusesShapesThatAreNotTheDocument) {
  // Covers a wrong root, broken JSON, a section or member of the wrong type, and an unknown
  // member. Leniency differs by member: the string "true" is refused for hub.autoPush, yet
  // CannabisCleaning shows it being tolerated for produkttypPflicht.
  for (const char* doc :
       {"null", "[]", "\"x\"", "{", R"({"cannabis":"x"})", R"({"pharmacy":{"name":5}})",
        R"({"hub":{"autoPush":"true"}})", R"({"workflow":{"unknown":1}})"}) {
    SCOPED_TRACE(doc);
    auto s = Merge(doc);
    // Must be an ASSERT, since error() may only be read when there is no value.
    ASSERT_FALSE(s);
    EXPECT_TRUE(fixtures::FaultIs(s.error(), "validation.malformed")) << s.error().Message();
  }
}

TEST(MergeTest, AcceptanceMailLimitsCountBytes) {
  struct Case {
    const char* member;
    std::size_t limit;
  };
  // Each limit is probed from both sides: exactly the limit is accepted, one byte more is out of
  // range. Unlike the fallback cases further down, an overlong text fails the whole merge.
  for (const Case& c :
       {Case{"autoRezeptannahmeMailText", 100000}, Case{"autoRezeptannahmeMailSubject", 1000},
        Case{"autoRezeptannahmeMailTemplateId", 256}}) {
    SCOPED_TRACE(c.member);
    const auto doc = [&](std::size_t n) {
      return std::string(R"({"cannabis":{")") + c.member + R"(":")" + std::string(n, 'a') + "\"}}";
    };
    EXPECT_TRUE(Merge(doc(c.limit)));
    auto over = Merge(doc(c.limit + 1));
    ASSERT_FALSE(over);
    EXPECT_TRUE(fixtures::FaultIs(over.error(), "validation.out_of_range"));
  }
  // Multi-byte characters count by their bytes.
  std::string text;
  // Each "ä" takes two bytes in UTF-8, so 129 of them make 258 bytes and exceed the limit of 256,
  // although a count of characters would let them pass.
  for (int i = 0; i < 129; ++i) text += "ä";
  EXPECT_FALSE(Merge(R"({"cannabis":{"autoRezeptannahmeMailTemplateId":")" + text + "\"}}"));
}

TEST(MergeTest, StaffPinTimeoutHours) {
  struct Case {
    const char* stored;
    std::int64_t want;
  };
  // The values are spliced in as raw JSON, so quotes matter: "12" in quotes is still read as the
  // number 12, while "viele" is not a number and gives the default 4. 24 is the highest value
  // shown to be accepted; 25, 0 and the fraction 12.5 all become 4 rather than being clamped or
  // rounded.
  for (const Case& c : std::vector<Case>{{"24", 24},
                                         {"25", 4},
                                         {"0", 4},
                                         {"12.5", 4},
                                         {"\"viele\"", 4},
                                         {"\"12\"", 12},
                                         {"null", 4},
                                         {"true", 4}}) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(MustMerge(std::string(R"({"cannabis":{"staffPinTimeoutHours":)") + c.stored + "}}")
                  .cannabis.staff_pin_timeout_hours,
              c.want);
  }
}

TEST(MergeTest, ToleranceReadsTheLegacyGramsOnlyWithoutAPercentNumber) {
  struct Case {
    const char* cannabis;
    double want;
  };
  const double from_grams = weighing::PercentFromLegacyGrams(0.1);
  // What counts is whether the percent member holds a number, not whether that number is usable.
  // 0.05 is a number, so the grams are ignored and the result is the default 1.0; null and "x" are
  // not numbers, so the 0.1 grams are converted instead. Grams can be refused too: 6 ends at 1.0.
  for (const Case& c : std::vector<Case>{
           {R"({"weighTolerancePercent":0.05,"weighToleranceGrams":0.1})", 1.0},
           {R"({"weighTolerancePercent":2.5,"weighToleranceGrams":0.1})", 2.5},
           {R"({"weighTolerancePercent":"3"})", 3.0},
           {R"({"weighToleranceGrams":0.1})", from_grams},
           {R"({"weighTolerancePercent":null,"weighToleranceGrams":0.1})", from_grams},
           {R"({"weighTolerancePercent":"x","weighToleranceGrams":0.1})", from_grams},
           {R"({"weighToleranceGrams":6})", 1.0},
           {R"({})", 1.0}}) {
    SCOPED_TRACE(c.cannabis);
    EXPECT_DOUBLE_EQ(MustMerge(std::string(R"({"cannabis":)") + c.cannabis + "}")
                         .cannabis.weigh_tolerance_percent,
                     c.want);
  }
}

TEST(MergeTest, CannabisCleaning) {
  const Settings s = MustMerge(R"({"cannabis":{
      "produkttypPflicht":"true","autoRezeptModus":"nurFreigegebene ",
      "autoRezeptannahmeSendMail":false,"autoRezeptannahmeMailSubject":"Hallo",
      "packmittelOptions":["", 3, " Dose "],"bovedaOptions":[],
      "abfuellerOptions":[" Anna ","ANNA","Änna",7,"Tab\tName","a\u200bb","Bernd"],
      "haNumber":"  HA-7 ","cannabisEtikettPrinter":{"printer":"P1","agentId":"a"}}})");
  const Cannabis& c = s.cannabis;
  // Only a JSON true switches this on; the string "true" reads as false. The mode below is matched
  // exactly, so the trailing space in "nurFreigegebene " is enough to make it fall back to "alle".
  EXPECT_FALSE(c.require_product_type);
  EXPECT_EQ(c.acceptance_mode, "alle");
  // The mail switches are optional: a stored false must stay distinguishable from a member that
  // was never set, which is nullopt.
  EXPECT_EQ(c.auto_acceptance_send_mail, false);
  EXPECT_EQ(c.auto_acceptance_send_bcc, std::nullopt);
  EXPECT_EQ(c.auto_acceptance_mail_subject, "Hallo");
  // Packaging options lose empty and non-string entries but keep their spaces, while operator
  // names below are trimmed as well. Of the seven operator entries only "Anna" and "Bernd" remain;
  // "ANNA" and "Änna" do not survive next to "Anna".
  EXPECT_EQ(c.packaging_options, (std::vector<std::string>{" Dose "}));
  EXPECT_TRUE(c.boveda_options.empty());
  EXPECT_EQ(c.operator_options, (std::vector<std::string>{"Anna", "Bernd"}));
  EXPECT_EQ(c.ha_number, "  HA-7 ");
  EXPECT_EQ(c.label_printer.printer, "P1");
  EXPECT_EQ(c.label_printer.scale, "printerDefault");
  EXPECT_EQ(c.label_printer.agent_id, "a");
  EXPECT_EQ(c.protocol_printer, PrintConfig{});
  EXPECT_TRUE(
      MustMerge(R"({"cannabis":{"produkttypPflicht": true }})").cannabis.require_product_type);
  // Null brings back the default list, in contrast to the empty array above, which stays empty.
  EXPECT_EQ(MustMerge(R"({"cannabis":{"packmittelOptions":null}})").cannabis.packaging_options,
            Defaults().cannabis.packaging_options);
}

TEST(MergeTest, RetentionFallsBackPerMember) {
  // Each retention value falls back alone: the marker value 20 becomes 180 while the 30 beside it
  // is kept. In the second document the quoted "3" is read as a number.
  const Settings s =
      MustMerge(R"({"privacy":{"labelPayloadRetentionDays":30,"labelMarkerRetentionDays":20}})");
  EXPECT_EQ(s.privacy.label_payload_retention_days, 30);
  EXPECT_EQ(s.privacy.label_marker_retention_days, 180);
  const Settings t =
      MustMerge(R"({"privacy":{"labelPayloadRetentionDays":"3","labelMarkerRetentionDays":45}})");
  EXPECT_EQ(t.privacy.label_payload_retention_days, 3);
  EXPECT_EQ(t.privacy.label_marker_retention_days, 45);
}

TEST(MergeTest, PartnerConnectionWords) {
  struct Case {
    const char* vododedi;
    std::string source;
    bool sync;
  };
  // The source is trimmed and compared without regard to case, and " Partner " is stored as
  // "partner-api". An unknown word such as "shop" becomes empty instead of failing. Sync is on
  // unless the document holds a real JSON false; the string "false" leaves it on.
  for (const Case& c : std::vector<Case>{{R"({"source":" Partner "})", "partner-api", true},
                                         {R"({"source":"partner-api"})", "partner-api", true},
                                         {R"({"source":"DEMO"})", "demo", true},
                                         {R"({"source":"interim"})", "interim", true},
                                         {R"({"source":"shop"})", "", true},
                                         {R"({"syncEnabled":"false"})", "", true},
                                         {R"({"syncEnabled": false })", "", false}}) {
    SCOPED_TRACE(c.vododedi);
    const Settings s = MustMerge(std::string(R"({"vododedi":)") + c.vododedi + "}");
    EXPECT_EQ(s.vododedi.source, c.source);
    EXPECT_EQ(s.vododedi.sync_enabled, c.sync);
  }
  const Settings s = MustMerge(
      R"({"vododedi":{"apiBase":" https://x/ ","orderWindowDays":400},"qesAgent":{"token":" t "}})");
  EXPECT_EQ(s.vododedi.api_base, "https://x/");
  EXPECT_EQ(s.vododedi.order_window_days, 30);
  EXPECT_EQ(s.qes_agent.token, "t");
}

TEST(MergeTest, Collections) {
  // These collections are held as JSON text, so a container of the wrong kind is replaced by an
  // empty one of the right kind: "[]" for agents, "{}" for station profiles. The room
  // configuration goes back to its default instead.
  EXPECT_EQ(MustMerge(R"({"printAgents":{"a":1}})").print_agents.text, "[]");
  EXPECT_EQ(MustMerge(R"({"printAgents":[]})").print_agents.text, "[]");
  EXPECT_EQ(MustMerge(R"({"printAgents":[{"id":"s1"}]})").print_agents.text, R"([{"id":"s1"}])");
  EXPECT_EQ(MustMerge(R"({"stationProfiles":[1]})").station_profiles.text, "{}");
  EXPECT_EQ(MustMerge(R"({"roomConfig":"x"})").room_config, Defaults().room_config);
  EXPECT_EQ(MustMerge(R"({"users":null})").users.text, "[]");

  const Settings s =
      MustMerge(R"({"scaleAgents":[{"url":"u","id":" s1 ","chargeAuto":"true","b":1},{"url":"v"},)"
                R"({"id":"  "},7,{"id":"s2","chargeAuto":true}]})");
  // Of five entries two survive; those with no id, with a blank id or that are not objects are
  // dropped. For the first survivor the id is trimmed, the string "true" becomes false, the
  // unknown member b is kept and the keys come out sorted.
  ASSERT_EQ(s.scale_agents.size(), 2u);
  EXPECT_EQ(s.scale_agents[0].text, R"({"b":1,"chargeAuto":false,"id":"s1","url":"u"})");
  EXPECT_EQ(s.scale_agents[1].text, R"({"chargeAuto":true,"id":"s2"})");
  EXPECT_TRUE(MustMerge(R"({"scaleAgents":{"id":"s1"}})").scale_agents.empty());

  const Settings t = MustMerge(
      R"({"staffStations":{"a":{"positions":["apotheker","koch"]},"b":{"positions":["x"]},)"
      R"("c":{"pinHash":"h"},"d":"x"}})");
  // Station a loses only the unknown position "koch". Station b has no known position left and no
  // PIN hash, so it disappears, while c stays for its hash alone; d is not an object.
  ASSERT_EQ(t.staff_stations.size(), 2u);
  EXPECT_EQ(t.staff_stations.at("a").positions, (std::vector<std::string>{"apotheker"}));
  EXPECT_EQ(t.staff_stations.at("a").pin_hash, "");
  EXPECT_EQ(t.staff_stations.at("c").pin_hash, "h");
}

TEST(MergeTest, RemainingMembers) {
  const Settings s = MustMerge(
      R"({"plugins":{"defektur":false},"hub":{"autoPushMinutes":2},"tables":{"defaultPageSize":30},)"
      R"("dataRefresh":{"intervalMinutes":"60"},"pharmacy":{"brandColor":"#A1B2C3","name":" N "},)"
      R"("protokollVorlagen":{"pruef":{"risikoklasse":"hoch"}},"theme":"rose","testMode":true})");
  EXPECT_TRUE(s.plugins.batch_production);
  // The stored minutes stay as written and the lower bound is applied only on reading, so 2 is
  // kept but takes effect as 5.
  EXPECT_EQ(s.hub.auto_push_minutes, 2);
  EXPECT_EQ(s.hub.EffectiveAutoPushMinutes(), 5);
  EXPECT_EQ(s.tables.default_page_size, 10);
  EXPECT_EQ(s.data_refresh.interval_minutes, 60);
  EXPECT_EQ(s.pharmacy.brand_color, "#a1b2c3");
  // Merge keeps the spaces around the pharmacy name; PharmacyFaults trims for itself when it
  // checks.
  EXPECT_EQ(s.pharmacy.name, " N ");
  EXPECT_EQ(s.protocol_templates.inspection.risk_class, "hoch");
  EXPECT_EQ(s.theme, "rose");
  EXPECT_TRUE(s.test_mode);

  // Zero takes effect as 60 minutes. Null and a wrong type differ here: null is stored as 0, "x"
  // as 60. A fraction is cut, not rounded, so 15.9 gives 15.
  EXPECT_EQ(MustMerge(R"({"hub":{"autoPushMinutes":0}})").hub.EffectiveAutoPushMinutes(), 60);
  EXPECT_EQ(MustMerge(R"({"hub":{"autoPushMinutes":null}})").hub.auto_push_minutes, 0);
  EXPECT_EQ(MustMerge(R"({"hub":{"autoPushMinutes":"x"}})").hub.auto_push_minutes, 60);
  EXPECT_EQ(MustMerge(R"({"hub":{"autoPushMinutes":15.9}})").hub.auto_push_minutes, 15);
  EXPECT_EQ(MustMerge(R"({"tables":{"defaultPageSize":100}})").tables.default_page_size, 100);
  EXPECT_EQ(MustMerge(R"({"tables":{"defaultPageSize":200}})").tables.default_page_size, 10);
  EXPECT_EQ(MustMerge(R"({"dataRefresh":{"intervalMinutes":4}})").data_refresh.Interval(),
            std::chrono::minutes(10));
}

TEST(MergeTest, AMergedDocumentMergesToItself) {
  // Cleaning must be stable, or a settings document would change each time it is loaded and saved.
  // The sample holds values that cleaning alters: "dr. a" repeats " Dr. A " apart from case and
  // spaces, and the first spelling wins.
  const Settings s = MustMerge(
      R"({"cannabis":{"autoRezeptTelemediziner":[" Dr. A ","dr. a","B"]},"scaleAgents":[{"id":"x"}]})");
  EXPECT_EQ(s.cannabis.telemedicine_allow_list, (std::vector<std::string>{"Dr. A", "B"}));
  auto text = Encode(s);
  ASSERT_TRUE(text);
  EXPECT_EQ(MustMerge(*text), s);
}

TEST(DefaultsListsTest, EmptyListsAreWrittenAsEmptyArrays) {
  auto text = Encode(Defaults());
  ASSERT_TRUE(text);
  // The members are searched as plain text, so this also relies on Encode writing no space after
  // the colon.
  for (const char* member : {R"("autoRezeptTelemediziner":[])", R"("abfuellerOptions":[])",
                             R"("printAgents":[])", R"("scaleAgents":[])",
                             R"("stationProfiles":{})", R"("users":[])", R"("staffStations":{})"}) {
    EXPECT_NE(text->find(member), std::string::npos) << member;
  }
}

TEST(SettingsTextTest, RedactsEverySecretThatIsSet) {
  // Every secret gets its own text, so a failure names the one that leaked. Two of them sit inside
  // the raw JSON of the print and scale agents, where redacting the struct fields alone would not
  // reach them. A new secret member needs a line here and in the list below.
  Settings s = Defaults();
  s.vododedi.partner_api_key = "pk-geheim";
  s.qes_agent.token = "qes-geheim";
  s.hub.key = "hub-geheim";
  s.interim.password = ossl::SecretBytes("pw-geheim");
  s.tool_password_hash = "tool-geheim";
  s.auswertung_admin_hash = "admin-geheim";
  s.staff_stations["u1"] = StaffStation{"pin-geheim", {"versand"}};
  s.print_agents.text = R"([{"id":"a","token":"print-geheim"}])";
  s.scale_agents = {jsonx::Raw{R"({"id":"b","token":"scale-geheim"})"}};
  std::ostringstream os;
  os << s;
  const std::string text = os.str();
  for (const char* secret : {"pk-geheim", "qes-geheim", "hub-geheim", "pw-geheim", "tool-geheim",
                             "admin-geheim", "pin-geheim", "print-geheim", "scale-geheim"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(text.find("[redacted]"), std::string::npos);
  // Printing must redact a copy or the output only; the settings themselves keep the key.
  EXPECT_EQ(s.vododedi.partner_api_key, "pk-geheim");
}

}  // namespace
}  // namespace kalvento::domain::settings
