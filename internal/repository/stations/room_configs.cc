// Room configurations in the collection: "room-config:" and the room's name.

#include <memory>
#include <string>
#include <utility>

#include "internal/domain/stations/errors.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/readcache/cache.h"
#include "internal/repository/stations/codec.h"
#include "internal/repository/stations/records.h"
#include "internal/repository/stations/repository.h"
#include "internal/store/errors.h"
#include "internal/store/tenant_check.h"

namespace kalvento::repository::stations {
namespace {

// Every method here that works on one room takes its id from this function, so reads, writes and
// kept copies agree on the key. A value outside the known rooms fails with its number and no id is
// built.
errs::Result<std::string> RoomConfigID(domain::stations::Room room) {
  if (!domain::stations::Known(room)) {
    return errs::Fail(domain::stations::Malformed("room", std::to_string(static_cast<int>(room))));
  }
  return std::string(kRoomConfigPrefix) + std::string(domain::stations::String(room));
}

}  // namespace

// Drops the version, so a caller that wants to save under a version check needs
// RoomConfigAndVersion instead. A room with nothing stored gives a default configuration, not an
// error.
errs::Result<domain::stations::SavedRoomConfig> Repository::RoomConfig(
    const ctx::Context& ctx, const tenant::ID& tenant, domain::stations::Room room) {
  KV_ASSIGN_OR_RETURN(domain::stations::VersionedRoomConfig read,
                      RoomConfigAndVersion(ctx, tenant, room));
  return std::move(read.config);
}

errs::Result<domain::stations::VersionedRoomConfig> Repository::RoomConfigAndVersion(
    const ctx::Context& ctx, const tenant::ID& tenant, domain::stations::Room room) {
  KV_ASSIGN_OR_RETURN(std::shared_ptr<const domain::stations::VersionedRoomConfig> read,
                      SharedRoomConfig(ctx, tenant, room));
  // Copied, because the shared object may also be held by the cache and by other callers.
  return *read;
}

// Answers from the kept decoded copy where it can, else reads and decodes the document and keeps
// the result. The pointer is to const because many callers can hold the same object.
errs::Result<std::shared_ptr<const domain::stations::VersionedRoomConfig>>
Repository::SharedRoomConfig(const ctx::Context& ctx, const tenant::ID& tenant,
                             domain::stations::Room room) {
  KV_ASSIGN_OR_RETURN(const std::string id, RoomConfigID(room));
  // Every inbox and room screen reads three of them: the decoded one is
  // kept with the collection's copies and forgotten with them.
  readcache::Cache::Ticket ticket;
  // A hit returns without touching the store, so the tenant and the context are checked first.
  // When either check fails, the lookup is skipped and the store read decides the outcome.
  if (memo_ != nullptr && store::RequireTenant(tenant) && !ctx.Err()) {
    if (auto kept = memo_->FindMade<domain::stations::VersionedRoomConfig>(
            tenant, detail::Collection().String(), id, ticket)) {
      return kept;
    }
  }
  domain::stations::VersionedRoomConfig read;
  auto record = st_.Documents().Get(ctx, tenant, detail::Collection(), id);
  if (record) {
    // A payload that cannot be decoded returns here, before anything is kept.
    KV_ASSIGN_OR_RETURN(read.config, DecodeRoomConfig(record->payload));
    read.version = record->version;
  } else if (!errs::Is(record.error(), store::kErrNotFound)) {
    return errs::Fail(errs::Errorf("stations: read %s: %w", id, record.error()));
  }
  auto made = std::make_shared<const domain::stations::VersionedRoomConfig>(std::move(read));
  if (memo_ != nullptr) {
    memo_->KeepMade(tenant, detail::Collection().String(), id, made, ticket);
  }
  return made;
}

// The result follows the order of the rooms asked for, repeats included, and the first room that
// fails fails the whole call.
errs::Result<std::vector<std::shared_ptr<const domain::stations::VersionedRoomConfig>>>
Repository::SharedRoomConfigs(const ctx::Context& ctx, const tenant::ID& tenant,
                              std::span<const domain::stations::Room> rooms) {
  using Configs = std::vector<std::shared_ptr<const domain::stations::VersionedRoomConfig>>;
  // Decided once for both the lookup and the keeping below, so a list is kept only with a ticket
  // that went through FindMade.
  const bool kept = memo_ != nullptr && store::RequireTenant(tenant) && !ctx.Err();
  // Kept under the rooms' names together, forgotten with the collection's
  // copies as each configuration is.
  std::string name;
  readcache::Cache::Ticket ticket;
  if (kept) {
    // Sixteen characters a room is only a reservation; longer names still fit.
    name.reserve(kRoomConfigPrefix.size() + 16 * rooms.size());
    name = kRoomConfigPrefix;
    for (const domain::stations::Room room : rooms) {
      // Without a cache this loop is skipped, and SharedRoomConfig refuses the same value through
      // RoomConfigID.
      if (!domain::stations::Known(room)) {
        return errs::Fail(
            domain::stations::Malformed("room", std::to_string(static_cast<int>(room))));
      }
      // The space sets a list of one room apart from the room's own entry: "room-config: x"
      // against "room-config:x". The two hold different types and must not share a name. Order
      // counts as well, so the same rooms in another order are kept separately.
      name += ' ';
      name += domain::stations::String(room);
    }
    if (auto found =
            memo_->FindMade<Configs>(tenant, detail::Collection().String(), name, ticket)) {
      return *found;
    }
  }
  Configs out;
  out.reserve(rooms.size());
  for (const domain::stations::Room room : rooms) {
    KV_ASSIGN_OR_RETURN(std::shared_ptr<const domain::stations::VersionedRoomConfig> read,
                        SharedRoomConfig(ctx, tenant, room));
    out.push_back(std::move(read));
  }
  // The ticket was taken before the reads: a write between them keeps
  // nothing.
  if (kept) {
    // The vector is copied because the caller gets its own, but only pointers are copied and the
    // configurations stay shared.
    memo_->KeepMade(tenant, detail::Collection().String(), name,
                    std::make_shared<const Configs>(out), ticket);
  }
  return out;
}

errs::Result<void> Repository::SaveRoomConfigVersion(
    const ctx::Context& ctx, const tenant::ID& tenant, domain::stations::Room room,
    const domain::stations::SavedRoomConfig& config, std::int64_t expected_version) {
  KV_ASSIGN_OR_RETURN(const std::string id, RoomConfigID(room));
  KV_ASSIGN_OR_RETURN(std::string payload, EncodeRoomConfig(config));
  auto put = st_.Documents().Put(ctx, tenant, detail::Collection(),
                                 store::PutRequest{.id = id,
                                                   .payload = std::move(payload),
                                                   .indexes = {},
                                                   .expected_version = expected_version});
  if (!put) {
    errs::Error cause = put.error();
    // Both errors mean that the stored document is not in the state the caller expected. They
    // become one conflict code, with the store's error wrapped inside so that it can still be
    // matched.
    if (errs::Is(cause, store::kErrVersionConflict) || errs::Is(cause, store::kErrAlreadyExists)) {
      cause = apperr::New("resource.conflict").Wrap(std::move(cause));
    }
    return errs::Fail(errs::Errorf("stations: write %s: %w", id, cause));
  }
  return {};
}

// Reads the store directly and never the kept copies. A room with no document has version 0.
errs::Result<std::int64_t> Repository::RoomConfigVersion(const ctx::Context& ctx,
                                                         const tenant::ID& tenant,
                                                         domain::stations::Room room) {
  KV_ASSIGN_OR_RETURN(const std::string id, RoomConfigID(room));
  auto record = st_.Documents().Get(ctx, tenant, detail::Collection(), id);
  if (!record) {
    if (errs::Is(record.error(), store::kErrNotFound)) return 0;
    return errs::Fail(record.error());
  }
  return record->version;
}

}  // namespace kalvento::repository::stations
