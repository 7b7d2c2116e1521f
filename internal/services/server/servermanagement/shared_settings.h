#pragma once

// The settings the server shares with every paired workstation, the six
// room configurations and the two built-in workflow presets, as the server
// administration console edits them. Only the members of a fixed table are
// shared; a patch naming anything else is refused. Before the first binding
// every edit goes into the shared draft of the management state, which the
// first binding carries into the pharmacy; afterwards edits go straight into
// the bound pharmacy's settings document and its stored room
// configurations. Every edit carries the revision the console showed and
// runs under the data gate as a writer, in one store transaction that reads
// everything again.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/orders/services.h"
#include "internal/domain/settings/settings.h"
#include "internal/domain/stations/room_config.h"
#include "internal/domain/workflowpreset/preset.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/repository/settings/document.h"
#include "internal/services/server/servermanagement/data_gate.h"
#include "internal/services/server/servermanagement/partner_settings.h"
#include "internal/services/server/servermanagement/state.h"
#include "internal/store/store.h"

namespace kalvento::servermanagement {

// The delivery options observed in a pharmacy's partner office snapshot;
// the platform scope reads the staged one.
using DeliveryCatalogue = domain::orders::DeliveryOptionsReader;

struct SharedDeliveryOption {
  std::string value{};
  std::string label{};

  static const jsonx::Fields<SharedDeliveryOption>& JsonFields();
  friend bool operator==(const SharedDeliveryOption&, const SharedDeliveryOption&) = default;
};

struct SharedSettingsView {
  std::string revision{};
  // The shared members only, names in byte order at both levels.
  jsonx::Raw settings{};
  // Never null in JSON.
  std::vector<SharedDeliveryOption> delivery_options{};

  static const jsonx::Fields<SharedSettingsView>& JsonFields();
};

struct SharedRoomView {
  std::string revision{};
  domain::stations::RoomConfig config{};
};

struct WorkflowPresetMatch {
  std::string key{};
  bool matches = false;

  static const jsonx::Fields<WorkflowPresetMatch>& JsonFields();
  friend bool operator==(const WorkflowPresetMatch&, const WorkflowPresetMatch&) = default;
};

struct WorkflowPresetsView {
  // 32 lower-case hexadecimal characters.
  std::string revision{};
  std::vector<WorkflowPresetMatch> presets{};

  static const jsonx::Fields<WorkflowPresetsView>& JsonFields();
};

// What every shared edit is decided on, read inside one transaction: the
// partner snapshot (its revision is the management revision), raw: its
// document's JSON with the shared draft merged in, and in place of the
// document's settings the effective settings merged from raw, whose
// pharmacy block is the one the console shows for the pharmacy.
struct SharedSnapshot : PartnerSnapshot {
  std::string raw{};

  SharedSnapshot() = default;
  SharedSnapshot(const SharedSnapshot&) = default;
  SharedSnapshot(SharedSnapshot&&) = default;
  SharedSnapshot& operator=(const SharedSnapshot&) = default;
  SharedSnapshot& operator=(SharedSnapshot&&) = default;
  // raw holds the partner credentials.
  ~SharedSnapshot();

  // Where rooms are kept and checked: the bound tenant, or the platform
  // scope before the first binding.
  tenant::ID Scope() const;
};

class SharedSettings {
 public:
  // A missing gate grants every hold at once. The store must outlive the
  // settings.
  SharedSettings(store::Store& st, std::shared_ptr<DataGate> gate);

  // Sets the catalogue the views take their delivery options from.
  SharedSettings& WithDeliveryCatalogue(std::shared_ptr<DeliveryCatalogue> deliveries);

  // Takes no gate; failures through SafePairingError.
  errs::Result<SharedSettingsView> Read(const ctx::Context& c) const;
  // Every member of the effective settings, not only the shared ones.
  errs::Result<domain::settings::Settings> Resolved(const ctx::Context& c) const;
  // request.invalid_parameter or validation.failed for a refused patch,
  // resource.conflict for a revision that is not the current one; nothing
  // is written unless everything succeeds.
  errs::Result<SharedSettingsView> Update(const ctx::Context& c, std::string_view revision,
                                          std::string_view patch) const;

  // One room's effective configuration and its revision.
  errs::Result<SharedRoomView> Room(const ctx::Context& c, domain::stations::Room room) const;
  // The room service's faults come back unchanged.
  errs::Result<SharedRoomView> UpdateRoom(const ctx::Context& c, std::string_view revision,
                                          domain::stations::Room room,
                                          domain::stations::SavedRoomConfig submitted) const;

  // The presets in their fixed order, each with whether the current
  // settings and rooms match it.
  errs::Result<WorkflowPresetsView> WorkflowPresets(const ctx::Context& c) const;
  // The workflow patch and the six room drafts of the preset, all or
  // nothing. request.invalid_parameter for an unknown key or an empty
  // revision.
  errs::Result<WorkflowPresetsView> ApplyWorkflowPreset(const ctx::Context& c,
                                                        std::string_view revision,
                                                        std::string_view key) const;

 private:
  errs::Result<std::vector<SharedDeliveryOption>> ReadDeliveryOptions(
      const ctx::Context& c, const SharedSnapshot& snapshot) const;

  store::Store& st_;
  const std::shared_ptr<DataGate> gate_;
  std::shared_ptr<DeliveryCatalogue> deliveries_{};
};

// The checks of a shared-settings patch: request.invalid_parameter without
// parameters for every refusal except an intervalMinutes that is not a whole
// number of 5 to 60, which is validation.failed with one field fault.
errs::Result<void> ValidateSharedPatch(std::string_view patch);

// A deep merge of objects: a patch member whose value is an object merges
// into the base's member of that name ("{}" when that is absent or no
// object), any other value replaces it. Member names in byte order; base
// members the patch does not name stay as they are. A base or patch that is
// not an object is internal.unavailable.
errs::Result<std::string> MergeSharedJSON(std::string_view base, std::string_view patch);

// The shared members of the settings, as the console shows them.
errs::Result<std::string> SharedProjection(const domain::settings::Settings& settings);

// The snapshot inside the caller's transaction. A bound installation that
// still has a shared draft is internal.unavailable.
errs::Result<SharedSnapshot> ReadSharedSnapshot(const ctx::Context& c, store::Store& tx);

// Stores a validated patch in the form the settings merge gives its members:
// into the bound pharmacy's settings document over the version read, or into
// the shared draft over the management record's version read.
errs::Result<void> SaveSharedPatch(const ctx::Context& c, store::Store& tx, std::string_view patch,
                                   const SharedSnapshot& snapshot);

// The fault of every shared write: the room service's faults unchanged,
// a store version conflict or existing record resource.conflict, all else
// through SafePairingError.
errs::Error SharedSettingsError(const errs::Error& err);

// Rooms.

// A room's saved configuration with its version and the snapshot it was
// read with: bound, the stations repository's (version 0 when none is
// stored); before the first binding the shared draft's entry at version 0.
struct RoomSnapshot {
  domain::stations::SavedRoomConfig saved{};
  std::int64_t version = 0;
  SharedSnapshot shared{};
};

errs::Result<RoomSnapshot> ReadRoomSnapshot(const ctx::Context& c, store::Store& tx,
                                            domain::stations::Room room);
// The management revision, the room's wire name and its version, joined by
// ":".
std::string RoomRevision(domain::stations::Room room, std::int64_t version,
                         const SharedSnapshot& snapshot);
// Saves the submission through the room service over the current
// configuration, then into the stations repository (bound, over the version
// read) or the shared draft. Answers the effective configuration.
errs::Result<domain::stations::RoomConfig> SaveSharedRoom(
    const ctx::Context& c, store::Store& tx, domain::stations::Room room,
    const RoomSnapshot& snapshot, domain::stations::SavedRoomConfig submitted);
// At the first binding: writes every drafted room as the tenant's first
// configuration of that room and removes the shared draft from the
// management state.
errs::Result<void> AdoptSharedDraft(const ctx::Context& c, store::Store& tx,
                                    const tenant::ID& tenant, const Configuration& configuration);

// Workflow presets.

// The preset's workflow patch as a validated shared-settings patch.
errs::Result<std::string> WorkflowPresetPatch(const domain::workflowpreset::Preset& preset);
// The workflow patch and the six room drafts inside the caller's
// transaction; the first failure ends it.
errs::Result<void> WriteWorkflowPreset(const ctx::Context& c, store::Store& tx,
                                       const domain::workflowpreset::Preset& preset);
errs::Result<WorkflowPresetsView> ReadWorkflowPresets(const ctx::Context& c, store::Store& tx);

}  // namespace kalvento::servermanagement
