#include "internal/domain/stations/room_config.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "internal/domain/stations/stations_test_support.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::stations {
namespace {

using orders::Status;
using D = Document;

class RoomConfigTest : public ::testing::Test {
 protected:
  errs::Result<RoomConfig> Save(Room room, SavedRoomConfig c) {
    return settings_.Save(ctx_, fixtures::Pharmacy(), room, std::move(c));
  }
  std::string SaveFault(Room room, SavedRoomConfig c) {
    const int writes = store_->writes;
    auto saved = Save(room, std::move(c));
    EXPECT_EQ(store_->writes, writes + (saved ? 1 : 0));
    return saved ? "" : fixtures::Describe(saved.error());
  }

  const ctx::Context ctx_ = ctx::Background();
  std::shared_ptr<fixtures::MemoryStore> store_ = std::make_shared<fixtures::MemoryStore>();
  RoomSettings settings_{store_};
};

TEST_F(RoomConfigTest, ResolvesOverTheProfile) {
  const RoomConfig filling = ResolveRoomConfig(Room::kFilling, {});
  EXPECT_TRUE(filling.documents.at(D::kLabel));
  EXPECT_TRUE(filling.documents.at(D::kProtocol));
  EXPECT_FALSE(filling.documents.at(D::kPrescription));
  EXPECT_EQ(filling.documents.size(), 6u);
  EXPECT_EQ(filling.statuses, std::vector<Status>{orders::kStatusManufactured});
  EXPECT_EQ(filling.completion_statuses.at("finish"), orders::kStatusManufactured);
  EXPECT_EQ(filling.mail_defaults.at("finish"), MailDefault{});
  EXPECT_TRUE(filling.require_intake_approval);

  const RoomConfig office = ResolveRoomConfig(Room::kOffice, {});
  EXPECT_EQ(office.mail_defaults.at("prescription-accept"), (MailDefault{true, true}));
  EXPECT_EQ(office.mail_defaults.at("cancel"), MailDefault{});
  EXPECT_EQ(office.mail_defaults.size(), 4u);
  EXPECT_TRUE(office.completion_statuses.empty());

  // An empty stored list offers no status, so every completion resolves to 0.
  SavedRoomConfig empty;
  empty.statuses.emplace();
  const RoomConfig pickup = ResolveRoomConfig(Room::kPickup, empty);
  EXPECT_TRUE(pickup.statuses.empty());
  EXPECT_EQ(pickup.completion_statuses.at("prepare"), orders::kStatusNone);
  EXPECT_EQ(pickup.completion_statuses.at("handover"), orders::kStatusNone);

  SavedRoomConfig odd;
  odd.completion_statuses = {{{"dispatch", orders::kStatusComplete}}};
  odd.mail_defaults = {{{"dispatch", MailDefault{false, true}}}};
  odd.documents = {{{D::kLabel, true}, {D::kDhl, false}}};
  odd.require_intake_approval = false;
  const RoomConfig shipping = ResolveRoomConfig(Room::kShipping, odd);
  EXPECT_EQ(shipping.completion_statuses.at("dispatch"), orders::kStatusNone);
  EXPECT_EQ(shipping.mail_defaults.at("dispatch"), MailDefault{});
  EXPECT_FALSE(shipping.documents.at(D::kLabel));  // not offered: ignored
  EXPECT_FALSE(shipping.documents.at(D::kDhl));
  EXPECT_TRUE(shipping.require_intake_approval);
  EXPECT_FALSE(ResolveRoomConfig(Room::kBatchPrint, odd).require_intake_approval);
}

TEST_F(RoomConfigTest, SubmissionsAreCheckedAndCleaned) {
  auto with = [](auto fill) {
    SavedRoomConfig c;
    fill(c);
    return c;
  };
  struct Case {
    const char* name;
    Room room;
    SavedRoomConfig config;
    const char* fault;
  };
  const Case cases[] = {
      {"intake false outside printing rooms", Room::kFilling,
       with([](auto& c) { c.require_intake_approval = false; }),
       "validation.malformed requireIntakeApproval filling"},
      {"dispatch to complete", Room::kShipping, with([](auto& c) {
         c.completion_statuses = {{{"dispatch", orders::kStatusComplete}}};
       }),
       "validation.malformed completionStatuses dispatch"},
      {"unknown action", Room::kFilling, with([](auto& c) {
         c.completion_statuses = {{{"zap", orders::kStatusNone}}};
       }),
       "validation.malformed completionStatuses zap"},
      {"dhl on in the pickup room", Room::kPickup, with([](auto& c) {
         c.documents = {{{D::kDhl, true}}};
       }),
       "station.room_offers_no_such_document"},
      {"a status twice", Room::kQuickPrint, with([](auto& c) {
         c.statuses = {{orders::kStatusInProcess, orders::kStatusInProcess}};
       }),
       "validation.malformed statuses inprocess"},
      {"a status not offered", Room::kShipping,
       with([](auto& c) { c.statuses = {{orders::kStatusInProcess}}; }),
       "station.room_offers_no_such_status"},
      {"unknown mail step", Room::kPickup, with([](auto& c) {
         c.mail_defaults = {{{"zap", MailDefault{}}}};
       }),
       "validation.malformed mailDefaults zap"},
      {"first faulty key in order", Room::kPickup, with([](auto& c) {
         c.mail_defaults = {{{"zz", MailDefault{}}, {"aa", MailDefault{}}}};
       }),
       "validation.malformed mailDefaults aa"},
      {"room 0", Room::kNone, {}, "validation.malformed room 0"},
      {"room 7", static_cast<Room>(7), {}, "validation.malformed room 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int reads = store_->room_reads;
    EXPECT_EQ(SaveFault(c.room, c.config), c.fault);
    // The room is checked before the store is read.
    if (std::string(c.name).starts_with("room ")) {
      EXPECT_EQ(store_->room_reads, reads);
    }
  }

  // Accepted and dropped: intake true in the filling room, "finish" in the
  // shipping room, dhl switched off in the pickup room.
  EXPECT_EQ(SaveFault(Room::kFilling, with([](auto& c) { c.require_intake_approval = true; })), "");
  EXPECT_FALSE(store_->rooms[Room::kFilling].require_intake_approval);
  SavedRoomConfig ship = with([](auto& c) {
    c.completion_statuses = {{{"finish", orders::kStatusDelivered}}};
    c.mail_defaults = {
        {{"finish", MailDefault{true, true}}, {"dispatch", MailDefault{false, true}}}};
  });
  EXPECT_EQ(SaveFault(Room::kShipping, ship), "");
  EXPECT_TRUE(store_->rooms[Room::kShipping].completion_statuses->empty());
  EXPECT_EQ(*store_->rooms[Room::kShipping].mail_defaults,
            (std::map<std::string, MailDefault>{{"dispatch", MailDefault{}}}));
  EXPECT_EQ(SaveFault(Room::kPickup, with([](auto& c) {
                        c.documents = {{{D::kDhl, false}}};
                      })),
            "");
  EXPECT_TRUE(store_->rooms[Room::kPickup].documents->empty());

  // Batch-print stores false and resolves to it.
  auto batch = Save(Room::kBatchPrint, with([](auto& c) { c.require_intake_approval = false; }));
  ASSERT_TRUE(batch) << batch.error().Message();
  EXPECT_FALSE(batch->require_intake_approval);
  EXPECT_EQ(store_->rooms[Room::kBatchPrint].require_intake_approval, false);
  auto read = settings_.Config(ctx_, fixtures::Pharmacy(), Room::kBatchPrint);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *batch);
}

TEST_F(RoomConfigTest, NarrowingSaveKeepsStoredCompletion) {
  SavedRoomConfig first;
  first.statuses = {{orders::kStatusPickupReady, orders::kStatusComplete}};
  first.completion_statuses = {{{"prepare", orders::kStatusPickupReady}}};
  first.mail_defaults = {{{"prepare", MailDefault{true, false}}}};
  ASSERT_TRUE(Save(Room::kPickup, first));

  // The statuses narrow without naming completion statuses: the stored
  // "prepare" → pickupready is carried over and no longer offered.
  SavedRoomConfig narrow;
  narrow.statuses = {{orders::kStatusComplete}};
  EXPECT_EQ(SaveFault(Room::kPickup, narrow), "validation.malformed completionStatuses prepare");

  // A save that leaves the statuses keeps the stored mail defaults.
  SavedRoomConfig docs;
  docs.documents = {{{D::kOrderConfirmation, true}}};
  auto saved = Save(Room::kPickup, docs);
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(saved->mail_defaults.at("prepare"), (MailDefault{true, false}));
  // Documents and statuses are not carried over: the statuses return to
  // the profile's defaults.
  EXPECT_EQ(saved->statuses,
            (std::vector<Status>{orders::kStatusPickupReady, orders::kStatusComplete}));
  EXPECT_FALSE(store_->rooms[Room::kPickup].statuses);

  const tenant::ID bad;
  auto refused = settings_.Config(ctx_, bad, Room::kPickup);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with("stations: room configuration: "));
}

TEST_F(RoomConfigTest, OnlyANamedPrintingRoomWithoutTheDemandSkipsTheIntakeApproval) {
  SavedRoomConfig undemanding;
  undemanding.require_intake_approval = false;
  SavedRoomConfig nothing_enabled;
  nothing_enabled.statuses.emplace();
  struct Case {
    const char* name;
    std::map<Room, SavedRoomConfig> stored;
    std::optional<Room> room;
    Status target;
    std::string want;  // "skip", "keep" or the refusal's code
  };
  const Case cases[] = {
      {"quick print without the demand",
       {{Room::kQuickPrint, undemanding}},
       Room::kQuickPrint,
       orders::kStatusManufactured,
       "skip"},
      {"batch print without the demand",
       {{Room::kBatchPrint, undemanding}},
       Room::kBatchPrint,
       orders::kStatusInProcess,
       "skip"},
      {"quick print demanding it", {}, Room::kQuickPrint, orders::kStatusManufactured, "keep"},
      {"the filling room never skips",
       {{Room::kFilling, undemanding}},
       Room::kFilling,
       orders::kStatusManufactured,
       "keep"},
      {"no room named, a printing room enables it",
       {{Room::kQuickPrint, undemanding}},
       std::nullopt,
       orders::kStatusManufactured,
       "keep"},
      {"no room named, a later room enables it",
       {{Room::kOffice, nothing_enabled}},
       std::nullopt,
       orders::kStatusInProcess,
       "keep"},
      {"offered but not enabled",
       {},
       Room::kOffice,
       orders::kStatusDelivered,
       "resource.precondition_failed"},
      {"enabled nowhere",
       {},
       std::nullopt,
       orders::kStatusCanceled,
       "resource.precondition_failed"},
      {"not offered by the room",
       {},
       Room::kShipping,
       orders::kStatusInProcess,
       "resource.precondition_failed"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    store_->rooms = tc.stored;
    const errs::Result<bool> skip =
        settings_.IntakeSkip(ctx_, fixtures::Pharmacy(), tc.room, tc.target);
    std::string got;
    if (skip) {
      got = *skip ? "skip" : "keep";
    } else if (const std::optional<apperr::Error> fault = apperr::From(skip.error())) {
      got = std::string(fault->code().String());
    } else {
      got = fixtures::Describe(skip.error());
    }
    EXPECT_EQ(got, tc.want);
  }
}

// The shared configurations stay the same objects while the stored ones
// hold the same (the store hands out a copy on every read here), and a save
// is seen by the next read.
TEST_F(RoomConfigTest, ASharedConfigurationIsResolvedAgainOnlyAfterTheStoredOneChanged) {
  static constexpr Room kRooms[] = {Room::kPickup, Room::kShipping};
  const auto read = [&] { return settings_.SharedConfigs(ctx_, fixtures::Pharmacy(), kRooms); };
  auto first = read();
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ(*(*first)[0], ResolveRoomConfig(Room::kPickup, {}));
  EXPECT_EQ(*(*first)[1], ResolveRoomConfig(Room::kShipping, {}));
  auto again = read();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);

  SavedRoomConfig saved;
  saved.documents = std::map<Document, bool>{{D::kOrderConfirmation, true}};
  ASSERT_TRUE(Save(Room::kPickup, saved));
  auto changed = read();
  ASSERT_TRUE(changed);
  EXPECT_NE((*changed)[0], (*first)[0]);
  EXPECT_EQ((*changed)[1], (*first)[1]);
  EXPECT_TRUE((*changed)[0]->documents.at(D::kOrderConfirmation));
  auto stored = settings_.Config(ctx_, fixtures::Pharmacy(), Room::kPickup);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*(*changed)[0], *stored);
}

}  // namespace
}  // namespace kalvento::domain::stations
