#pragma once

// The two built-in workflow presets: a pharmacy that ships orders and one
// that only hands them over the counter. Each is a patch of the workflow
// policy and a draft for each of the six rooms; the presets are fixed and
// never stored.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/domain/orders/status.h"
#include "internal/domain/stations/room_config.h"
#include "internal/domain/stations/vocabulary.h"
#include "internal/domain/workflow/policy.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::workflowpreset {

// What a preset sets for one room.
struct Room {
  // The document kinds that are on; every other kind is off.
  std::vector<stations::Document> documents{};
  std::vector<orders::Status> statuses{};
  // Completion action to the status it sets; 0 (or absent) for none.
  std::map<std::string, orders::Status> completion{};
  // Completion step to whether it sends mail; steps not named keep theirs.
  std::map<std::string, bool> mail{};
};

struct Preset {
  std::string key{};
  workflow::Selection order_inbox{};
  // Statuses, deliveries and payments; no payment overrides.
  workflow::FillingSelection filling{};
  workflow::Selection pickup{};
  workflow::Selection shipping{};
  std::map<stations::Room, Room> rooms{};

  // Whether the policy and the effective configurations of the six rooms
  // (a room missing from the map counts as empty) are set up as the preset
  // would set them. Order of statuses and deliveries does not matter; the
  // prescription inbox and payment overrides are not compared.
  bool Matches(const workflow::Policy& policy,
               const std::map<stations::Room, stations::RoomConfig>& rooms) const;
  // The "workflow" member of a shared-settings patch: filling, orderInbox,
  // pickup and shipping, lists in the preset's order, empty lists as [].
  errs::Result<std::string> WorkflowPatch() const;
  // The submission that sets the room as the preset would over its current
  // saved configuration; intake approval is left to the stored value, and
  // the mail defaults too unless the preset names mail steps.
  stations::SavedRoomConfig RoomDraft(stations::Room room,
                                      const stations::SavedRoomConfig& current) const;
};

// "shipping", then "pickup".
const std::vector<Preset>& All();
// The preset of exactly that key; nullptr when none has it.
const Preset* Find(std::string_view key);

// The six rooms in the order presets go through them.
const std::vector<stations::Room>& Rooms();

}  // namespace kalvento::domain::workflowpreset
