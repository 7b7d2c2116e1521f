/*
 * Encodes the default settings to JSON, parses the text back and compares names, order and values,
 * so a default is judged by what is written rather than by the struct. Parsed does the round trip,
 * At walks the result to a nested member and Names lists an object's members in the order they
 * appear. The tests share no state, as each one starts from a fresh Defaults call.
 */
#include "internal/domain/settings/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/jsonx/value.h"

namespace kalvento::domain::settings {
namespace {

// Uses EXPECT rather than ASSERT because the function returns a value and ASSERT needs a void one.
// A failed encode is recorded, then "null" is parsed in its place so the caller still gets a value
// to go on with.
jsonx::Value Parsed(const Settings& s) {
  auto text = Encode(s);
  EXPECT_TRUE(text) << text.error().Message();
  auto value = jsonx::Parse(text ? *text : "null");
  EXPECT_TRUE(value) << value.error().Message();
  return value ? *value : jsonx::Value();
}

// Keeps the order of the parsed members, which lets the callers check order and completeness with
// one vector comparison.
std::vector<std::string> Names(const jsonx::Value& object) {
  std::vector<std::string> names;
  for (const auto& m : object.object()) names.push_back(m.name);
  return names;
}

// Reads a member path such as {"cannabis", "haNumber"}.
const jsonx::Value& At(const jsonx::Value& root, std::initializer_list<std::string_view> path) {
  // Static, so that a reference to it can be returned. A missing member reads as jsonx::Value(),
  // so a case that wants jsonx::Value() also holds when the member is absent.
  static const jsonx::Value kMissing;
  const jsonx::Value* v = &root;
  for (std::string_view name : path) {
    v = v->Find(name);
    if (v == nullptr) return kMissing;
  }
  // Points into root, so root has to outlive the use of the result.
  return *v;
}

// The names up to plugins repeat the list in SharedSettingsFields, so a member added or moved
// there needs the same change here.
TEST(DefaultsTest, EncodesEveryMemberInDocumentOrder) {
  const jsonx::Value doc = Parsed(Defaults());
  EXPECT_EQ(Names(doc), (std::vector<std::string>{"pharmacy",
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
                                                  "dataRefresh",
                                                  "toolPasswordHash",
                                                  "users",
                                                  "staffStations",
                                                  "auswertungAdminHash",
                                                  "testMode",
                                                  "theme"}));
  EXPECT_EQ(Names(At(doc, {"pharmacy"})).size(), 11u);
  // 29 is the full member count of Cannabis, so the optionals without a value must be written too
  // and not dropped.
  EXPECT_EQ(Names(At(doc, {"cannabis"})).size(), 29u);
}

TEST(DefaultsTest, CarriesTheBuiltInValues) {
  const jsonx::Value doc = Parsed(Defaults());
  // The backing array of each path lives as long as the cases array, because the elements are
  // aggregate-initialised in place. A Case copied out of the function would be left with a
  // dangling path.
  struct Case {
    std::initializer_list<std::string_view> path;
    jsonx::Value want;
  };
  const Case cases[] = {
      {{"cannabis", "staffPinTimeoutHours"}, jsonx::Value::Int(4)},
      {{"cannabis", "weighTolerancePercent"}, jsonx::Value::Number("1")},
      {{"cannabis", "autoRezeptannahmeSendMail"}, jsonx::Value()},
      {{"cannabis", "autoRezeptannahmeMailText"}, jsonx::Value()},
      {{"cannabis", "autoRezeptModus"}, jsonx::Value::String("alle")},
      {{"cannabis", "autoRezeptTelemediziner"}, jsonx::Value::MakeArray()},
      {{"cannabis", "haNumber"}, jsonx::Value::String("HA-01")},
      {{"cannabis", "protokollPageSize"}, jsonx::Value::String("A5")},
      {{"cannabis", "protokollPrinter", "scale"}, jsonx::Value::String("printerDefault")},
      {{"watermark", "text"}, jsonx::Value::String("Rezept entwertet")},
      {{"print", "etikett", "orientation"}, jsonx::Value::String("auto")},
      {{"printAgents"}, jsonx::Value::MakeArray()},
      {{"scaleAgents"}, jsonx::Value::MakeArray()},
      {{"stationProfiles"}, jsonx::Value::MakeObject()},
      {{"users"}, jsonx::Value::MakeArray()},
      {{"staffStations"}, jsonx::Value::MakeObject()},
      {{"vododedi", "syncEnabled"}, jsonx::Value::Bool(true)},
      {{"vododedi", "orderWindowDays"}, jsonx::Value::Int(30)},
      {{"privacy", "labelMarkerRetentionDays"}, jsonx::Value::Int(180)},
      {{"hub", "autoPushMinutes"}, jsonx::Value::Int(60)},
      {{"plugins", "defektur"}, jsonx::Value::Bool(true)},
      {{"tables", "defaultPageSize"}, jsonx::Value::Int(10)},
      {{"dataRefresh", "intervalMinutes"}, jsonx::Value::Int(10)},
      {{"theme"}, jsonx::Value::String("sky")},
      {{"protokollVorlagen", "pruef", "risikoscore"}, jsonx::Value::Int(100)},
      {{"protokollVorlagen", "herstellungExtrakt", "waage"}, jsonx::Value::String("–")},
      {{"protokollVorlagen", "herstellungRezepturExtrakt", "inprozesskontrolle"},
       jsonx::Value::String("")},
  };
  // The path is joined into a trace such as ".cannabis.haNumber", so a failure names its member,
  // and the remaining cases still run.
  for (const Case& c : cases) {
    std::string name;
    for (std::string_view p : c.path) name += "." + std::string(p);
    SCOPED_TRACE(name);
    EXPECT_EQ(At(doc, c.path), c.want);
  }
  // These lists are checked by length only; changing the number of default entries means changing
  // the count here.
  EXPECT_EQ(At(doc, {"cannabis", "packmittelOptions"}).array().size(), 4u);
  EXPECT_EQ(At(doc, {"protokollVorlagen", "pruef", "durchfuehrung"}).array().size(), 5u);
  EXPECT_EQ(At(doc, {"protokollVorlagen", "pruefExtrakt", "durchfuehrung"}).array().size(), 3u);
  // The agent id of a print configuration is left out when empty.
  EXPECT_EQ(At(doc, {"print", "protokoll", "agentId"}), jsonx::Value());
  // PrintConfig has five members, so four names show that the agent id is really absent. The check
  // before it would also accept a present member equal to jsonx::Value().
  EXPECT_EQ(Names(At(doc, {"print", "protokoll"})).size(), 4u);
  // Compared as a value against the policy's own defaults, so the workflow members are not
  // repeated in the table above.
  EXPECT_EQ(Defaults().workflow, workflow::Defaults());
}

TEST(DefaultsTest, RoomDefaultsListEveryRoomInKeyOrder) {
  // Copied into a value on purpose: At returns a reference into the temporary document, which is
  // gone at the end of this statement.
  const jsonx::Value rooms = At(Parsed(Defaults()), {"roomConfig"});
  EXPECT_EQ(Names(rooms), (std::vector<std::string>{"batch-print", "filling", "office", "pickup",
                                                    "quick-print", "shipping"}));
  for (const auto& room : rooms.object()) {
    SCOPED_TRACE(room.name);
    EXPECT_EQ(Names(room.value), (std::vector<std::string>{"documents", "statuses"}));
    EXPECT_TRUE(room.value.Find("documents")->is_object());
    EXPECT_TRUE(room.value.Find("statuses")->is_array());
  }
}

}  // namespace
}  // namespace kalvento::domain::settings
