/*
 * Checks the identifier, slug, label and resolution rules through inputs with expected results,
 * then runs Manager and Workstation over in-memory repositories. The tables compare faults as the
 * text Describe makes of them, with "" standing for success, so one string column covers both
 * outcomes. The drafts of a station table depend on their order, since an identifier is made
 * unique against those before it. The tests share no state with one another.
 */
#include "internal/domain/stations/station.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/stations/errors.h"
#include "internal/domain/stations/registry.h"
#include "internal/domain/stations/stations_test_support.h"

namespace kalvento::domain::stations {
namespace {

using fixtures::Describe;

// The accepted rows sit on the edges of the rules: 128 bytes pass and 129 fail, and "-" and "_"
// pass inside the text but fail in front. The 129-byte row is made of valid letters, so that only
// its length can be at fault.
TEST(StationIDTest, Parse) {
  struct Case {
    std::string text;
    std::string want;  // the fault, "" for a valid identifier
  };
  const Case cases[] = {
      {"k-1_a", ""},
      {std::string(128, 'a'), ""},
      {"", "validation.required id "},
      {std::string(129, 'a'), "validation.too_long id " + std::string(129, 'a')},
      {"Kasse", "validation.malformed id Kasse"},
      {"-kasse", "validation.malformed id -kasse"},
      {"_kasse", "validation.malformed id _kasse"},
      {"kas se", "validation.malformed id kas se"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto id = ParseStationID(c.text);
    EXPECT_EQ(id ? "" : Describe(id.error()), c.want);
  }
  EXPECT_EQ(ParseStationID("").error().Message(), "id is required");
  EXPECT_EQ(ParseStationID(std::string(129, 'a')).error().Message(),
            "id is longer than 128 characters");
  EXPECT_EQ(ParseStationID("A").error().Message(), "id is malformed: \"A\"");
  EXPECT_THROW(MustStationID("A"), errs::Panic);
}

TEST(StationIDTest, SlugsAndUniqueness) {
  EXPECT_EQ(SlugifyStationID("Büro Süd 1"), "buero-sued-1");
  EXPECT_EQ(SlugifyStationID("Waage / Abfüllung"), "waage-abfuellung");
  EXPECT_EQ(SlugifyStationID("___"), "");
  EXPECT_EQ(SlugifyStationID("Straße ÄÖÜ é"), "strasse-aeoeue");
  // The literal is split because a hex escape takes all hex digits that follow, and "b" is one.
  // The invalid byte counts as one foreign character and gives one "-".
  EXPECT_EQ(SlugifyStationID("a\xff"
                             "b"),
            "a-b");
  // The cut comes after 128 bytes, then hyphens are trimmed again.
  EXPECT_EQ(SlugifyStationID(std::string(127, 'a') + " b"), std::string(127, 'a'));
  EXPECT_EQ(SlugifyStationID(std::string(130, 'x')), std::string(128, 'x'));

  const std::string full = std::string(125, 'a') + "-_b";  // 128 bytes
  ASSERT_EQ(full.size(), 128u);
  // The first 126 bytes with trailing "-" and "_" trimmed, then "-2".
  EXPECT_EQ(Disambiguate(full, {full}), std::string(125, 'a') + "-2");
  // Both the name and its first suffix are taken, so the count goes on to 3.
  EXPECT_EQ(Disambiguate("kasse", {"kasse", "kasse-2"}), "kasse-3");
  EXPECT_EQ(Disambiguate("kasse", {"other"}), "kasse");
}

TEST(StationTest, LabelsAndRooms) {
  struct Case {
    const char* name;
    std::string label;
    Room room;
    std::string want;
  };
  // Room has a fixed underlying type, so 9 can be cast to it although it has no enumerator or
  // table entry. The 240-byte label passes because its slug is cut to 128 bytes before it is
  // parsed as an identifier.
  const Case cases[] = {
      {"240 bytes", std::string(240, 'x'), Room::kNone, ""},
      {"241 bytes", std::string(241, 'x'), Room::kNone,
       "validation.too_long label " + std::string(241, 'x')},
      {"121 two-byte characters",
       [] {
         std::string s;
         for (int i = 0; i < 121; ++i) s += "ä";
         return s;
       }(),
       Room::kNone, "validation.too_long label "},
      {"spaces", "   ", Room::kNone, "validation.required label "},
      {"tab", "Kas\tse", Room::kNone, "validation.malformed label Kas\tse"},
      {"line separator", "Kas\u2028se", Room::kNone, "validation.malformed label Kas\u2028se"},
      {"room 9", "Kasse", static_cast<Room>(9), "validation.malformed room 9"},
      {"room 0", "Kasse", Room::kNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = ResolveOne({}, Draft{.id = "", .label = c.label, .room = c.room});
    std::string got = s ? "" : Describe(s.error());
    // The too-long value of the umlaut label is long; compare its start.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want);
    // With an empty want the comparison above holds for every got, as substr(0, 0) is empty; this
    // line is what makes a row expecting success fail on an unexpected fault.
    EXPECT_EQ(got.empty(), c.want.empty());
  }
}

TEST(StationTest, Resolve) {
  const std::vector<Draft> kassen = {
      {"", "Kasse", Room::kOffice},         {"", " Kasse ", Room::kNone},
      {"", "Kasse", Room::kNone},           {"", "___", Room::kNone},
      {"kasse-4", "Explizit", Room::kNone}, {"", "Kasse", Room::kNone}};
  auto table = ResolveStations(kassen);
  ASSERT_TRUE(table) << table.error().Message();
  std::vector<std::string> ids;
  for (const Station& s : *table) ids.push_back(s.id.String());
  // The fourth label has no slug and takes its position, 4. The explicit "kasse-4" is still free
  // and stays; the last "Kasse" then finds "kasse" to "kasse-4" taken and gets 5.
  EXPECT_EQ(ids, (std::vector<std::string>{"kasse", "kasse-2", "kasse-3", "station-4", "kasse-4",
                                           "kasse-5"}));
  EXPECT_EQ((*table)[1].label, "Kasse");
  // A fault anywhere ends the whole call.
  auto bad =
      ResolveStations(std::vector<Draft>{{"", "Kasse", Room::kNone}, {"Bad", "x", Room::kNone}});
  ASSERT_FALSE(bad);
  // The first draft is valid, yet only the fault of the second comes back: "B" is outside the
  // alphabet, and explicit identifiers are not lowered as slugs are.
  EXPECT_EQ(Describe(bad.error()), "validation.malformed id Bad");

  const std::vector<Station> existing = {{MustStationID("kasse"), "Kasse", Room::kNone},
                                         {MustStationID("waage"), "Waage", Room::kNone}};
  EXPECT_EQ(ResolveOne(existing, {"", "Kasse", Room::kFilling})->id.String(), "kasse-2");
  // Two stations exist and "__" has no slug, so the number is 2 + 1.
  EXPECT_EQ(ResolveOne(existing, {"", "__", Room::kFilling})->id.String(), "station-3");
  // An explicit identifier is kept: registering it updates that station.
  EXPECT_EQ(ResolveOne(existing, {"kasse", "Neu", Room::kPickup}).value(),
            (Station{MustStationID("kasse"), "Neu", Room::kPickup}));
}

TEST(StationTest, ManagerAndWorkstation) {
  auto store = std::make_shared<fixtures::MemoryStore>();
  Manager manager(store);
  const ctx::Context ctx = ctx::Background();
  auto saved =
      manager.SaveAll(ctx, fixtures::Pharmacy(),
                      std::vector<Draft>{{"", "Kasse", Room::kNone}, {"", "Kasse", Room::kNone}});
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(store->stations.size(), 2u);
  EXPECT_EQ(store->stations[1].id.String(), "kasse-2");

  // A refused table stores nothing.
  auto refused =
      manager.SaveAll(ctx, fixtures::Pharmacy(), std::vector<Draft>{{"", "", Room::kNone}});
  ASSERT_FALSE(refused);
  // Still 1 from the accepted table above; a refused table that reached Replace would make it 2.
  EXPECT_EQ(store->writes, 1);

  const tenant::ID bad;  // the empty tenant
  auto listed = manager.List(ctx, bad);
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().Message().starts_with("stations: list: ")) << listed.error().Message();
  EXPECT_TRUE(errs::Is(listed.error(), tenant::kErrInvalidIdentifier));
  EXPECT_TRUE(manager.Register(ctx, bad, {}).error().Message().starts_with("stations: register: "));
  EXPECT_TRUE(manager.SaveAll(ctx, bad, {}).error().Message().starts_with("stations: save: "));

  EXPECT_THROW(Workstation(nullptr, WorkstationIdentity{MustStationID("ws"), ""}), errs::Panic);
  // Hands back the identity it is given and always the room kFilling, so the room expected below
  // can only have come through the repository.
  class Fixed final : public WorkstationRepository {
   public:
    errs::Result<WorkstationState> CurrentWorkstation(const ctx::Context&, const tenant::ID&,
                                                      const WorkstationIdentity& id) override {
      return WorkstationState{Station{id.id, id.label, Room::kFilling}};
    }
  };
  // The repository is present here, so the panic expected is due to the empty identity alone.
  EXPECT_THROW(Workstation(std::make_shared<Fixed>(), WorkstationIdentity{}), errs::Panic);
  Workstation ws(std::make_shared<Fixed>(), WorkstationIdentity{MustStationID("ws-1"), "Theke"});
  EXPECT_EQ(ws.Current(ctx, fixtures::Pharmacy()).value(),
            (Station{MustStationID("ws-1"), "Theke", Room::kFilling}));
}

}  // namespace
}  // namespace kalvento::domain::stations
