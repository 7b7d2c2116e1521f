#pragma once

// Room configurations: what each pharmacy chose for its rooms within the
// room profile table (documents printed, status changes offered, the status
// each completion action sets, the mail defaults of each step and, for the
// two printing rooms, intake approval). A stored configuration is partial;
// the effective one is resolved over the profile.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/domain/orders/status.h"
#include "internal/domain/stations/room_profile.h"
#include "internal/domain/stations/vocabulary.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::stations {

// A stored or submitted configuration: an absent member falls back to the
// profile; a present empty member is kept apart from an absent one.
struct SavedRoomConfig {
  std::optional<bool> require_intake_approval{};
  std::optional<std::map<Document, bool>> documents{};
  std::optional<std::vector<orders::Status>> statuses{};
  // Action word to status; 0 means the action sets no status.
  std::optional<std::map<std::string, orders::Status>> completion_statuses{};
  std::optional<std::map<std::string, MailDefault>> mail_defaults{};

  friend bool operator==(const SavedRoomConfig&, const SavedRoomConfig&) = default;
};

// The effective configuration: every document kind, every completion action
// and every mail step of the room has an entry.
struct RoomConfig {
  bool require_intake_approval = true;
  std::map<Document, bool> documents{};
  std::vector<orders::Status> statuses{};
  std::map<std::string, orders::Status> completion_statuses{};
  std::map<std::string, MailDefault> mail_defaults{};

  friend bool operator==(const RoomConfig&, const RoomConfig&) = default;
};

// A stored configuration with the version it was read at; version 0 when
// none is stored.
struct VersionedRoomConfig {
  SavedRoomConfig config{};
  std::int64_t version = 0;
};

class RoomConfigRepository {
 public:
  virtual ~RoomConfigRepository() = default;

  // The stored configuration; every member absent when none is stored.
  virtual errs::Result<SavedRoomConfig> RoomConfig(const ctx::Context& ctx,
                                                   const tenant::ID& tenant, Room room) = 0;
  // The stored configuration with its version, read for a save over it.
  virtual errs::Result<VersionedRoomConfig> RoomConfigAndVersion(const ctx::Context& ctx,
                                                                 const tenant::ID& tenant,
                                                                 Room room) = 0;
  // The stored configuration with its version, shared where the repository
  // keeps it: the same object for as long as it keeps it.
  virtual errs::Result<std::shared_ptr<const VersionedRoomConfig>> SharedRoomConfig(
      const ctx::Context& ctx, const tenant::ID& tenant, Room room) {
    KV_ASSIGN_OR_RETURN(VersionedRoomConfig read, RoomConfigAndVersion(ctx, tenant, room));
    return std::make_shared<const VersionedRoomConfig>(std::move(read));
  }
  // Several rooms' configurations at once, in the order asked, each as
  // SharedRoomConfig gives it.
  virtual errs::Result<std::vector<std::shared_ptr<const VersionedRoomConfig>>> SharedRoomConfigs(
      const ctx::Context& ctx, const tenant::ID& tenant, std::span<const Room> rooms) {
    std::vector<std::shared_ptr<const VersionedRoomConfig>> out;
    out.reserve(rooms.size());
    for (const Room room : rooms) {
      KV_ASSIGN_OR_RETURN(std::shared_ptr<const VersionedRoomConfig> read,
                          SharedRoomConfig(ctx, tenant, room));
      out.push_back(std::move(read));
    }
    return out;
  }
  // Stores the configuration as given over the version read (0 creates it);
  // resource.conflict, nothing written, when the stored one changed since.
  virtual errs::Result<void> SaveRoomConfigVersion(const ctx::Context& ctx,
                                                   const tenant::ID& tenant, Room room,
                                                   const SavedRoomConfig& config,
                                                   std::int64_t expected_version) = 0;
};

stations::RoomConfig ResolveRoomConfig(Room room, const SavedRoomConfig& saved);

// The room configuration service; it keeps only the configurations it
// resolved last, each with the stored one it was resolved from.
class RoomSettings {
 public:
  explicit RoomSettings(std::shared_ptr<RoomConfigRepository> repository);

  // A bad tenant gives "stations: room configuration: %w"; a room other
  // than 1 to 6 validation.malformed on field "room", both before the store
  // is read.
  errs::Result<stations::RoomConfig> Config(const ctx::Context& ctx, const tenant::ID& tenant,
                                            Room room);
  // Several rooms' configurations in one read, in the order asked, shared:
  // each resolved again only when its stored configuration differs from
  // the one resolved last, so that the same object comes back for as long
  // as the stored one stays the same (the office inbox asks for three on
  // every request and keeps answers made of them).
  errs::Result<std::vector<std::shared_ptr<const stations::RoomConfig>>> SharedConfigs(
      const ctx::Context& ctx, const tenant::ID& tenant, std::span<const Room> rooms);
  // Fills members the submission lacks (intake approval, mail defaults and
  // still-valid completion statuses) from the stored configuration, checks
  // and cleans the submission, stores it and answers it resolved. Where
  // several entries of one map are at fault, the first in ascending key order
  // is reported. The save is written over the version read, so an edit
  // saved meanwhile answers resource.conflict. A refused save stores nothing.
  errs::Result<stations::RoomConfig> Save(const ctx::Context& ctx, const tenant::ID& tenant,
                                          Room room, SavedRoomConfig submitted);
  // Whether a status write setting target may skip the intake approval.
  // The room named, or without one the first room (office, quick print,
  // batch print, filling, shipping, pickup) whose profile offers target and
  // whose configuration enables it, must allow the write; none that does is
  // resource.precondition_failed. Only a named printing room whose
  // configuration does not demand the approval lets the write skip it. A
  // configuration that cannot be read refuses as Config does.
  errs::Result<bool> IntakeSkip(const ctx::Context& ctx, const tenant::ID& tenant,
                                std::optional<Room> named, orders::Status target);

 private:
  struct Resolved {
    std::shared_ptr<const VersionedRoomConfig> saved;
    std::shared_ptr<const stations::RoomConfig> config;
  };

  // One for each room, by its number.
  using Rooms = std::array<Resolved, 7>;

  std::shared_ptr<RoomConfigRepository> repository_;
  sync::Mutex mu_;
  std::unordered_map<tenant::ID, Rooms> resolved_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::domain::stations
