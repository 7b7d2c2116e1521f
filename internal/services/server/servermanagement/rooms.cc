// The six room configurations as the server administration edits them.
// Both before and after the first binding a submission runs through the
// room service, over an in-memory repository holding the current saved
// configuration, so the same checks apply whether it then goes into the
// shared draft or into the stations repository.

#include <memory>
#include <string>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/format/format.h"
#include "internal/platform/ossl/secret.h"
#include "internal/repository/stations/codec.h"
#include "internal/repository/stations/repository.h"
#include "internal/services/server/servermanagement/shared_settings.h"

namespace kalvento::servermanagement {
namespace {

namespace ds = domain::stations;

// Holds one saved configuration for any scope and room; never fails.
class RoomDraftRepository final : public ds::RoomConfigRepository {
 public:
  explicit RoomDraftRepository(ds::SavedRoomConfig saved) : saved_(std::move(saved)) {}

  errs::Result<ds::SavedRoomConfig> RoomConfig(const ctx::Context&, const tenant::ID&,
                                               ds::Room) override {
    return saved_;
  }
  errs::Result<ds::VersionedRoomConfig> RoomConfigAndVersion(const ctx::Context&, const tenant::ID&,
                                                             ds::Room) override {
    return ds::VersionedRoomConfig{.config = saved_, .version = 0};
  }
  errs::Result<void> SaveRoomConfigVersion(const ctx::Context&, const tenant::ID&, ds::Room,
                                           const ds::SavedRoomConfig& config,
                                           std::int64_t) override {
    saved_ = config;
    return {};
  }

  const ds::SavedRoomConfig& saved() const { return saved_; }

 private:
  ds::SavedRoomConfig saved_;
};

repository::stations::Repository StationsOverTx(store::Store& tx) {
  return repository::stations::Repository(tx);
}

// The accepted configuration and its effective form, as the room service
// made them over the current saved configuration.
struct Accepted {
  ds::SavedRoomConfig saved{};
  ds::RoomConfig effective{};
};

errs::Result<Accepted> AcceptRoom(const ctx::Context& c, const tenant::ID& scope, ds::Room room,
                                  ds::SavedRoomConfig current, ds::SavedRoomConfig submitted) {
  auto draft = std::make_shared<RoomDraftRepository>(std::move(current));
  ds::RoomSettings service(draft);
  KV_ASSIGN_OR_RETURN(ds::RoomConfig effective, service.Save(c, scope, room, std::move(submitted)));
  return Accepted{.saved = draft->saved(), .effective = std::move(effective)};
}

}  // namespace

errs::Result<RoomSnapshot> ReadRoomSnapshot(const ctx::Context& c, store::Store& tx,
                                            ds::Room room) {
  RoomSnapshot out;
  KV_ASSIGN_OR_RETURN(out.shared, ReadSharedSnapshot(c, tx));
  if (out.shared.bound) {
    KV_ASSIGN_OR_RETURN(const ds::VersionedRoomConfig read,
                        StationsOverTx(tx).RoomConfigAndVersion(c, out.shared.bound->tenant, room));
    out.saved = read.config;
    out.version = read.version;
    return out;
  }
  const std::optional<SharedDraft>& draft = out.shared.configuration.shared_draft;
  if (!draft) return out;
  auto entry = draft->rooms.find(std::string(ds::String(room)));
  if (entry == draft->rooms.end()) return out;
  auto saved = repository::stations::DecodeRoomConfig(entry->second.text);
  if (!saved) return errs::Fail(Unavailable());
  out.saved = std::move(*saved);
  return out;
}

std::string RoomRevision(ds::Room room, std::int64_t version, const SharedSnapshot& snapshot) {
  return format::Sprintf("%s:%s:%d", snapshot.Revision(), ds::String(room), version);
}

errs::Result<ds::RoomConfig> SaveSharedRoom(const ctx::Context& c, store::Store& tx, ds::Room room,
                                            const RoomSnapshot& snapshot,
                                            ds::SavedRoomConfig submitted) {
  const SharedSnapshot& shared = snapshot.shared;
  KV_ASSIGN_OR_RETURN(Accepted accepted,
                      AcceptRoom(c, shared.Scope(), room, snapshot.saved, std::move(submitted)));
  if (shared.bound) {
    KV_TRY(StationsOverTx(tx).SaveRoomConfigVersion(c, shared.bound->tenant, room, accepted.saved,
                                                    snapshot.version));
    return std::move(accepted.effective);
  }
  auto encoded = repository::stations::EncodeRoomConfig(accepted.saved);
  if (!encoded) return errs::Fail(Unavailable());
  Configuration next = shared.configuration;
  SharedDraft& draft = next.shared_draft ? *next.shared_draft : next.shared_draft.emplace();
  draft.rooms[std::string(ds::String(room))] = jsonx::Raw{std::move(*encoded)};
  KV_TRY(SaveConfiguration(c, tx, shared.version, next));
  return std::move(accepted.effective);
}

errs::Result<void> AdoptSharedDraft(const ctx::Context& c, store::Store& tx,
                                    const tenant::ID& tenant, const Configuration& configuration) {
  if (!configuration.shared_draft) return {};
  repository::stations::Repository stations = StationsOverTx(tx);
  for (const auto& [name, text] : configuration.shared_draft->rooms) {
    auto room = ds::ParseRoom(name);
    if (!room) return errs::Fail(Unavailable());
    auto drafted = repository::stations::DecodeRoomConfig(text.text);
    if (!drafted) return errs::Fail(Unavailable());
    KV_ASSIGN_OR_RETURN(const Accepted accepted,
                        AcceptRoom(c, tenant, *room, {}, std::move(*drafted)));
    KV_TRY(stations.SaveRoomConfigVersion(c, tenant, *room, accepted.saved, 0));
  }
  KV_ASSIGN_OR_RETURN(Configuration current, Load(c, tx));
  KV_ASSIGN_OR_RETURN(const store::Collection settings,
                      store::ParseCollection(kSettingsCollection));
  KV_ASSIGN_OR_RETURN(store::Record record,
                      tx.Documents().Get(c, tenant::Platform(), settings, kManagementID));
  ossl::Wipe(record.payload);
  current.shared_draft.reset();
  return SaveConfiguration(c, tx, record.version, current);
}

errs::Result<SharedRoomView> SharedSettings::Room(const ctx::Context& c, ds::Room room) const {
  SharedRoomView view;
  auto ran = st_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(const RoomSnapshot snapshot, ReadRoomSnapshot(c, tx, room));
    ds::RoomSettings service(std::make_shared<RoomDraftRepository>(snapshot.saved));
    KV_ASSIGN_OR_RETURN(view.config, service.Config(c, snapshot.shared.Scope(), room));
    view.revision = RoomRevision(room, snapshot.version, snapshot.shared);
    return {};
  });
  if (!ran) return errs::Fail(SharedSettingsError(ran.error()));
  return view;
}

errs::Result<SharedRoomView> SharedSettings::UpdateRoom(const ctx::Context& c,
                                                        std::string_view revision, ds::Room room,
                                                        ds::SavedRoomConfig submitted) const {
  KV_ASSIGN_OR_RETURN(const GateHold hold, HoldGateAlone(gate_.get(), c));
  SharedRoomView view;
  auto ran = st_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(const RoomSnapshot before, ReadRoomSnapshot(c, tx, room));
    if (RoomRevision(room, before.version, before.shared) != revision) {
      return errs::Fail(apperr::New("resource.conflict"));
    }
    KV_ASSIGN_OR_RETURN(view.config, SaveSharedRoom(c, tx, room, before, submitted));
    KV_ASSIGN_OR_RETURN(const RoomSnapshot after, ReadRoomSnapshot(c, tx, room));
    view.revision = RoomRevision(room, after.version, after.shared);
    return {};
  });
  if (!ran) return errs::Fail(SharedSettingsError(ran.error()));
  return view;
}

}  // namespace kalvento::servermanagement
