#pragma once

// The stations of every pharmacy and everything bound to them, as plain
// documents of the collection "stations": station records, print and
// filling profiles, room configurations, and the binding of a workstation
// program to its station with the station's claim. Fills the storage
// interfaces of the stations domain.
//
// Register, Replace and CurrentWorkstation run in one store transaction
// each and re-read everything they decide on, because the store may run a
// transaction again after a serialisation conflict. The repository holds
// nothing but its store and may be used from any thread.

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "internal/domain/stations/filling_profile.h"
#include "internal/domain/stations/print_profile.h"
#include "internal/domain/stations/registry.h"
#include "internal/domain/stations/room_config.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/store.h"

namespace kalvento::repository::readcache {
class Cache;
}  // namespace kalvento::repository::readcache

namespace kalvento::repository::stations {

class Repository final : public domain::stations::Repository,
                         public domain::stations::WorkstationRepository,
                         public domain::stations::RoomConfigRepository,
                         public domain::stations::PrintProfileRepository,
                         public domain::stations::FillingProfileRepository {
 public:
  // copies is the read cache that st is layered over outside a
  // transaction (readcache::CachedStore::Over), named by whoever layered it;
  // what the repository makes of its reads is kept there. Null for any other
  // store, a transaction's among them: then every read decodes afresh.
  explicit Repository(store::Store& st, readcache::Cache* copies = nullptr);

  // Station records (read in pages of 200), by position then identifier.
  // One record that does not decode fails the whole list.
  errs::Result<std::vector<domain::stations::Station>> List(const ctx::Context& ctx,
                                                            const tenant::ID& tenant) override;
  // Writes only the resolved station's record; the others keep theirs. A
  // re-registered station keeps its place, a new one comes last.
  errs::Result<domain::stations::Station> Register(const ctx::Context& ctx,
                                                   const tenant::ID& tenant,
                                                   const domain::stations::Draft& draft) override;
  // Validates the whole list before the store is touched; profiles, room
  // configurations, bindings and claims stay, also those of removed
  // stations.
  errs::Result<void> Replace(const ctx::Context& ctx, const tenant::ID& tenant,
                             std::span<const domain::stations::Station> stations) override;

  // The station bound to the identity. On the first call the station record
  // (label, or "Kalvento" when empty; no room), the claim and the binding
  // are created together; a station record that already exists without a
  // binding is adopted as it is, unless a claim names another client.
  // Repeated up to three attempts in all while an attempt meets a version
  // conflict or an existing document.
  errs::Result<domain::stations::WorkstationState> CurrentWorkstation(
      const ctx::Context& ctx, const tenant::ID& tenant,
      const domain::stations::WorkstationIdentity& identity) override;

  // Nothing set when none is stored; a room without a name is refused with
  // validation.malformed on "room".
  errs::Result<domain::stations::SavedRoomConfig> RoomConfig(const ctx::Context& ctx,
                                                             const tenant::ID& tenant,
                                                             domain::stations::Room room) override;
  // The stored configuration and the version it was read at, in one read.
  errs::Result<domain::stations::VersionedRoomConfig> RoomConfigAndVersion(
      const ctx::Context& ctx, const tenant::ID& tenant, domain::stations::Room room) override;
  // The same read without a copy: the decoded configuration kept with the
  // collection's copies, the same object until they are forgotten.
  errs::Result<std::shared_ptr<const domain::stations::VersionedRoomConfig>> SharedRoomConfig(
      const ctx::Context& ctx, const tenant::ID& tenant, domain::stations::Room room) override;
  // The rooms' configurations kept together as well: the inbox asks for the
  // same three on every request.
  errs::Result<std::vector<std::shared_ptr<const domain::stations::VersionedRoomConfig>>>
  SharedRoomConfigs(const ctx::Context& ctx, const tenant::ID& tenant,
                    std::span<const domain::stations::Room> rooms) override;
  // Writes under the store's expected-version rule (0 create only, n only
  // over version n); a failure is wrapped as "stations: write %s: %w", a
  // version conflict or an existing document under resource.conflict.
  errs::Result<void> SaveRoomConfigVersion(const ctx::Context& ctx, const tenant::ID& tenant,
                                           domain::stations::Room room,
                                           const domain::stations::SavedRoomConfig& config,
                                           std::int64_t expected_version) override;
  // The stored version; 0 when none is stored.
  errs::Result<std::int64_t> RoomConfigVersion(const ctx::Context& ctx, const tenant::ID& tenant,
                                               domain::stations::Room room);

  // Every stored print profile; one that does not decode fails the whole
  // read.
  errs::Result<std::unordered_map<domain::stations::StationID, domain::stations::PrintProfile>>
  PrintProfiles(const ctx::Context& ctx, const tenant::ID& tenant) override;
  errs::Result<void> SavePrintProfile(const ctx::Context& ctx, const tenant::ID& tenant,
                                      const domain::stations::StationID& station,
                                      const domain::stations::PrintProfile& profile) override;
  // ProposeBatch false when nothing is stored.
  errs::Result<domain::stations::FillingProfile> FillingProfile(
      const ctx::Context& ctx, const tenant::ID& tenant,
      const domain::stations::StationID& station) override;
  errs::Result<void> SaveFillingProfile(const ctx::Context& ctx, const tenant::ID& tenant,
                                        const domain::stations::StationID& station,
                                        const domain::stations::FillingProfile& profile) override;

 private:
  store::Store& st_;
  // The read cache beneath st_, where the decoded room configurations are
  // kept with their documents' copies; null when none was named.
  readcache::Cache* memo_;
};

}  // namespace kalvento::repository::stations
