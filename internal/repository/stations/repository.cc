/*
 * Keeps several kinds of document in one collection and tells them apart by the prefix of their
 * identifier. Station and print profile reads go through the detail helpers, while filling
 * profiles are fetched by identifier. Register and Replace encode the whole station list, since a
 * record's position comes from its place in that list, and write against the versions read in the
 * same transaction. Profile saves are single writes outside a transaction that accept whatever
 * version is stored. Station writes leave the documents under other prefixes alone.
 */
#include "internal/repository/stations/repository.h"

#include <string>
#include <utility>

#include "internal/domain/stations/errors.h"
#include "internal/repository/readcache/cache.h"
#include "internal/repository/stations/codec.h"
#include "internal/repository/stations/records.h"
#include "internal/store/errors.h"

namespace kalvento::repository::stations {

namespace ds = domain::stations;
using detail::Collection;

// Neither the store nor the cache is owned here, so both must outlive the repository.
Repository::Repository(store::Store& st, readcache::Cache* copies) : st_(st), memo_(copies) {}

errs::Result<std::vector<ds::Station>> Repository::List(const ctx::Context& ctx,
                                                        const tenant::ID& tenant) {
  return detail::ListStations(ctx, st_.Documents(), tenant);
}

errs::Result<ds::Station> Repository::Register(const ctx::Context& ctx, const tenant::ID& tenant,
                                               const ds::Draft& draft) {
  // Set by the run that commits.
  ds::Station registered;
  // The lambda may run more than once, so the list, the encoding and the versions are all built
  // inside it and start afresh on each run.
  KV_TRY(st_.InTx(ctx, [&](store::Store& tx) -> errs::Result<void> {
    store::Documents& docs = tx.Documents();
    KV_ASSIGN_OR_RETURN(const std::vector<store::Record> records,
                        detail::AllRecords(ctx, docs, tenant));
    KV_ASSIGN_OR_RETURN(std::vector<ds::Station> list, detail::StationsOf(records));
    // Resolving needs the full current list, because an identifier made from the label has to
    // differ from those already taken.
    KV_ASSIGN_OR_RETURN(ds::Station resolved, ds::ResolveOne(list, draft));
    bool replaced = false;
    for (ds::Station& s : list) {
      if (s.id == resolved.id) {
        s = resolved;
        replaced = true;
      }
    }
    // Appending gives a new station the last position: after "a" at 0 and "b" at 1 it is encoded
    // with 2. A known station was overwritten in its slot above and keeps its position.
    if (!replaced) list.push_back(resolved);
    KV_ASSIGN_OR_RETURN(EncodedStations encoded, EncodeStations(list));
    const std::string id = std::string(kStationPrefix) + resolved.id.String();
    for (Write& w : encoded.writes) {
      // The whole list was encoded only to validate it and to derive positions; the writes for
      // other stations are dropped here.
      if (w.id != id) continue;
      auto put = docs.Put(ctx, tenant, Collection(),
                          store::PutRequest{.id = w.id,
                                            .payload = std::move(w.payload),
                                            .indexes = {},
                                            .expected_version = detail::VersionOf(records, w.id)});
      if (!put) return errs::Fail(errs::Errorf("stations: register %s: %w", id, put.error()));
      registered = resolved;
      return {};
    }
    // Reached only when no encoded write carries the resolved identifier. Failing here keeps the
    // caller from getting a station that was not stored.
    return errs::Fail(errs::Errorf(
        "stations: register %s: the resolved workstation was not encoded", resolved.id.String()));
  }));
  return registered;
}

errs::Result<void> Repository::Replace(const ctx::Context& ctx, const tenant::ID& tenant,
                                       std::span<const ds::Station> stations) {
  KV_ASSIGN_OR_RETURN(const EncodedStations encoded, EncodeStations(stations));
  // The encoding is done once outside and stays const, so the payloads below are copied, not
  // moved: a second run of the transaction needs them again.
  return st_.InTx(ctx, [&](store::Store& tx) -> errs::Result<void> {
    store::Documents& docs = tx.Documents();
    KV_ASSIGN_OR_RETURN(const std::vector<store::Record> records,
                        detail::AllRecords(ctx, docs, tenant));
    for (const Write& w : encoded.writes) {
      auto put = docs.Put(ctx, tenant, Collection(),
                          store::PutRequest{.id = w.id,
                                            .payload = w.payload,
                                            .indexes = {},
                                            .expected_version = detail::VersionOf(records, w.id)});
      if (!put) return errs::Fail(errs::Errorf("stations: write %s: %w", w.id, put.error()));
    }
    for (const store::Record& r : records) {
      // The prefix test protects profiles, room configurations, bindings and claims from the
      // removal. With an empty list every station record is deleted and nothing else.
      if (!r.id.starts_with(kStationPrefix) || encoded.ids.contains(r.id)) continue;
      if (auto removed = docs.Delete(ctx, tenant, Collection(), r.id); !removed) {
        return errs::Fail(errs::Errorf("stations: remove %s: %w", r.id, removed.error()));
      }
    }
    return {};
  });
}

errs::Result<std::unordered_map<ds::StationID, ds::PrintProfile>> Repository::PrintProfiles(
    const ctx::Context& ctx, const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const std::vector<store::Record> records,
                      detail::AllRecords(ctx, st_.Documents(), tenant));
  std::unordered_map<ds::StationID, ds::PrintProfile> out;
  for (const store::Record& r : records) {
    // The read covers the whole collection, so station records and other documents are passed over
    // before decoding.
    if (!r.id.starts_with(kPrintProfilePrefix)) continue;
    KV_ASSIGN_OR_RETURN(ds::PrintProfile profile, DecodePrintProfile(r.id, r.payload));
    out.emplace(ds::MustStationID(std::string_view(r.id).substr(kPrintProfilePrefix.size())),
                std::move(profile));
  }
  return out;
}

errs::Result<void> Repository::SavePrintProfile(const ctx::Context& ctx, const tenant::ID& tenant,
                                                const ds::StationID& station,
                                                const ds::PrintProfile& profile) {
  KV_ASSIGN_OR_RETURN(std::string payload, EncodePrintProfile(station, profile));
  // Any stored version is accepted, so the last save wins. Nothing checks that the station is
  // listed.
  KV_TRY(st_.Documents().Put(
      ctx, tenant, Collection(),
      store::PutRequest{.id = std::string(kPrintProfilePrefix) + station.String(),
                        .payload = std::move(payload),
                        .indexes = {},
                        .expected_version = store::kAnyVersion}));
  return {};
}

errs::Result<ds::FillingProfile> Repository::FillingProfile(const ctx::Context& ctx,
                                                            const tenant::ID& tenant,
                                                            const ds::StationID& station) {
  if (station.IsZero()) return errs::Fail(ds::Required("station"));
  const std::string id = std::string(kFillingProfilePrefix) + station.String();
  auto record = st_.Documents().Get(ctx, tenant, Collection(), id);
  if (!record) {
    // Only an absent document counts as the default profile; other read failures are returned, so
    // a store fault is not mistaken for an unset profile.
    if (errs::Is(record.error(), store::kErrNotFound)) return ds::FillingProfile{};
    return errs::Fail(errs::Errorf("stations: read %s: %w", id, record.error()));
  }
  auto profile = DecodeFillingProfile(record->payload);
  if (!profile) return errs::Fail(errs::Errorf("stations: decode %s: %w", id, profile.error()));
  return *profile;
}

errs::Result<void> Repository::SaveFillingProfile(const ctx::Context& ctx, const tenant::ID& tenant,
                                                  const ds::StationID& station,
                                                  const ds::FillingProfile& profile) {
  // Without this check a zero identifier would be used to build the document's name.
  if (station.IsZero()) return errs::Fail(ds::Required("station"));
  const std::string id = std::string(kFillingProfilePrefix) + station.String();
  auto put = st_.Documents().Put(ctx, tenant, Collection(),
                                 store::PutRequest{.id = id,
                                                   .payload = EncodeFillingProfile(profile),
                                                   .indexes = {},
                                                   .expected_version = store::kAnyVersion});
  if (!put) return errs::Fail(errs::Errorf("stations: write %s: %w", id, put.error()));
  return {};
}

}  // namespace kalvento::repository::stations
