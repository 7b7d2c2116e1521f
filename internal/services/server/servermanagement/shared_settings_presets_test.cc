// The workflow presets applied through the shared settings: the presets
// revision over the settings and all six rooms, the draft before the first
// binding, the pharmacy's document and rooms after it.

#include <gtest/gtest.h>

#include <string>

#include "internal/repository/stations/repository.h"
#include "internal/services/server/servermanagement/shared_settings.h"
#include "internal/services/server/servermanagement/shared_test_support.h"

namespace kalvento::servermanagement {
namespace presets_fixtures {

// Each preset's key with "+" when the settings match it, "-" otherwise.
std::string Matching(const WorkflowPresetsView& view) {
  std::string out;
  for (const WorkflowPresetMatch& m : view.presets) out += m.key + (m.matches ? "+ " : "- ");
  return out;
}

}  // namespace presets_fixtures

namespace {

namespace ds = domain::stations;
using presets_fixtures::Matching;
using shared_fixtures::ResultText;
using shared_fixtures::SharedTest;

TEST_F(SharedTest, PresetAppliedBeforeTheBindingFillsTheDraft) {
  const auto before = shared_->WorkflowPresets(ctx_);
  ASSERT_TRUE(before) << before.error().Message();
  EXPECT_EQ(before->revision.size(), 32u);
  EXPECT_EQ(Matching(*before), "shipping- pickup- ");

  const auto first = shared_->ApplyWorkflowPreset(ctx_, before->revision, "pickup");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(Matching(*first), "shipping- pickup+ ");
  EXPECT_NE(first->revision, before->revision);

  // Everything went into the draft: the workflow patch and six rooms.
  const Configuration config = Management();
  ASSERT_TRUE(config.shared_draft);
  EXPECT_EQ(config.shared_draft->rooms.size(), 6u);
  EXPECT_NE(
      config.shared_draft->settings.text.find(R"("shipping":{"deliveries":[],"statuses":[]})"),
      std::string::npos)
      << config.shared_draft->settings.text;
  EXPECT_EQ(Stored(Nord(), "settings"), "<missing>");

  // The shipping room's draft: nothing offered on, no statuses, no
  // completion status, no mail on dispatch.
  const auto shipping = shared_->Room(ctx_, ds::Room::kShipping);
  ASSERT_TRUE(shipping);
  for (const auto& [doc, on] : shipping->config.documents) EXPECT_FALSE(on) << ds::String(doc);
  EXPECT_TRUE(shipping->config.statuses.empty());
  EXPECT_EQ(shipping->config.completion_statuses.at("dispatch"), domain::orders::kStatusNone);
  EXPECT_FALSE(shipping->config.mail_defaults.at("dispatch").send_mail);

  // Again with the first answer's revision; then with the older one.
  const auto second = shared_->ApplyWorkflowPreset(ctx_, first->revision, "pickup");
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(Matching(*second), "shipping- pickup+ ");
  const std::string stored = Stored(tenant::Platform(), kManagementID);
  EXPECT_EQ(ResultText(shared_->ApplyWorkflowPreset(ctx_, before->revision, "pickup")),
            "resource.conflict");
  EXPECT_EQ(ResultText(shared_->ApplyWorkflowPreset(ctx_, second->revision, "abholung")),
            "request.invalid_parameter");
  EXPECT_EQ(ResultText(shared_->ApplyWorkflowPreset(ctx_, "", "pickup")),
            "request.invalid_parameter");
  EXPECT_EQ(Stored(tenant::Platform(), kManagementID), stored);
}

TEST_F(SharedTest, PresetAppliedAfterTheBindingWritesDocumentAndRooms) {
  Bind();
  const auto before = shared_->WorkflowPresets(ctx_);
  ASSERT_TRUE(before) << before.error().Message();

  // Another administrator's room edit changes the presets revision.
  const auto room = shared_->Room(ctx_, ds::Room::kQuickPrint);
  ds::SavedRoomConfig approval;
  approval.require_intake_approval = false;
  ASSERT_TRUE(shared_->UpdateRoom(ctx_, room->revision, ds::Room::kQuickPrint, approval));
  EXPECT_EQ(ResultText(shared_->ApplyWorkflowPreset(ctx_, before->revision, "shipping")),
            "resource.conflict");

  const auto current = shared_->WorkflowPresets(ctx_);
  ASSERT_TRUE(current);
  EXPECT_NE(current->revision, before->revision);
  const auto applied = shared_->ApplyWorkflowPreset(ctx_, current->revision, "shipping");
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ(Matching(*applied), "shipping+ pickup- ");

  repository::stations::Repository stations(*st_);
  for (ds::Room r : domain::workflowpreset::Rooms()) {
    EXPECT_GE(stations.RoomConfigVersion(ctx_, Nord(), r).value(), 1) << ds::String(r);
  }
  // The intake approval stays as it was stored.
  EXPECT_FALSE(shared_->Room(ctx_, ds::Room::kQuickPrint)->config.require_intake_approval);
  EXPECT_NE(Stored(Nord(), "settings").find(R"("workflow":{)"), std::string::npos);
  EXPECT_FALSE(Management().shared_draft);
}

}  // namespace
}  // namespace kalvento::servermanagement
