// The two built-in presets: their workflow patches, the room drafts they
// make over stored configurations, and when current settings match them.

#include "internal/domain/workflowpreset/preset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace kalvento::domain::workflowpreset {
namespace preset_fixtures {

using stations::Document;
using stations::Room;

// The effective configurations the preset's drafts give over nothing
// stored.
std::map<Room, stations::RoomConfig> Applied(const Preset& preset) {
  std::map<Room, stations::RoomConfig> out;
  for (Room room : Rooms()) {
    out[room] = stations::ResolveRoomConfig(room, preset.RoomDraft(room, {}));
  }
  return out;
}

workflow::Policy PolicyOf(const Preset& preset) {
  workflow::Policy policy = workflow::Defaults();
  policy.order_inbox = preset.order_inbox;
  policy.filling.statuses = preset.filling.statuses;
  policy.filling.deliveries = preset.filling.deliveries;
  policy.filling.payments = preset.filling.payments;
  policy.pickup = preset.pickup;
  policy.shipping = preset.shipping;
  return policy;
}

}  // namespace preset_fixtures

namespace {

using preset_fixtures::Applied;
using preset_fixtures::PolicyOf;
using stations::Document;
using stations::Room;

TEST(WorkflowPresetTest, PresetsInTheirOrder) {
  ASSERT_EQ(All().size(), 2u);
  EXPECT_EQ(All()[0].key, "shipping");
  EXPECT_EQ(All()[1].key, "pickup");
  EXPECT_EQ(Find("pickup"), &All()[1]);
  EXPECT_EQ(Find("Pickup"), nullptr);
  EXPECT_EQ(Find(""), nullptr);
}

TEST(WorkflowPresetTest, PickupPresetEmptiesTheShippingRoomAndInbox) {
  const Preset& pickup = *Find("pickup");
  stations::SavedRoomConfig current;
  current.require_intake_approval = true;
  current.mail_defaults = {{"dispatch", {.send_mail = true, .send_bcc = true}},
                           {"complete", {.send_mail = true, .send_bcc = false}}};
  const stations::SavedRoomConfig draft = pickup.RoomDraft(Room::kShipping, current);

  const std::map<Document, bool> off = {{Document::kPrescription, false},
                                        {Document::kInvoice, false},
                                        {Document::kOrderConfirmation, false},
                                        {Document::kDhl, false}};
  EXPECT_EQ(draft.documents, off);
  ASSERT_TRUE(draft.statuses);
  EXPECT_TRUE(draft.statuses->empty());
  const std::map<std::string, orders::Status> none = {{"dispatch", orders::kStatusNone},
                                                      {"complete", orders::kStatusNone}};
  EXPECT_EQ(draft.completion_statuses, none);
  EXPECT_FALSE(draft.require_intake_approval);
  // The dispatch step stops sending mail but keeps its blind-copy flag;
  // the step the preset does not name stays as stored.
  const std::map<std::string, stations::MailDefault> mail = {
      {"dispatch", {.send_mail = false, .send_bcc = true}},
      {"complete", {.send_mail = true, .send_bcc = false}}};
  EXPECT_EQ(draft.mail_defaults, mail);

  EXPECT_EQ(
      pickup.WorkflowPatch().value(),
      R"({"filling":{"deliveries":["pickup","machine","unknown"],)"
      R"("payments":{"pickup":"any","machine":"any","shipping":"settled","unknown":"settled"},)"
      R"("statuses":["confirmed","inprocess"]},)"
      R"("orderInbox":{"statuses":["new","confirmed","inprocess","manufactured",)"
      R"("pickupready","delivered","onhold_feedback","onhold_doc_feedback",)"
      R"("onhold_missing_goods","onhold_other"],)"
      R"("deliveries":["pickup","machine","shipping","unknown"]},)"
      R"("pickup":{"statuses":["manufactured","pickupready"],)"
      R"("deliveries":["pickup","machine","unknown"]},)"
      R"("shipping":{"statuses":[],"deliveries":[]}})");
}

TEST(WorkflowPresetTest, RoomDraftsOverTheRoomProfile) {
  const Preset& shipping = *Find("shipping");
  const stations::SavedRoomConfig quick = shipping.RoomDraft(Room::kQuickPrint, {});
  const std::map<Document, bool> documents = {{Document::kLabel, true},
                                              {Document::kProtocol, true},
                                              {Document::kPrescription, false},
                                              {Document::kInvoice, false},
                                              {Document::kOrderConfirmation, false},
                                              {Document::kDhl, true}};
  EXPECT_EQ(quick.documents, documents);
  EXPECT_FALSE(quick.mail_defaults);

  // Kinds the room does not offer are left out.
  const stations::SavedRoomConfig pickup_room = shipping.RoomDraft(Room::kPickup, {});
  const std::map<Document, bool> pickup_documents = {{Document::kInvoice, true},
                                                     {Document::kOrderConfirmation, false}};
  EXPECT_EQ(pickup_room.documents, pickup_documents);

  // The shipping room of "shipping" sends mail on dispatch.
  const stations::SavedRoomConfig shipping_room = shipping.RoomDraft(Room::kShipping, {});
  ASSERT_TRUE(shipping_room.mail_defaults);
  EXPECT_EQ(shipping_room.mail_defaults->at("dispatch"),
            (stations::MailDefault{.send_mail = true, .send_bcc = false}));
}

TEST(WorkflowPresetTest, MatchesOnlyWhatThePresetSets) {
  for (const Preset& preset : All()) {
    SCOPED_TRACE(preset.key);
    const workflow::Policy policy = PolicyOf(preset);
    const std::map<Room, stations::RoomConfig> rooms = Applied(preset);
    EXPECT_TRUE(preset.Matches(policy, rooms));

    // Order does not matter; the prescription inbox is not compared.
    workflow::Policy reordered = policy;
    std::reverse(reordered.order_inbox.statuses.begin(), reordered.order_inbox.statuses.end());
    reordered.prescription_inbox = {};
    EXPECT_TRUE(preset.Matches(reordered, rooms));

    // One status more than the preset room lists.
    std::map<Room, stations::RoomConfig> more = rooms;
    more[Room::kOffice].statuses.push_back(orders::kStatusConfirmed);
    EXPECT_FALSE(preset.Matches(policy, more));

    workflow::Policy payment = policy;
    payment.filling.payments.pickup = "settled";
    EXPECT_FALSE(preset.Matches(payment, rooms));

    std::map<Room, stations::RoomConfig> missing = rooms;
    missing.erase(Room::kFilling);
    EXPECT_FALSE(preset.Matches(policy, missing));
  }
  // Each preset's set-up does not match the other.
  EXPECT_FALSE(Find("pickup")->Matches(PolicyOf(*Find("shipping")), Applied(*Find("shipping"))));
  EXPECT_FALSE(Find("shipping")->Matches(PolicyOf(*Find("pickup")), Applied(*Find("pickup"))));
}

}  // namespace
}  // namespace kalvento::domain::workflowpreset

namespace kalvento::domain::workflowpreset {
namespace {

// An approved order the office moves on with one of its offered statuses
// must still reach the bench when that status comes before production: the
// office offers no step into a state that nothing leads on from. Checked for
// the built-in defaults and for every preset.
TEST(WorkflowPresetTest, TheOfficesStepsBeforeProductionLeadToTheBench) {
  const workflow::Facts approved{.status = "confirmed",
                                 .payment = "paid",
                                 .prescription = "ok",
                                 .delivery_type = "PICKUP",
                                 .channel = "pickup"};
  struct Setting {
    std::string name;
    workflow::Policy policy;
    stations::RoomConfig office;
  };
  std::vector<Setting> settings = {
      {"defaults", workflow::Defaults(), stations::ResolveRoomConfig(Room::kOffice, {})}};
  for (const Preset& preset : All()) {
    settings.push_back({preset.key, preset_fixtures::PolicyOf(preset),
                        preset_fixtures::Applied(preset)[Room::kOffice]});
  }
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(s.policy.FillingBlocker(approved), "");
    for (const orders::Status target : s.office.statuses) {
      SCOPED_TRACE(target.String());
      if (!orders::CheckTransition(orders::kStatusConfirmed, target)) continue;
      if (!orders::CheckTransition(target, orders::kStatusManufactured)) continue;
      workflow::Facts moved = approved;
      moved.status = std::string(target.String());
      EXPECT_EQ(s.policy.FillingBlocker(moved), "");
    }
  }
}

}  // namespace
}  // namespace kalvento::domain::workflowpreset
