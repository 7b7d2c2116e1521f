// The six rooms as the server administration edits them: drafts before the
// first binding, the stations repository after it, each room's own
// revision, and the adoption of the drafts at the first binding.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "internal/repository/stations/repository.h"
#include "internal/services/server/servermanagement/shared_settings.h"
#include "internal/services/server/servermanagement/shared_test_support.h"

namespace kalvento::servermanagement {
namespace rooms_fixtures {

namespace ds = domain::stations;

const std::vector<ds::Room> kRooms = {ds::Room::kOffice,     ds::Room::kQuickPrint,
                                      ds::Room::kBatchPrint, ds::Room::kFilling,
                                      ds::Room::kShipping,   ds::Room::kPickup};

class RoomsTest : public shared_fixtures::SharedTest {
 protected:
  std::map<ds::Room, std::string> Revisions() {
    std::map<ds::Room, std::string> out;
    for (ds::Room room : kRooms) {
      auto view = shared_->Room(ctx_, room);
      EXPECT_TRUE(view) << view.error().Message();
      out[room] = view ? view->revision : "";
    }
    return out;
  }
  repository::stations::Repository Stations() { return repository::stations::Repository(*st_); }
};

// Filling without the protocol and with the manufactured status only.
ds::SavedRoomConfig FillingEdit() {
  ds::SavedRoomConfig edit;
  edit.documents = std::map<ds::Document, bool>{{ds::Document::kProtocol, false}};
  edit.statuses = std::vector<domain::orders::Status>{domain::orders::kStatusManufactured};
  return edit;
}

}  // namespace rooms_fixtures

namespace {

namespace ds = domain::stations;
using rooms_fixtures::FillingEdit;
using rooms_fixtures::RoomsTest;
using shared_fixtures::ResultText;

TEST_F(RoomsTest, BeforeTheBindingRoomsAreDrafts) {
  const auto filling = shared_->Room(ctx_, ds::Room::kFilling);
  ASSERT_TRUE(filling) << filling.error().Message();
  EXPECT_EQ(filling->revision, "unbound:1:0:filling:0");
  EXPECT_EQ(filling->config, ds::ResolveRoomConfig(ds::Room::kFilling, {}));
  EXPECT_EQ(ResultText(shared_->Room(ctx_, ds::Room::kNone)), "stations validation.malformed room");

  const auto before = Revisions();
  const auto saved =
      shared_->UpdateRoom(ctx_, filling->revision, ds::Room::kFilling, FillingEdit());
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(saved->revision, "unbound:2:0:filling:0");
  EXPECT_FALSE(saved->config.documents.at(ds::Document::kProtocol));
  EXPECT_EQ(shared_->Room(ctx_, ds::Room::kFilling)->config, saved->config);

  // The management revision moved, so every room's revision did.
  const auto after = Revisions();
  for (ds::Room room : rooms_fixtures::kRooms) EXPECT_NE(before.at(room), after.at(room));

  const Configuration config = Management();
  ASSERT_TRUE(config.shared_draft);
  EXPECT_EQ(config.shared_draft->rooms.size(), 1u);
  EXPECT_TRUE(config.shared_draft->rooms.contains("filling"));
  EXPECT_TRUE(config.shared_draft->settings.empty());
  EXPECT_EQ(Stations().RoomConfigVersion(ctx_, Nord(), ds::Room::kFilling).value(), 0);

  // The same revision again is stale.
  EXPECT_EQ(ResultText(shared_->UpdateRoom(ctx_, filling->revision, ds::Room::kFilling, {})),
            "resource.conflict");
}

TEST_F(RoomsTest, AfterTheBindingEachRoomHasItsOwnRevision) {
  Bind();
  const auto before = Revisions();
  EXPECT_EQ(before.at(ds::Room::kShipping), "nord:1:1:shipping:0");
  const auto saved =
      shared_->UpdateRoom(ctx_, before.at(ds::Room::kFilling), ds::Room::kFilling, FillingEdit());
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(saved->revision, "nord:1:1:filling:1");

  const auto after = Revisions();
  for (ds::Room room : rooms_fixtures::kRooms) {
    if (room == ds::Room::kFilling) {
      EXPECT_EQ(after.at(room), "nord:1:1:filling:1");
    } else {
      EXPECT_EQ(after.at(room), before.at(room));
    }
  }
  EXPECT_EQ(Stations().RoomConfig(ctx_, Nord(), ds::Room::kFilling)->statuses,
            FillingEdit().statuses);
  EXPECT_FALSE(Management().shared_draft);

  // A submission without mail defaults or completion statuses keeps the
  // stored ones.
  ds::SavedRoomConfig shipping;
  shipping.mail_defaults =
      std::map<std::string, ds::MailDefault>{{"dispatch", {.send_mail = true, .send_bcc = true}}};
  ASSERT_TRUE(
      shared_->UpdateRoom(ctx_, after.at(ds::Room::kShipping), ds::Room::kShipping, shipping));
  ds::SavedRoomConfig documents_only;
  documents_only.documents = std::map<ds::Document, bool>{{ds::Document::kDhl, false}};
  const auto kept =
      shared_->UpdateRoom(ctx_, "nord:1:1:shipping:1", ds::Room::kShipping, documents_only);
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(kept->config.mail_defaults.at("dispatch"),
            (ds::MailDefault{.send_mail = true, .send_bcc = true}));

  // Stale, and a submission the room service refuses, unchanged.
  EXPECT_EQ(ResultText(shared_->UpdateRoom(ctx_, before.at(ds::Room::kFilling), ds::Room::kFilling,
                                           FillingEdit())),
            "resource.conflict");
  ds::SavedRoomConfig offered_nowhere;
  offered_nowhere.documents = std::map<ds::Document, bool>{{ds::Document::kDhl, true}};
  EXPECT_EQ(ResultText(shared_->UpdateRoom(ctx_, "nord:1:1:filling:1", ds::Room::kFilling,
                                           offered_nowhere)),
            "stations station.room_offers_no_such_document filling");
  EXPECT_EQ(ResultText(shared_->Room(ctx_, static_cast<ds::Room>(9))),
            "stations validation.malformed room");
  EXPECT_EQ(Stations().RoomConfigVersion(ctx_, Nord(), ds::Room::kFilling).value(), 1);
}

TEST_F(RoomsTest, TheFirstBindingAdoptsTheDrafts) {
  ASSERT_TRUE(
      shared_->UpdateRoom(ctx_, "unbound:1:0:filling:0", ds::Room::kFilling, FillingEdit()));
  ASSERT_TRUE(shared_->Update(ctx_, "unbound:2:0", R"({"wawi":{"writeEnabled":true}})"));
  const Configuration drafted = Management();
  Bind();
  ASSERT_TRUE(st_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
    return AdoptSharedDraft(ctx_, tx, Nord(), drafted);
  }));
  EXPECT_FALSE(Management().shared_draft);
  EXPECT_EQ(Stations().RoomConfigVersion(ctx_, Nord(), ds::Room::kFilling).value(), 1);
  EXPECT_EQ(Stations().RoomConfig(ctx_, Nord(), ds::Room::kFilling)->statuses,
            FillingEdit().statuses);
  EXPECT_EQ(shared_->Room(ctx_, ds::Room::kFilling)->revision, "nord:4:1:filling:1");

  // A room already stored for the tenant, or a drafted name that is no
  // room, fails the adoption and nothing of it stays.
  const std::string management = Stored(tenant::Platform(), kManagementID);
  Configuration again = drafted;
  again.shared_draft->rooms = {{"lager", drafted.shared_draft->rooms.at("filling")}};
  for (const auto& [name, draft] :
       std::map<std::string, Configuration>{{"stored", drafted}, {"unknown", again}}) {
    SCOPED_TRACE(name);
    auto adopted = st_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
      return AdoptSharedDraft(ctx_, tx, Nord(), draft);
    });
    EXPECT_FALSE(adopted);
    EXPECT_EQ(Stored(tenant::Platform(), kManagementID), management);
  }
}

}  // namespace
}  // namespace kalvento::servermanagement
