// The built-in workflow presets applied through the shared settings and the
// rooms: the same checks and the same storage as an edit by hand, in one
// transaction.

#include <map>
#include <string>
#include <utility>

#include "internal/domain/stations/room_config.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/services/server/servermanagement/shared_settings.h"

namespace kalvento::servermanagement {
namespace {

namespace ds = domain::stations;
namespace wp = domain::workflowpreset;

// The first 16 bytes of the digest, in hexadecimal.
constexpr std::size_t kPresetsRevisionBytes = 16;

}  // namespace

// Wraps the preset's workflow object in a single "workflow" member, so {"a":1} becomes
// {"workflow":{"a":1}}, and passes it through the same check as an edit by hand. A refused patch
// comes back as the error and is never handed on for saving.
errs::Result<std::string> WorkflowPresetPatch(const wp::Preset& preset) {
  KV_ASSIGN_OR_RETURN(const std::string workflow, preset.WorkflowPatch());
  std::string patch = R"({"workflow":)" + workflow + "}";
  KV_TRY(ValidateSharedPatch(patch));
  return patch;
}

errs::Result<WorkflowPresetsView> ReadWorkflowPresets(const ctx::Context& c, store::Store& tx) {
  KV_ASSIGN_OR_RETURN(const SharedSnapshot shared, ReadSharedSnapshot(c, tx));
  // The digest input starts with the shared revision and gains one line per room, in the order of
  // wp::Rooms(). That order is part of the revision: changing it would change the digest for
  // unchanged settings.
  std::string lines = shared.Revision();
  std::map<ds::Room, ds::RoomConfig> effective;
  for (ds::Room room : wp::Rooms()) {
    KV_ASSIGN_OR_RETURN(const RoomSnapshot snapshot, ReadRoomSnapshot(c, tx, room));
    // Presets are compared with the resolved configuration, not the saved one, so a room with
    // nothing stored still takes part in the match.
    effective[room] = ds::ResolveRoomConfig(room, snapshot.saved);
    lines += "\n" + RoomRevision(room, snapshot.version, snapshot.shared);
  }
  WorkflowPresetsView view;
  // SHA-256 yields 32 bytes; the first 16 give the 32 hexadecimal characters of the revision.
  view.revision = encoding::EncodeHex(ossl::SHA256(lines).substr(0, kPresetsRevisionBytes));
  for (const wp::Preset& preset : wp::All()) {
    view.presets.push_back(
        {.key = preset.key, .matches = preset.Matches(shared.settings.workflow, effective)});
  }
  return view;
}

errs::Result<void> WriteWorkflowPreset(const ctx::Context& c, store::Store& tx,
                                       const wp::Preset& preset) {
  KV_ASSIGN_OR_RETURN(const std::string patch, WorkflowPresetPatch(preset));
  KV_ASSIGN_OR_RETURN(const SharedSnapshot shared, ReadSharedSnapshot(c, tx));
  KV_TRY(SaveSharedPatch(c, tx, patch, shared));
  for (ds::Room room : wp::Rooms()) {
    // Read again for each room: the writes before it changed the
    // management record's version.
    KV_ASSIGN_OR_RETURN(const RoomSnapshot snapshot, ReadRoomSnapshot(c, tx, room));
    // The draft is built from the room's saved configuration, so a stored value the preset leaves
    // alone, such as the intake approval, survives.
    KV_TRY(SaveSharedRoom(c, tx, room, snapshot, preset.RoomDraft(room, snapshot.saved)));
  }
  return {};
}

errs::Result<WorkflowPresetsView> SharedSettings::WorkflowPresets(const ctx::Context& c) const {
  WorkflowPresetsView view;
  // One transaction covers the settings and all rooms, so the revision and the matches describe
  // the same state.
  auto ran = st_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(view, ReadWorkflowPresets(c, tx));
    return {};
  });
  if (!ran) return errs::Fail(SharedSettingsError(ran.error()));
  return view;
}

errs::Result<WorkflowPresetsView> SharedSettings::ApplyWorkflowPreset(const ctx::Context& c,
                                                                      std::string_view revision,
                                                                      std::string_view key) const {
  const wp::Preset* preset = wp::Find(key);
  if (preset == nullptr || revision.empty()) {
    return errs::Fail(apperr::New("request.invalid_parameter"));
  }
  // Built here only for its check, before the gate is taken; WriteWorkflowPreset builds the patch
  // again.
  KV_TRY(WorkflowPresetPatch(*preset));
  // The hold stays in scope until the return, beyond the end of the transaction.
  KV_ASSIGN_OR_RETURN(const GateHold hold, HoldGateAlone(gate_.get(), c));
  WorkflowPresetsView view;
  auto ran = st_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(const WorkflowPresetsView before, ReadWorkflowPresets(c, tx));
    // Compared before the first write, so a room edited since the caller's read ends in a conflict
    // with nothing changed.
    if (before.revision != revision) return errs::Fail(apperr::New("resource.conflict"));
    KV_TRY(WriteWorkflowPreset(c, tx, *preset));
    // Read after the writes in the same transaction, so the caller can use the returned revision
    // for its next edit.
    KV_ASSIGN_OR_RETURN(view, ReadWorkflowPresets(c, tx));
    return {};
  });
  if (!ran) return errs::Fail(SharedSettingsError(ran.error()));
  return view;
}

}  // namespace kalvento::servermanagement
