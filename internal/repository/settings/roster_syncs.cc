#include "internal/repository/settings/roster_syncs.h"

#include <string>

#include "internal/platform/jsonx/jsonx.h"
#include "internal/repository/settings/internal.h"
#include "internal/store/errors.h"

namespace kalvento::repository::settings {
namespace {

struct RosterObservation {
  clock::Instant fetched_at{};

  static const jsonx::Fields<RosterObservation>& JsonFields() {
    static const jsonx::Fields<RosterObservation> fields{
        jsonx::Field<&RosterObservation::fetched_at, jsonx::InstantNano>("fetchedAt"),
    };
    return fields;
  }
};

}  // namespace

errs::Result<void> StoredRosterSyncs::RecordSync(const ctx::Context& c, const tenant::ID& tenant,
                                                 clock::Instant at) {
  KV_ASSIGN_OR_RETURN(std::string payload, jsonx::Encode(RosterObservation{.fetched_at = at}));
  // The record read carries the version the write expects.
  std::int64_t version = store::kCreateOnly;
  auto current = store_.Documents().Get(c, tenant, SettingsCollection(), kAccountRosterSyncID);
  if (current) {
    version = current->version;
  } else if (!errs::Is(current.error(), store::kErrNotFound)) {
    return errs::Fail(current.error());
  }
  KV_TRY(store_.Documents().Put(c, tenant, SettingsCollection(),
                                store::PutRequest{.id = std::string(kAccountRosterSyncID),
                                                  .payload = std::move(payload),
                                                  .indexes = {},
                                                  .expected_version = version}));
  return {};
}

errs::Result<std::optional<clock::Instant>> StoredRosterSyncs::LastSync(const ctx::Context& c,
                                                                        const tenant::ID& tenant) {
  auto doc = store_.Documents().Get(c, tenant, SettingsCollection(), kAccountRosterSyncID);
  if (!doc) {
    if (errs::Is(doc.error(), store::kErrNotFound)) return std::optional<clock::Instant>();
    return errs::Fail(doc.error());
  }
  RosterObservation observed;
  KV_TRY(jsonx::Decode(doc->payload, observed));
  return std::optional<clock::Instant>(observed.fetched_at);
}

}  // namespace kalvento::repository::settings
