/*
 * Reads, shows and changes the partner access of a server: the dashboard host, the email, the
 * password and the API key. A snapshot joins the configuration record with a settings document,
 * which is the stored one on a bound server and a generated one before that, so the later steps
 * treat both alike. An update computes the new document from one snapshot, has the partner verify
 * it with no transaction open, then reads a second snapshot and writes if the revision is still
 * the same. The functions at the end turn configurations and JSON into stored text and back. Many
 * of these strings carry credentials and are overwritten after use, so a new copy needs the same
 * care.
 */
#include "internal/services/server/servermanagement/partner_settings.h"

#include <memory>
#include <utility>

#include "internal/domain/settings/sanitize.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/network/networkpairing/pool.h"
#include "internal/services/server/servermanagement/data_gate.h"
#include "internal/services/server/servermanagement/service.h"
#include "internal/services/setup/repository.h"
#include "internal/store/errors.h"

namespace kalvento::servermanagement {
namespace {

std::string_view Trim(std::string_view text) { return textfold::TrimSpace(text); }

// The dashboard host as the pharmacy source and the API base see it.
std::string_view HostBase(std::string_view host) {
  std::string_view base = Trim(host);
  while (base.ends_with('/')) base.remove_suffix(1);
  return base;
}

// The member of that name (the last one, which a decoder keeps), appended
// when there is none.
jsonx::Value& MemberOf(jsonx::Value& object, std::string_view name) {
  for (auto it = object.object().rbegin(); it != object.object().rend(); ++it) {
    if (it->name == name) return it->value;
  }
  // The appended member holds a default value. Callers either overwrite it or check that it is an
  // object before they go on.
  return object.Add(std::string(name), jsonx::Value());
}

// Overwrites the texts of a parsed document that held credentials. The
// value hands its text out read-only, but owns it as a plain string.
void WipeValue(jsonx::Value& value) {
  // Descends through nested objects and arrays, so a credential is reached at any depth. The value
  // is useless afterwards, so it must be written out as text first.
  for (jsonx::Value::Member& member : value.object()) WipeValue(member.value);
  for (jsonx::Value& element : value.array()) WipeValue(element);
  if (value.is_string()) ossl::Wipe(const_cast<std::string&>(value.text()));
}

errs::Result<store::Collection> SettingsCollection() {
  return ManagementCollection(kSettingsCollection);
}

}  // namespace

// The document text repeats the password and the key that the merged settings hold, so both forms
// are overwritten.
PartnerSnapshot::~PartnerSnapshot() {
  ossl::Wipe(document);
  ossl::Wipe(settings.interim.password);
  ossl::Wipe(settings.vododedi.partner_api_key);
}

UpdatedPartner::~UpdatedPartner() {
  ossl::Wipe(document);
  ossl::Wipe(partner.api_key);
  ossl::Wipe(partner.interim.password);
}

// Names the state a form was filled from, for example "nord:7:3", or "unbound:7:0" before binding.
// The tenant is part of it, so binding the server changes the revision even where the numbers
// would agree.
std::string PartnerSnapshot::Revision() const {
  const std::string tenant = bound ? bound->tenant.String() : "unbound";
  return format::Sprintf("%s:%d:%d", tenant, version, document_version);
}

// The password and the key leave the server as yes-or-no members, so the view can say that they
// are set without showing them.
const jsonx::Fields<PartnerView>& PartnerView::JsonFields() {
  static const jsonx::Fields<PartnerView> fields{
      jsonx::Field<&PartnerView::revision>("revision"),
      jsonx::Field<&PartnerView::host>("host"),
      jsonx::Field<&PartnerView::email>("email"),
      jsonx::Field<&PartnerView::api_key_configured>("apiKeyConfigured"),
      jsonx::Field<&PartnerView::password_configured>("passwordConfigured"),
  };
  return fields;
}

errs::Result<PartnerSnapshot> ReadPartnerSnapshot(const ctx::Context& c, store::Store& tx) {
  KV_ASSIGN_OR_RETURN(BoundRead read, ReadBoundState(c, tx));
  PartnerSnapshot snapshot;
  snapshot.configuration = std::move(read.state.configuration);
  snapshot.bound = std::move(read.installation);
  KV_ASSIGN_OR_RETURN(const store::Collection settings, SettingsCollection());
  // The record is read again for its version, while the configuration was already decoded above.
  // Both reads share the transaction, so the version belongs to that configuration, and the
  // unneeded payload is wiped at once.
  KV_ASSIGN_OR_RETURN(store::Record record,
                      tx.Documents().Get(c, tenant::Platform(), settings, kManagementID));
  ossl::Wipe(record.payload);
  snapshot.version = record.version;
  if (snapshot.bound) {
    KV_ASSIGN_OR_RETURN(const repository::settings::Document document,
                        SettingsRepositoryOver(tx).Load(c, snapshot.bound->tenant));
    snapshot.document = document.JSON();
    snapshot.document_version = document.Version();
  } else {
    // Before binding there is no stored document, so one is built from the configured partner with
    // empty pharmacy data. Version 0 marks it as not stored.
    KV_ASSIGN_OR_RETURN(snapshot.document, setup::InitialSettingsPayload(
                                               "", setup::Pharmacy{}, setup::DiscoveredPharmacy{},
                                               snapshot.configuration.partner, false));
    snapshot.document_version = 0;
  }
  KV_ASSIGN_OR_RETURN(snapshot.settings, domain::settings::Merge(snapshot.document));
  return snapshot;
}

// Applies the entered partner data to a copy of the document and returns it with the partner data
// that result from it. A blank host or email keeps the current value, and nothing is saved here.
errs::Result<UpdatedPartner> UpdatedPartnerSettings(std::string_view document,
                                                    const domain::settings::Settings& current,
                                                    const setup::Partner& given) {
  std::string_view host = Trim(given.interim.host);
  if (host.empty()) host = current.interim.url;
  std::string_view email = Trim(given.interim.email);
  if (email.empty()) email = current.interim.email;

  jsonx::Writer writer;
  writer.BeginObject().Key("interim").BeginObject();
  writer.Key("url").String(host).Key("email").String(email);
  // A blank password is left out of the patch, so the merge below keeps the stored one. The key is
  // written even when blank, which leaves that case to Sanitize.
  if (!given.interim.password.empty()) writer.Key("password").String(given.interim.password.view());
  writer.EndObject().Key("vododedi").BeginObject();
  writer.Key("apiBase").String(std::string(HostBase(host)) + "/api/v1");
  writer.Key("partnerApiKey").String(Trim(given.api_key));
  writer.EndObject().EndObject();
  auto patch = std::move(writer).Finish();
  if (!patch) return errs::Fail(Unavailable());
  auto members = domain::settings::Sanitize(*patch, current);
  ossl::Wipe(*patch);
  if (!members) return errs::Fail(members.error());

  UpdatedPartner updated;
  // The lambda gathers the early returns in one place, so that the sanitized members are wiped
  // below before an error is passed on.
  auto applied = [&]() -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(jsonx::Value root, ParseJSONObject(document));
    bool ok = true;
    for (auto& [name, raw] : *members) {
      jsonx::Value& target = MemberOf(root, name);
      auto fields = ParseJSONObject(raw.text);
      // Fails when the document has no object under that name or the sanitized member is not one.
      // The loop stops instead of returning, so the tree is still wiped.
      if (!target.is_object() || !fields) {
        ok = false;
        if (fields) WipeValue(*fields);
        break;
      }
      // Replaces single fields, not the whole block, so fields that the patch does not mention
      // keep their stored values.
      for (jsonx::Value::Member& field : fields->object()) {
        MemberOf(target, field.name) = std::move(field.value);
      }
    }
    // The text has to be produced before the tree is wiped, because wiping destroys the strings it
    // is made from.
    auto text = ok ? WriteJSON(root) : errs::Result<std::string>(errs::Fail(Unavailable()));
    WipeValue(root);
    if (!text) return errs::Fail(text.error());
    updated.document = std::move(*text);
    return {};
  }();
  for (auto& [name, raw] : *members) ossl::Wipe(raw.text);
  KV_TRY(applied);

  // Merging the finished document yields the values as they will be read back, including a
  // password that was kept. Validate thus checks the effective partner data and not just the
  // input.
  auto merged = domain::settings::Merge(updated.document);
  if (!merged) return errs::Fail(merged.error());
  updated.partner = setup::Partner{.api_key = merged->vododedi.partner_api_key,
                                   .interim = {.host = merged->interim.url,
                                               .email = merged->interim.email,
                                               .password = merged->interim.password}};
  ossl::Wipe(merged->vododedi.partner_api_key);
  ossl::Wipe(merged->interim.password);
  KV_TRY(updated.partner.Validate());
  return updated;
}

// Tells whether the pharmacy data may come from elsewhere now. A trailing slash or surrounding
// blanks make no difference, and a new password or key does not count as another source.
bool ChangedPharmacySource(const setup::Partner& before, const setup::Partner& after) {
  return HostBase(before.interim.host) != HostBase(after.interim.host) ||
         Trim(before.interim.email) != Trim(after.interim.email);
}

// Exchanges the entire pharmacy block, unlike the field-by-field merge above, so fields absent
// from the given pharmacy do not survive from the old block.
errs::Result<std::string> ReplacePharmacy(std::string_view document,
                                          const domain::settings::Pharmacy& pharmacy) {
  KV_ASSIGN_OR_RETURN(jsonx::Value root, ParseJSONObject(document));
  auto block = jsonx::Encode(pharmacy);
  if (!block) return errs::Fail(Unavailable());
  KV_ASSIGN_OR_RETURN(MemberOf(root, "pharmacy"), ParseJSONObject(*block));
  auto text = WriteJSON(root);
  WipeValue(root);
  return text;
}

// A missing sync record counts as success, so the call can be repeated and works before a first
// sync.
errs::Result<void> ClearPharmacySync(const ctx::Context& c, store::Store& tx,
                                     const tenant::ID& scope) {
  KV_ASSIGN_OR_RETURN(const store::Collection settings, SettingsCollection());
  auto gone = tx.Documents().Delete(c, scope, settings, kSyncID);
  if (!gone && !errs::Is(gone.error(), store::kErrNotFound)) return errs::Fail(gone.error());
  return {};
}

// Removes the logo, its address and the sync record after the source has changed. The address is
// in the tenant's document on a bound server and in the draft otherwise, so the caller must save
// both the returned document and the changed configuration. The transaction then keeps them in
// step with the deletions.
errs::Result<std::string> InvalidatePharmacyLogo(const ctx::Context& c, store::Store& tx,
                                                 Configuration& configuration, std::string document,
                                                 const PartnerSnapshot& snapshot) {
  tenant::ID scope = tenant::Platform();
  if (snapshot.bound) {
    scope = snapshot.bound->tenant;
    domain::settings::Pharmacy pharmacy = snapshot.settings.pharmacy;
    pharmacy.logo_url.clear();
    auto replaced = ReplacePharmacy(document, pharmacy);
    ossl::Wipe(document);
    if (!replaced) return errs::Fail(replaced.error());
    document = std::move(*replaced);
  } else if (configuration.pharmacy_draft) {
    configuration.pharmacy_draft->logo_url.clear();
  }
  auto invalidated = [&]() -> errs::Result<void> {
    KV_TRY(SettingsRepositoryOver(tx).DeleteLogo(c, scope));
    return ClearPharmacySync(c, tx, scope);
  }();
  if (!invalidated) {
    ossl::Wipe(document);
    return errs::Fail(invalidated.error());
  }
  return document;
}

// Both parts are read in one transaction, so the revision describes a state that existed as a
// whole.
errs::Result<PartnerSnapshot> Service::Snapshot(const ctx::Context& c) const {
  PartnerSnapshot snapshot;
  auto ran = st_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(snapshot, ReadPartnerSnapshot(c, tx));
    return {};
  });
  if (!ran) return errs::Fail(networkpairing::SafePairingError(ran.error()));
  return snapshot;
}

errs::Result<PartnerView> Service::Partner(const ctx::Context& c) const {
  KV_ASSIGN_OR_RETURN(const PartnerSnapshot snapshot, Snapshot(c));
  const domain::settings::Settings& s = snapshot.settings;
  return PartnerView{.revision = snapshot.Revision(),
                     .host = s.interim.url,
                     .email = s.interim.email,
                     .api_key_configured = !s.vododedi.partner_api_key.empty(),
                     .password_configured = !s.interim.password.empty()};
}

errs::Result<void> Service::UpdatePartner(const ctx::Context& c, std::string_view revision,
                                          const setup::Partner& given) {
  // The gate is taken before the first read and held until the function returns, on error paths
  // too, so it also covers the partner's verification.
  KV_ASSIGN_OR_RETURN(ReleaseFunc release, Acquire(data_gate().get(), c));
  const GateHold hold(std::move(release));
  KV_ASSIGN_OR_RETURN(const PartnerSnapshot shown, Snapshot(c));
  if (shown.configuration.demo) return errs::Fail(apperr::New("authz.forbidden"));
  // An outdated form is turned away here, before the partner is contacted.
  if (shown.Revision() != revision) return errs::Fail(apperr::New("resource.conflict"));
  KV_ASSIGN_OR_RETURN(const UpdatedPartner updated,
                      UpdatedPartnerSettings(shown.document, shown.settings, given));
  // Verification falls between the two transactions, so neither stays open while it runs. That is
  // why the revision has to be checked again below.
  KV_ASSIGN_OR_RETURN(setup::DiscoveredPharmacy found, partner_->Verify(c, updated.partner));
  // The preview image is dropped because the discovered pharmacy becomes part of the stored
  // configuration.
  found.logo_preview_data_url.clear();

  auto ran = st_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(const PartnerSnapshot fresh, ReadPartnerSnapshot(c, tx));
    // The prepared document rests on the first snapshot. If another writer has raised the
    // configuration from version 7 to 8, "nord:7:3" no longer matches "nord:8:3", and writing
    // would undo that change.
    if (fresh.Revision() != revision) return errs::Fail(apperr::New("resource.conflict"));
    Configuration next = fresh.configuration;
    next.partner = updated.partner;
    next.discovered = found;
    std::string document = updated.document;
    // Runs before the configuration is saved, because it may clear the logo address in the draft
    // held by next.
    if (ChangedPharmacySource(fresh.configuration.partner, updated.partner)) {
      KV_ASSIGN_OR_RETURN(document,
                          InvalidatePharmacyLogo(c, tx, next, std::move(document), fresh));
    }
    // The lambda returns its outcome instead of leaving the transaction body, so the document is
    // wiped on success and on failure.
    auto written = [&]() -> errs::Result<void> {
      KV_TRY(SaveConfiguration(c, tx, fresh.version, next));
      if (fresh.bound) {
        // The new text is attached to the document at the version just read, so the save carries
        // that version instead of starting from a fresh document.
        KV_ASSIGN_OR_RETURN(
            const repository::settings::Document stored,
            repository::settings::NewDocumentAt(fresh.document, fresh.document_version));
        KV_ASSIGN_OR_RETURN(const repository::settings::Document replaced, stored.With(document));
        KV_TRY(SettingsRepositoryOver(tx).Save(c, fresh.bound->tenant, replaced));
        return {};
      }
      // Staged partner data were fetched with the old credentials.
      if (next.partner != fresh.configuration.partner) KV_TRY(TransferStagedCaches(c, tx, ""));
      return {};
    }();
    ossl::Wipe(document);
    return written;
  });
  if (!ran) return errs::Fail(networkpairing::SafePairingError(ran.error()));
  return {};
}

errs::Result<store::Collection> ManagementCollection(std::string_view name) {
  auto collection = store::ParseCollection(name);
  if (!collection) return errs::Fail(Unavailable());
  return *collection;
}

// Arrays, plain values and malformed text fail alike. The error is a general one and does not pass
// on the parser's own.
errs::Result<jsonx::Value> ParseJSONObject(std::string_view text) {
  auto value = jsonx::Parse(text);
  if (!value || !value->is_object()) return errs::Fail(Unavailable());
  return std::move(*value);
}

errs::Result<std::string> WriteJSON(const jsonx::Value& value) {
  jsonx::Writer writer;
  jsonx::Write(writer, value);
  auto text = std::move(writer).Finish();
  if (!text) return errs::Fail(Unavailable());
  return std::move(*text);
}

// Wraps the configuration with the record version. The text includes the partner credentials, so
// the caller wipes it.
errs::Result<std::string> EncodeStoredConfiguration(const Configuration& config) {
  const StoredConfiguration stored{.version = kRecordVersion, .configuration = config};
  auto text = jsonx::Encode(stored);
  if (!text) return errs::Fail(Unavailable());
  return std::move(*text);
}

errs::Result<void> PutConfigurationRecord(const ctx::Context& c, store::Store& tx,
                                          std::string_view payload, std::int64_t expected) {
  KV_ASSIGN_OR_RETURN(const store::Collection settings, SettingsCollection());
  store::PutRequest request{.id = std::string(kManagementID),
                            .payload = std::string(payload),
                            .expected_version = expected};
  // The request is a named variable rather than a temporary, so that its copy of the payload can
  // be wiped after the call.
  auto put = tx.Documents().Put(c, tenant::Platform(), settings, request);
  // The record carries the partner credentials.
  ossl::Wipe(request.payload);
  if (!put) {
    // Both errors mean that the stored record is not the one the caller had read, so they become a
    // conflict that can be answered by reading again. Other store errors pass through unchanged.
    if (errs::Is(put.error(), store::kErrAlreadyExists) ||
        errs::Is(put.error(), store::kErrVersionConflict)) {
      return errs::Fail(apperr::New("resource.conflict").Wrap(put.error()));
    }
    return errs::Fail(put.error());
  }
  // The store's answer carries the payload as well, which makes it one more copy to wipe.
  ossl::Wipe(put->payload);
  return {};
}

errs::Result<void> SaveConfiguration(const ctx::Context& c, store::Store& tx, std::int64_t expected,
                                     const Configuration& config) {
  KV_ASSIGN_OR_RETURN(std::string record, EncodeStoredConfiguration(config));
  // The result is kept until the text has been wiped; returning the call directly would skip that.
  auto put = PutConfigurationRecord(c, tx, record, expected);
  ossl::Wipe(record);
  return put;
}

}  // namespace kalvento::servermanagement
