/*
 * Keeps stations, room configurations and profiles in public containers that a test can fill or
 * inspect directly, and turns faults into short comparable text. The store ignores context and
 * tenant, so all tenants see the same data. Replace and the Save methods add one to writes as they
 * store; saving a room configuration also checks and raises that room's version.
 */
#pragma once

// In-memory stand-ins for the stores behind the stations services, with a
// count of writes so that tests can see that a refused call stored nothing.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/domain/stations/errors.h"
#include "internal/domain/stations/filling_profile.h"
#include "internal/domain/stations/print_profile.h"
#include "internal/domain/stations/registry.h"
#include "internal/domain/stations/room_config.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::stations::fixtures {

inline tenant::ID Pharmacy() { return tenant::MustParse("apotheke-nord"); }

class MemoryStore final : public Repository,
                          public RoomConfigRepository,
                          public PrintProfileRepository,
                          public FillingProfileRepository {
 public:
  errs::Result<std::vector<Station>> List(const ctx::Context&, const tenant::ID&) override {
    return stations;
  }
  errs::Result<Station> Register(const ctx::Context&, const tenant::ID&,
                                 const Draft& draft) override {
    // Resolved against the current list, so a second "Kasse" becomes "kasse-2"; on a fault the
    // macro returns before the list is touched.
    KV_ASSIGN_OR_RETURN(Station s, ResolveOne(stations, draft));
    stations.push_back(s);
    return s;
  }
  errs::Result<void> Replace(const ctx::Context&, const tenant::ID&,
                             std::span<const Station> list) override {
    ++writes;
    // list must not point into stations, since assign doesn't allow a range from the vector
    // itself.
    stations.assign(list.begin(), list.end());
    return {};
  }
  errs::Result<SavedRoomConfig> RoomConfig(const ctx::Context&, const tenant::ID&,
                                           Room room) override {
    ++room_reads;
    auto it = rooms.find(room);
    // A room never saved gives a default configuration, not a fault.
    return it == rooms.end() ? SavedRoomConfig{} : it->second;
  }
  errs::Result<VersionedRoomConfig> RoomConfigAndVersion(const ctx::Context& ctx,
                                                         const tenant::ID& tenant,
                                                         Room room) override {
    // Going through RoomConfig means that this read counts in room_reads too. A room never saved
    // has version 0, as operator[] adds a zero entry.
    KV_ASSIGN_OR_RETURN(SavedRoomConfig config, RoomConfig(ctx, tenant, room));
    return VersionedRoomConfig{.config = std::move(config), .version = room_versions[room]};
  }
  errs::Result<void> SaveRoomConfigVersion(const ctx::Context&, const tenant::ID&, Room room,
                                           const SavedRoomConfig& config,
                                           std::int64_t expected_version) override {
    // The caller must name the version it read: the first save expects 0 and leaves 1, and a
    // second save expecting 0 is a conflict. The test comes before any change to the stored data,
    // so a refused save leaves writes, version and configuration as they were.
    if (expected_version != room_versions[room]) {
      return errs::Fail(apperr::New("resource.conflict"));
    }
    ++writes;
    ++room_versions[room];
    rooms[room] = config;
    return {};
  }
  errs::Result<std::unordered_map<StationID, PrintProfile>> PrintProfiles(
      const ctx::Context&, const tenant::ID&) override {
    return prints;
  }
  errs::Result<void> SavePrintProfile(const ctx::Context&, const tenant::ID&,
                                      const StationID& station,
                                      const PrintProfile& profile) override {
    ++writes;
    prints[station] = profile;
    return {};
  }
  // The type needs its namespace here because the method of the same name hides it in this class.
  // The data member stations doesn't get in the way: before "::" only namespaces, types and
  // templates are looked up.
  errs::Result<stations::FillingProfile> FillingProfile(const ctx::Context&, const tenant::ID&,
                                                        const StationID& station) override {
    auto it = fillings.find(station);
    return it == fillings.end() ? stations::FillingProfile{} : it->second;
  }
  errs::Result<void> SaveFillingProfile(const ctx::Context&, const tenant::ID&,
                                        const StationID& station,
                                        const stations::FillingProfile& profile) override {
    ++writes;
    fillings[station] = profile;
    return {};
  }

  std::vector<Station> stations;
  std::map<Room, SavedRoomConfig> rooms;
  std::map<Room, std::int64_t> room_versions;
  std::unordered_map<StationID, PrintProfile> prints;
  std::unordered_map<StationID, stations::FillingProfile> fillings;
  int writes = 0;
  int room_reads = 0;
};

// The stations fault in err's chain, as "code field value" or "code" for
// room and station faults; "" for none.
inline std::string Describe(const errs::Error& err) {
  // An empty value still leaves the second space, so a missing identifier gives
  // "validation.required id " with a space at its end.
  if (auto v = errs::As<ValidationError>(err)) {
    return std::string(v->code.String()) + " " + v->field + " " + v->value;
  }
  if (auto r = errs::As<RoomError>(err)) return std::string(r->code.String());
  if (auto s = errs::As<StationError>(err)) return std::string(s->code.String());
  return "";
}

}  // namespace kalvento::domain::stations::fixtures
