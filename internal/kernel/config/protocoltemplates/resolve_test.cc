/*
 * Checks how Resolve lays saved JSON over the built-in wording, and how the defaults encode. The
 * cases feed small JSON documents through the public functions and compare single fields or whole
 * groups, relying on the structs' member-wise equality. Several expectations quote the built-in
 * wording literally, so a change to those defaults has to be made here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/kernel/config/protocoltemplates/protocoltemplates.h"

namespace kalvento::config::protocoltemplates {
namespace {

TEST(ResolveTest, UnusableInputGivesTheDefaults) {
  // The inputs stop at different depths: "[]" fails the check for an opening brace, "{" passes it
  // but does not decode, and a list under "pruef" is dropped at the group.
  for (const char* saved : {"", "  ", "[]", "null", "{", "\"pruef\"", "{\"pruef\":[1]}",
                            "{\"pruef\":null,\"unknown\":{\"a\":1}}"}) {
    SCOPED_TRACE(saved);
    EXPECT_EQ(Resolve(saved), Defaults());
  }
}

// The encoded defaults resolve to the defaults, as the same text laid over
// them member by member does (here with a blank that sends it the long way).
TEST(ResolveTest, TheEncodedDefaultsResolveToTheDefaults) {
  const std::string text = jsonx::Encode(Defaults()).value();
  EXPECT_EQ(Resolve(text), Defaults());
  EXPECT_EQ(Resolve(" " + text), Defaults());
}

TEST(ResolveTest, MergedGroupsTakeOnlyNonBlankTexts) {
  const Templates t =
      Resolve(R"({"pruef":{"probennahme":"  ","risikoklasse":"hoch","applikationsart":7,)"
              R"("darreichungsform":null,"unbekannt":"x"},)"
              R"("herstellungExtrakt":{"primaerpackmittel":"  ","waage":" Mettler "}})");
  const Templates d = Defaults();
  EXPECT_EQ(t.inspection.sampling, d.inspection.sampling);
  EXPECT_EQ(t.inspection.risk_class, "hoch");
  // Neither the number 7 nor null is a text, so both fields keep their defaults; null clears only
  // in the overlaid group.
  EXPECT_EQ(t.inspection.route_of_administration, "inhalativ");
  EXPECT_EQ(t.inspection.dosage_form, "Pflanzliche Droge");
  EXPECT_EQ(t.extract_production.primary_packaging, "Kartusche Vape Pen Curealeaf trans/weiß");
  // Trimming serves only to detect blanks; the stored text keeps its outer spaces.
  EXPECT_EQ(t.extract_production.scale, " Mettler ");
  EXPECT_EQ(t.extract_inspection, d.extract_inspection);
}

TEST(ResolveTest, RiskScore) {
  struct Case {
    const char* saved;
    std::int64_t want;
  };
  // A quoted "NaN" is refused as not finite, true is neither number nor string, and 1e300 is
  // finite but outside the accepted range, so all three leave the default 100. 0.5 is not zero
  // when checked and becomes 0 afterwards.
  for (const Case& c : std::vector<Case>{{"\"42\"", 42},
                                         {"\" 42 \"", 42},
                                         {"0", 100},
                                         {"12.9", 12},
                                         {"-3.7", -3},
                                         {"0.5", 0},
                                         {"\"viel\"", 100},
                                         {"\"NaN\"", 100},
                                         {"true", 100},
                                         {"1e300", 100}}) {
    SCOPED_TRACE(c.saved);
    // The case text is inserted as raw JSON, so the escaped quotes in the table decide whether the
    // score arrives as a string or as a number.
    const Templates t = Resolve(std::string(R"({"pruef":{"risikoscore":)") + c.saved + "}}");
    EXPECT_EQ(t.inspection.risk_score, c.want);
  }
}

TEST(ResolveTest, ListsKeepNonBlankStringLinesUntrimmed) {
  Templates t = Resolve(R"({"pruef":{"durchfuehrung":["", 3, "  erste Zeile", null]}})");
  EXPECT_EQ(t.inspection.procedure, (std::vector<std::string>{"  erste Zeile"}));
  t = Resolve(R"({"pruef":{"durchfuehrung":[],"inprozesskontrollen":[" "]}})");
  // An empty list counts as nothing saved, so the five default lines stay.
  EXPECT_EQ(t.inspection.procedure.size(), 5u);
  EXPECT_EQ(t.inspection.in_process_controls, Defaults().inspection.in_process_controls);
}

TEST(ResolveTest, OverlayGroupTakesAnyStringAndNullClears) {
  Templates t = Resolve(
      R"({"herstellungRezepturExtrakt":{"primaerpackmittel":"  ","inprozesskontrolle":5}})");
  EXPECT_EQ(t.compounding_extract_production.primary_packaging, "  ");
  // The 5 is not a string, so the field keeps its default, which is empty in this group.
  EXPECT_EQ(t.compounding_extract_production.in_process_control, "");
  t = Resolve(R"({"herstellungRezepturExtrakt":{"primaerpackmittel":"Flasche"}})");
  EXPECT_EQ(t.compounding_extract_production.primary_packaging, "Flasche");
  t = Resolve(R"({"herstellungRezepturExtrakt":{"primaerpackmittel":null}})");
  EXPECT_EQ(t.compounding_extract_production.primary_packaging, "");
}

TEST(DefaultsTest, EncodesEveryGroupWithListsAsArrays) {
  auto text = jsonx::Encode(Defaults());
  ASSERT_TRUE(text);
  // Pins the member order as well as the names: the encoder follows the field tables.
  EXPECT_TRUE(text->starts_with(R"({"pruef":{"applikationsart":"inhalativ",)"));
  EXPECT_NE(text->find(R"("herstellungRezepturExtrakt":{"primaerpackmittel":"",)"
                       R"("inprozesskontrolle":""})"),
            std::string::npos);
  // A list with a single line must still be written as an array, since Resolve ignores a bare
  // string for a list field.
  EXPECT_NE(text->find(R"("inprozesskontrollen":["Gelb-bräunliche, dünnflüssige Lösung."])"),
            std::string::npos);
}

}  // namespace
}  // namespace kalvento::config::protocoltemplates
