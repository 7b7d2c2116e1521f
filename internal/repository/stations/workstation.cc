// The binding of a workstation program to the station that represents it:
// "workstation-binding:" + client id names the station (always the client's
// own id), "workstation-claim:" + station id names the client that owns the
// station, and "station:" + client id is the station record itself.

#include <string>
#include <utility>

#include "internal/repository/stations/codec.h"
#include "internal/repository/stations/records.h"
#include "internal/repository/stations/repository.h"
#include "internal/store/errors.h"

namespace kalvento::repository::stations {
namespace {

namespace ds = domain::stations;

// The label of a workstation that gave none.
constexpr std::string_view kDefaultLabel = "Kalvento";
constexpr int kAttempts = 3;

// The bound station's state.
errs::Result<ds::WorkstationState> BoundState(const ctx::Context& ctx, store::Documents& docs,
                                              const tenant::ID& tenant,
                                              const std::string& station) {
  const std::string id = std::string(kStationPrefix) + station;
  auto record = docs.Get(ctx, tenant, detail::Collection(), id);
  if (!record) {
    return errs::Fail(errs::Errorf("workstation: missing bound profile: %w", record.error()));
  }
  KV_ASSIGN_OR_RETURN(DecodedStation decoded, DecodeStation(record->id, record->payload));
  return ds::WorkstationState{.station = std::move(decoded.station)};
}

// Checks a stored claim of the identity's station: it must name the
// identity as its client.
errs::Result<void> CheckClaim(const store::Record& claim, const ds::WorkstationIdentity& identity) {
  KV_ASSIGN_OR_RETURN(const std::string client, DecodeClaim(claim.payload));
  auto owner = ds::ParseStationID(client);
  if (!owner) {
    return errs::Fail(errs::Errorf("workstation: invalid stored claim owner: %w", owner.error()));
  }
  if (*owner != identity.id)
    return errs::Fail(errs::New("workstation: claim belongs to another client"));
  return {};
}

errs::Result<void> Create(const ctx::Context& ctx, store::Documents& docs, const tenant::ID& tenant,
                          std::string id, std::string payload) {
  KV_TRY(docs.Put(ctx, tenant, detail::Collection(),
                  store::PutRequest{.id = std::move(id),
                                    .payload = std::move(payload),
                                    .indexes = {},
                                    .expected_version = store::kCreateOnly}));
  return {};
}

// The first call of a workstation: creates whatever of station record,
// claim and binding is missing. A station record made earlier (through the
// station list with the workstation's id) is adopted as it is rather than
// refused for ever; a claim that names another client still refuses.
errs::Result<void> Bind(const ctx::Context& ctx, store::Documents& docs, const tenant::ID& tenant,
                        const ds::WorkstationIdentity& identity) {
  const std::string& id = identity.id.String();
  const std::string station_id = std::string(kStationPrefix) + id;
  auto station = docs.Get(ctx, tenant, detail::Collection(), station_id);
  if (!station && !errs::Is(station.error(), store::kErrNotFound)) {
    return errs::Fail(station.error());
  }
  const std::string claim_id = std::string(kClaimPrefix) + id;
  auto claim = docs.Get(ctx, tenant, detail::Collection(), claim_id);
  if (!claim && !errs::Is(claim.error(), store::kErrNotFound)) return errs::Fail(claim.error());
  if (claim) KV_TRY(CheckClaim(*claim, identity));

  if (!station) {
    const std::string label = identity.label.empty() ? std::string(kDefaultLabel) : identity.label;
    KV_ASSIGN_OR_RETURN(std::string payload,
                        EncodeStationRecord(ds::Station{.id = identity.id, .label = label}, 0));
    KV_TRY(Create(ctx, docs, tenant, station_id, std::move(payload)));
  }
  if (!claim) KV_TRY(Create(ctx, docs, tenant, claim_id, EncodeClaim(id)));
  return Create(ctx, docs, tenant, std::string(kBindingPrefix) + id, EncodeBinding(id));
}

errs::Result<ds::WorkstationState> Attempt(const ctx::Context& ctx, store::Documents& docs,
                                           const tenant::ID& tenant,
                                           const ds::WorkstationIdentity& identity) {
  const std::string& id = identity.id.String();
  auto binding = docs.Get(ctx, tenant, detail::Collection(), std::string(kBindingPrefix) + id);
  if (!binding) {
    if (!errs::Is(binding.error(), store::kErrNotFound)) return errs::Fail(binding.error());
    KV_TRY(Bind(ctx, docs, tenant, identity));
    return BoundState(ctx, docs, tenant, id);
  }
  auto station = DecodeBinding(binding->payload);
  if (!station) {
    return errs::Fail(errs::Errorf("workstation: decode binding: %w", station.error()));
  }
  if (*station != id)
    return errs::Fail(errs::New("workstation: binding does not match this client"));
  auto claim = docs.Get(ctx, tenant, detail::Collection(), std::string(kClaimPrefix) + *station);
  if (!claim) {
    if (errs::Is(claim.error(), store::kErrNotFound)) {
      return errs::Fail(errs::New("workstation: missing client claim"));
    }
    return errs::Fail(claim.error());
  }
  KV_TRY(CheckClaim(*claim, identity));
  return BoundState(ctx, docs, tenant, *station);
}

}  // namespace

errs::Result<ds::WorkstationState> Repository::CurrentWorkstation(
    const ctx::Context& ctx, const tenant::ID& tenant, const ds::WorkstationIdentity& identity) {
  errs::Result<ds::WorkstationState> last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    ds::WorkstationState state;
    auto ran = st_.InTx(ctx, [&](store::Store& tx) -> errs::Result<void> {
      KV_ASSIGN_OR_RETURN(state, Attempt(ctx, tx.Documents(), tenant, identity));
      return {};
    });
    if (ran) return state;
    last = errs::Fail(ran.error());
    if (!errs::Is(ran.error(), store::kErrVersionConflict) &&
        !errs::Is(ran.error(), store::kErrAlreadyExists)) {
      break;
    }
  }
  return last;
}

}  // namespace kalvento::repository::stations
