#pragma once

// The partner platform settings of the server administration: the
// consistent read of management state and settings document on which every
// console edit of server management rests, with the revision the console
// carries back; the view without secrets; and the update of the partner
// credentials, which re-verifies them with the partner platform and drops
// the pharmacy logo and sync state when the source of the pharmacy data
// changes. Also the write of the management record every editor shares.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/settings/settings.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/jsonx/value.h"
#include "internal/repository/settings/repository.h"
#include "internal/services/server/servermanagement/bound.h"
#include "internal/services/server/servermanagement/state.h"
#include "internal/services/setup/partner.h"
#include "internal/store/store.h"

namespace kalvento::servermanagement {

// The record "server-management" (version 1 and the whole configuration);
// internal.unavailable when it cannot be encoded. The caller wipes it.
errs::Result<std::string> EncodeStoredConfiguration(const Configuration& config);
// Writes the encoded record with the expected version; a lost race (already
// exists, version conflict) is resource.conflict around the store's error,
// which stays recognisable; other store failures come back unchanged.
errs::Result<void> PutConfigurationRecord(const ctx::Context& c, store::Store& tx,
                                          std::string_view payload, std::int64_t expected);
// Encodes, writes and wipes the configuration's record.
errs::Result<void> SaveConfiguration(const ctx::Context& c, store::Store& tx, std::int64_t expected,
                                     const Configuration& config);

// A collection this component names; internal.unavailable should the name
// ever be refused.
errs::Result<store::Collection> ManagementCollection(std::string_view name);
// One JSON object, else internal.unavailable.
errs::Result<jsonx::Value> ParseJSONObject(std::string_view text);
// The value's text, internal.unavailable when it cannot be written.
errs::Result<std::string> WriteJSON(const jsonx::Value& value);

// The consistent read every edit of server management rests on: the
// management state, the installation it is bound to, and the settings
// document the partner credentials live in (bound: the pharmacy's own;
// before the first binding: the first document the stored partner would
// give, at version 0) with the settings merged from it. Wipes its copies of
// the credentials when it goes.
struct PartnerSnapshot {
  Configuration configuration{};
  // Of the record "server-management".
  std::int64_t version = 0;
  // None before the first binding.
  std::optional<BoundInstallation> bound{};
  std::string document{};
  std::int64_t document_version = 0;
  domain::settings::Settings settings{};

  PartnerSnapshot() = default;
  PartnerSnapshot(const PartnerSnapshot&) = default;
  PartnerSnapshot(PartnerSnapshot&&) = default;
  PartnerSnapshot& operator=(const PartnerSnapshot&) = default;
  PartnerSnapshot& operator=(PartnerSnapshot&&) = default;
  ~PartnerSnapshot();

  // The management revision "<bound tenant or unbound>:<record
  // version>:<document version>": every change of the record or of the bound
  // pharmacy's document changes it.
  std::string Revision() const;
};

// Inside the caller's transaction. setup.incomplete while set-up is
// required; the faults of the bound state, the record and the document
// (resource.not_found when the bound pharmacy has none) come back unchanged.
errs::Result<PartnerSnapshot> ReadPartnerSnapshot(const ctx::Context& c, store::Store& tx);

// What the console shows of the partner settings; never a secret.
struct PartnerView {
  std::string revision{};
  std::string host{};
  std::string email{};
  bool api_key_configured = false;
  bool password_configured = false;

  static const jsonx::Fields<PartnerView>& JsonFields();
  friend bool operator==(const PartnerView&, const PartnerView&) = default;
};

// The settings document with the console's partner values written in, and
// the partner credentials in effect afterwards. Wipes both when it goes.
struct UpdatedPartner {
  std::string document{};
  setup::Partner partner{};

  UpdatedPartner() = default;
  UpdatedPartner(UpdatedPartner&&) = default;
  UpdatedPartner& operator=(UpdatedPartner&&) = default;
  ~UpdatedPartner();
};

// Writes host, e-mail, password, API base and API key into the document's
// "interim" and "vododedi" and keeps everything else. Empty host or e-mail
// keep the stored ones; an empty API key keeps the stored one only for the
// same endpoint, an empty password only for the same host and e-mail.
// validation.failed when a credential ends up empty; internal.unavailable
// for a document whose members are not objects.
errs::Result<UpdatedPartner> UpdatedPartnerSettings(std::string_view document,
                                                    const domain::settings::Settings& current,
                                                    const setup::Partner& given);

// Whether the pharmacy data came from another dashboard: host (trimmed,
// trailing "/" dropped) or e-mail (trimmed) differ, letter case counting.
// Neither the API key nor the password count.
bool ChangedPharmacySource(const setup::Partner& before, const setup::Partner& after);

// The document with its "pharmacy" member replaced by the block, every
// other member kept. internal.unavailable for a document that is no object.
errs::Result<std::string> ReplacePharmacy(std::string_view document,
                                          const domain::settings::Pharmacy& pharmacy);

// Removes the scope's sync record; a missing one is no failure.
errs::Result<void> ClearPharmacySync(const ctx::Context& c, store::Store& tx,
                                     const tenant::ID& scope);

// Drops what was fetched from the old source: the logo URL of the pharmacy
// block (bound: in the returned document; before the first binding: in the
// configuration's draft), the scope's stored logo and its sync record.
errs::Result<std::string> InvalidatePharmacyLogo(const ctx::Context& c, store::Store& tx,
                                                 Configuration& configuration, std::string document,
                                                 const PartnerSnapshot& snapshot);

}  // namespace kalvento::servermanagement
