/*
 * Shows, edits and refreshes the pharmacy block together with its logo and sync record, both
 * before and after the installation is bound to a tenant. An edit or sync reads a snapshot, works
 * out the new block and fetches the logo outside any transaction, then hands the result to Commit.
 * Commit reads the snapshot again in its own transaction and writes only while the revision is
 * unchanged. Before the first binding the block is a draft in the management record and the other
 * two records lie in the platform scope; the adopting functions move them to the tenant.
 */
#include "internal/services/server/servermanagement/pharmacy.h"

#include <utility>

#include "internal/domain/settings/pharmacy_rules.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/network/networkpairing/pool.h"
#include "internal/services/server/servermanagement/data_gate.h"
#include "internal/services/setup/repository.h"
#include "internal/store/errors.h"

namespace kalvento::servermanagement {
namespace {

using networkpairing::SafePairingError;
using StoredLogoRecord = repository::settings::Logo;

// The pharmacy block before the first binding while nothing was edited:
// what the partner platform reported at set-up, as a first settings
// document would hold it.
errs::Result<domain::settings::Pharmacy> DiscoveredBlock(const setup::DiscoveredPharmacy& found) {
  // Going through the first settings document and Merge gives the block the same form as one read
  // from a stored document. The partner is passed empty, so no credentials enter this temporary
  // text.
  KV_ASSIGN_OR_RETURN(std::string document, setup::InitialSettingsPayload(
                                                found.name,
                                                setup::Pharmacy{.street = found.street,
                                                                .postal_code = found.postal_code,
                                                                .city = found.city},
                                                found, setup::Partner{}, false));
  KV_ASSIGN_OR_RETURN(domain::settings::Settings merged, domain::settings::Merge(document));
  return std::move(merged.pharmacy);
}

errs::Result<std::optional<StoredLogoRecord>> StoredLogo(const ctx::Context& c, store::Store& st,
                                                         const tenant::ID& scope) {
  return SettingsRepositoryOver(st).Logo(c, scope);
}

}  // namespace

const jsonx::Fields<PharmacyView>& PharmacyView::JsonFields() {
  static const jsonx::Fields<PharmacyView> fields{
      jsonx::Field<&PharmacyView::revision>("revision"),
      jsonx::Field<&PharmacyView::pharmacy>("pharmacy"),
  };
  return fields;
}

const jsonx::Fields<PharmacySyncView>& PharmacySyncView::JsonFields() {
  static const jsonx::Fields<PharmacySyncView> fields{
      jsonx::Embed<&PharmacySyncView::view>(),
      jsonx::Field<&PharmacySyncView::applied_fields>("appliedFields"),
  };
  return fields;
}

const jsonx::Fields<PharmacyEdit>& PharmacyEdit::JsonFields() {
  using T = PharmacyEdit;
  // The logo URL and brand colour are left out on purpose of the overlay: Update lays these
  // members over the current block, and whatever is not listed here keeps its stored value.
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::name>("name"),          jsonx::Field<&T::official_name>("officialName"),
      jsonx::Field<&T::street>("street"),      jsonx::Field<&T::zip>("zip"),
      jsonx::Field<&T::city>("city"),          jsonx::Field<&T::license_number>("licenseNumber"),
      jsonx::Field<&T::phone>("phone"),        jsonx::Field<&T::email>("email"),
      jsonx::Field<&T::logo_text>("logoText"),
  };
  return fields;
}

const jsonx::Fields<PharmacySourceStatus>& PharmacySourceStatus::JsonFields() {
  // The demo flag that SourceStatus also sets is not among the encoded members.
  static const jsonx::Fields<PharmacySourceStatus> fields{
      jsonx::Field<&PharmacySourceStatus::fetched_at>("fetchedAt"),
  };
  return fields;
}

const jsonx::Fields<StoredPharmacySync>& StoredPharmacySync::JsonFields() {
  // These names are the stored form. SourceStatus matches them exactly, so records written under
  // other names would not be read back.
  static const jsonx::Fields<StoredPharmacySync> fields{
      jsonx::Field<&StoredPharmacySync::fetched_at>("fetchedAt"),
      jsonx::Field<&StoredPharmacySync::source>("source"),
  };
  return fields;
}

// The scope of the pharmacy's data: the bound tenant, or staging before the first binding.
// EnsureLogo, RefreshHeld and SourceStatus accept only this scope from their callers.
tenant::ID PharmacySnapshot::DataScope() const {
  return partner.bound ? partner.bound->tenant : *tenant::ParseScope(kStagingScope);
}

// The scope of the logo and sync records. It differs from DataScope only before the first binding,
// when it is the platform and not staging.
tenant::ID PharmacySnapshot::Scope() const {
  return partner.bound ? partner.bound->tenant : tenant::Platform();
}

PharmacyView PharmacySnapshot::View() const {
  // Extends the partner revision by the logo's version, for example "nord:1:1" and logo version 3
  // give "nord:1:1:3". The sync record has no part in it, so writing that record alone leaves a
  // console's revision valid.
  return PharmacyView{.revision = format::Sprintf("%s:%d", partner.Revision(), logo_version),
                      .pharmacy = block()};
}

// The first source that applies wins: the bound tenant's settings, then the edited draft, then
// what was discovered at set-up. Once bound, a draft is no longer looked at.
errs::Result<domain::settings::Pharmacy> PharmacyInEffect(const PartnerSnapshot& partner) {
  if (partner.bound) return partner.settings.pharmacy;
  const Configuration& config = partner.configuration;
  if (config.pharmacy_draft) return *config.pharmacy_draft;
  return DiscoveredBlock(config.discovered);
}

errs::Result<PharmacySnapshot> ReadPharmacySnapshot(const ctx::Context& c, store::Store& tx) {
  PharmacySnapshot snapshot;
  KV_ASSIGN_OR_RETURN(snapshot.partner, ReadPartnerSnapshot(c, tx));
  // The block in effect replaces the one merged from the document, which before the first binding
  // knows nothing of the draft. Later steps can then read one place, bound or not.
  KV_ASSIGN_OR_RETURN(snapshot.partner.settings.pharmacy, PharmacyInEffect(snapshot.partner));
  KV_ASSIGN_OR_RETURN(const store::Collection logos, ManagementCollection(kLogoCollection));
  auto logo = tx.Documents().Get(c, snapshot.Scope(), logos, kLogoID);
  if (logo) {
    // A missing logo leaves the version at its initial value; any other store error ends the read.
    snapshot.logo_version = logo->version;
  } else if (!errs::Is(logo.error(), store::kErrNotFound)) {
    return errs::Fail(logo.error());
  }
  return snapshot;
}

std::string PharmacySourceKey(std::string_view url, std::string_view email) {
  std::string_view base = textfold::TrimSpace(url);
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string source(base);
  // The zero byte keeps the two parts apart; without it "ab" with "c" and "a" with "bc" would give
  // the same key.
  source.push_back('\0');
  source += textfold::TrimSpace(email);
  return encoding::EncodeHex(ossl::SHA256(source));
}

// Lays the patch over the current block member by member: {"name":"Neu"} over a block with name
// "Alt" and city "Kiel" gives "Neu" and "Kiel". Nested values are replaced whole, and of two patch
// members with one name the later wins.
errs::Result<domain::settings::Pharmacy> MergePharmacy(std::string_view patch,
                                                       const domain::settings::Pharmacy& current) {
  auto encoded = jsonx::Encode(current);
  if (!encoded) return errs::Fail(Unavailable());
  KV_ASSIGN_OR_RETURN(jsonx::Value block, ParseJSONObject(*encoded));
  KV_ASSIGN_OR_RETURN(jsonx::Value overlay, ParseJSONObject(patch));
  for (jsonx::Value::Member& member : overlay.object()) {
    bool replaced = false;
    for (jsonx::Value::Member& existing : block.object()) {
      if (existing.name == member.name) {
        // Copied and not moved, because the loop goes on and would write the value again to a
        // second member of the same name.
        existing.value = member.value;
        replaced = true;
      }
    }
    if (!replaced) block.Add(member.name, std::move(member.value));
  }
  // Wrapped as a document with "pharmacy" as its only member, so that Merge reads the result as it
  // would a stored document.
  jsonx::Value root = jsonx::Value::MakeObject();
  root.Add("pharmacy", std::move(block));
  jsonx::Writer writer;
  jsonx::Write(writer, root);
  auto document = std::move(writer).Finish();
  if (!document) return errs::Fail(Unavailable());
  KV_ASSIGN_OR_RETURN(domain::settings::Settings merged, domain::settings::Merge(*document));
  return std::move(merged.pharmacy);
}

errs::Result<void> SaveChangedPharmacyLogo(const ctx::Context& c, store::Store& tx,
                                           const tenant::ID& scope, const StoredLogoRecord& logo) {
  KV_ASSIGN_OR_RETURN(const std::optional<StoredLogoRecord> stored, StoredLogo(c, tx, scope));
  // An identical logo is not written again, which keeps its version and so the revision consoles
  // hold. The fetch time is not compared; the stored one then stays the older.
  if (stored && stored->source_url == logo.source_url &&
      stored->content_type == logo.content_type && stored->body == logo.body) {
    return {};
  }
  return SettingsRepositoryOver(tx).SaveLogo(c, scope, logo);
}

errs::Result<void> SavePharmacySync(const ctx::Context& c, store::Store& tx,
                                    const tenant::ID& scope, clock::Instant at,
                                    std::string_view url, std::string_view email) {
  // Only the key of the source is recorded, which lets SourceStatus tell later whether the time
  // belongs to the credentials in effect.
  const StoredPharmacySync record{.fetched_at = at, .source = PharmacySourceKey(url, email)};
  auto payload = jsonx::Encode(record);
  if (!payload) return errs::Fail(payload.error());
  KV_ASSIGN_OR_RETURN(const store::Collection settings, ManagementCollection(kSettingsCollection));
  // The record is replaced whole, but only the version read here: a writer
  // that got in between makes this one fail instead of being overwritten.
  std::int64_t expected = store::kCreateOnly;
  if (auto stored = tx.Documents().Get(c, scope, settings, kSyncID)) {
    expected = stored->version;
  } else if (!errs::Is(stored.error(), store::kErrNotFound)) {
    return errs::Fail(stored.error());
  }
  KV_TRY(tx.Documents().Put(c, scope, settings,
                            store::PutRequest{.id = std::string(kSyncID),
                                              .payload = std::move(*payload),
                                              .expected_version = expected}));
  return {};
}

// Moves the platform's sync record to the tenant. Copy and removal are two writes, so both must
// run in the caller's transaction to take effect together.
errs::Result<void> AdoptPharmacySync(const ctx::Context& c, store::Store& tx,
                                     const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const store::Collection settings, ManagementCollection(kSettingsCollection));
  auto sync = tx.Documents().Get(c, tenant::Platform(), settings, kSyncID);
  if (!sync) {
    if (errs::Is(sync.error(), store::kErrNotFound)) return {};
    return errs::Fail(sync.error());
  }
  // The payload moves unchanged, since its source key depends on the credentials and not on the
  // scope. A record the tenant already has makes the write fail instead of being replaced.
  KV_TRY(tx.Documents().Put(c, tenant, settings,
                            store::PutRequest{.id = std::string(kSyncID),
                                              .payload = std::move(sync->payload),
                                              .expected_version = store::kCreateOnly}));
  return ClearPharmacySync(c, tx, tenant::Platform());
}

// Runs at a binding, in the caller's transaction: moves logo and sync record from the platform
// scope to the tenant and then takes the draft out of the management record. The configuration
// must be the one read in that transaction, because the record's version is only looked up here.
errs::Result<void> AdoptPharmacyDraft(const ctx::Context& c, store::Store& tx,
                                      const tenant::ID& tenant,
                                      const Configuration& configuration) {
  KV_ASSIGN_OR_RETURN(const std::optional<StoredLogoRecord> logo,
                      StoredLogo(c, tx, tenant::Platform()));
  const std::optional<domain::settings::Pharmacy>& draft = configuration.pharmacy_draft;
  // The logo moves only when the draft names the URL it was fetched from. With no draft, or with a
  // draft that names another URL, it is dropped below.
  if (logo && draft && draft->logo_url == logo->source_url) {
    KV_ASSIGN_OR_RETURN(const store::Collection logos, ManagementCollection(kLogoCollection));
    // The raw record is copied, not the decoded logo, so the tenant gets exactly the stored
    // payload.
    KV_ASSIGN_OR_RETURN(store::Record raw,
                        tx.Documents().Get(c, tenant::Platform(), logos, kLogoID));
    KV_TRY(tx.Documents().Put(c, tenant, logos,
                              store::PutRequest{.id = std::string(kLogoID),
                                                .payload = std::move(raw.payload),
                                                .expected_version = store::kCreateOnly}));
  }
  // Runs whether or not the logo was moved, so the platform scope keeps none after the binding.
  KV_TRY(SettingsRepositoryOver(tx).DeleteLogo(c, tenant::Platform()));
  KV_TRY(AdoptPharmacySync(c, tx, tenant));
  // Without a draft the management record needs no write and keeps its version.
  if (!draft) return {};
  KV_ASSIGN_OR_RETURN(const store::Collection settings, ManagementCollection(kSettingsCollection));
  KV_ASSIGN_OR_RETURN(store::Record record,
                      tx.Documents().Get(c, tenant::Platform(), settings, kManagementID));
  // Only the version is needed; the payload holds the partner credentials and is wiped at once.
  ossl::Wipe(record.payload);
  Configuration without = configuration;
  without.pharmacy_draft.reset();
  return SaveConfiguration(c, tx, record.version, without);
}

Pharmacy::Pharmacy(store::Store* st, std::shared_ptr<DataGate> gate, PharmacyProbe probe,
                   PharmacyLogoFetch fetch)
    : st_(st),
      gate_(std::move(gate)),
      probe_(std::move(probe)),
      fetch_(std::move(fetch)),
      clock_(clock::Now) {}

std::unique_ptr<Pharmacy> NewPharmacy(store::Store* st, std::shared_ptr<DataGate> gate,
                                      PharmacyProbe probe, PharmacyLogoFetch fetch) {
  return std::make_unique<Pharmacy>(st, std::move(gate), std::move(probe), std::move(fetch));
}

Pharmacy& Pharmacy::WithClock(clock::NowFunc clock) {
  // An empty function is ignored, so SyncWith can call clock_ without a check.
  if (clock) clock_ = std::move(clock);
  return *this;
}

// The whole snapshot comes from one transaction, so block, credentials and versions belong
// together. It holds no lock afterwards, which is why Commit compares the revision again.
errs::Result<PharmacySnapshot> Pharmacy::Snapshot(const ctx::Context& c) const {
  if (st_ == nullptr) return errs::Fail(Unavailable());
  PharmacySnapshot snapshot;
  auto ran = st_->InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(snapshot, ReadPharmacySnapshot(c, tx));
    return {};
  });
  if (!ran) return errs::Fail(SafePairingError(ran.error()));
  return snapshot;
}

errs::Result<PharmacyView> Pharmacy::Read(const ctx::Context& c) const {
  KV_ASSIGN_OR_RETURN(const PharmacySnapshot snapshot, Snapshot(c));
  return snapshot.View();
}

errs::Result<PharmacyView> Pharmacy::Update(const ctx::Context& c, std::string_view revision,
                                            const PharmacyEdit& edit) {
  // Taken before the snapshot and handed to a local that lives to the end of the method, so the
  // gate covers the checks as well as Commit.
  KV_ASSIGN_OR_RETURN(ReleaseFunc release, Acquire(gate_.get(), c));
  const GateHold hold(std::move(release));
  KV_ASSIGN_OR_RETURN(const PharmacySnapshot shown, Snapshot(c));
  // Refuses a stale console before its values are judged. Commit repeats the comparison inside the
  // transaction that writes.
  if (shown.View().revision != revision) return errs::Fail(apperr::New("resource.conflict"));
  // Only the values of the edit are judged; logo URL and brand colour stay empty in this temporary
  // block because the edit cannot change them.
  if (std::optional<apperr::Error> faults = domain::settings::PharmacyFaults(
          domain::settings::Pharmacy{.name = edit.name,
                                     .official_name = edit.official_name,
                                     .street = edit.street,
                                     .zip = edit.zip,
                                     .city = edit.city,
                                     .license_number = edit.license_number,
                                     .phone = edit.phone,
                                     .email = edit.email,
                                     .logo_text = edit.logo_text})) {
    return errs::Fail(*faults);
  }
  auto patch = jsonx::Encode(edit);
  if (!patch) return errs::Fail(Unavailable());
  auto block = MergePharmacy(*patch, shown.block());
  if (!block) return errs::Fail(SafePairingError(block.error()));
  // Without a logo and a sync time, Commit leaves both of those records alone: a manual edit does
  // not count as a fetch.
  return Commit(c, std::nullopt, std::nullopt, shown, *block);
}

errs::Result<PharmacySyncView> Pharmacy::Sync(const ctx::Context& c, std::string_view revision) {
  KV_ASSIGN_OR_RETURN(ReleaseFunc release, Acquire(gate_.get(), c));
  const GateHold hold(std::move(release));
  KV_ASSIGN_OR_RETURN(const PharmacySnapshot shown, Snapshot(c));
  if (shown.View().revision != revision) return errs::Fail(apperr::New("resource.conflict"));
  // The console's revision is checked only on this path; RefreshHeld runs the same steps without
  // one.
  return SyncWith(c, shown);
}

// Asks the partner platform, merges what it reports and fetches the logo, all outside a
// transaction. Nothing is stored before Commit, so a failure on the way leaves block, logo and
// sync time as they were.
errs::Result<PharmacySyncView> Pharmacy::SyncWith(const ctx::Context& c,
                                                  const PharmacySnapshot& shown) {
  if (shown.partner.configuration.demo) return errs::Fail(apperr::New("authz.forbidden"));
  if (!probe_) return errs::Fail(Unavailable());
  const domain::settings::Interim& interim = shown.partner.settings.interim;
  auto found = probe_(c, shown.DataScope(), interim);
  if (!found) return errs::Fail(SafePairingError(found.error()));
  // An answer that does not identify a pharmacy is refused, so it cannot overwrite the stored
  // block.
  if (!found->Identified()) return errs::Fail(apperr::New("data.refresh_incomplete"));
  auto adoption = domain::settings::AdoptPharmacy(shown.block(), *found);
  if (!adoption) return errs::Fail(SafePairingError(adoption.error()));

  domain::settings::Pharmacy block = shown.block();
  // An empty patch means there is nothing to take over. The block then stays as shown, but the
  // logo and the sync time are still brought up to date.
  if (!adoption->patch.empty()) {
    auto patch = jsonx::Parse(adoption->patch);
    const jsonx::Value* member = patch ? patch->Find("pharmacy") : nullptr;
    if (member == nullptr) return errs::Fail(Unavailable());
    jsonx::Writer writer;
    jsonx::Write(writer, *member);
    auto text = std::move(writer).Finish();
    if (!text) return errs::Fail(Unavailable());
    auto merged = MergePharmacy(*text, block);
    if (!merged) return errs::Fail(SafePairingError(merged.error()));
    block = std::move(*merged);
  }

  std::optional<StoredLogoRecord> logo;
  // With a blank URL nothing is fetched and Commit gets no logo, so a logo record already stored
  // is not touched.
  if (!textfold::TrimSpace(block.logo_url).empty()) {
    if (!fetch_) return errs::Fail(Unavailable());
    auto fetched = fetch_(c, block.logo_url);
    if (!fetched) return errs::Fail(SafePairingError(fetched.error()));
    // The URL is recorded exactly as the block holds it, since Logo, EnsureLogo and
    // AdoptPharmacyDraft compare the two for equality.
    fetched->source_url = block.logo_url;
    logo = std::move(*fetched);
  }
  // The clock is read after probe and fetch, so the recorded time is that of the finished sync.
  KV_ASSIGN_OR_RETURN(PharmacyView view, Commit(c, logo, clock_(), shown, block));
  return PharmacySyncView{.view = std::move(view), .applied_fields = adoption->members};
}

// The one place where edits, syncs and logo fetches are written. Block, logo and sync record go
// into one transaction, so they change together or not at all.
errs::Result<PharmacyView> Pharmacy::Commit(const ctx::Context& c,
                                            const std::optional<StoredLogoRecord>& logo,
                                            std::optional<clock::Instant> synced,
                                            const PharmacySnapshot& shown,
                                            const domain::settings::Pharmacy& block) {
  PharmacyView view;
  auto ran = st_->InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(const PharmacySnapshot fresh, ReadPharmacySnapshot(c, tx));
    // Probe and fetch may have taken a while. If another process saved the document meanwhile,
    // "nord:1:1:0" has become "nord:1:2:0" and the work based on the old block is given up.
    if (fresh.View().revision != shown.View().revision) {
      return errs::Fail(apperr::New("resource.conflict"));
    }
    const PartnerSnapshot& partner = fresh.partner;
    // An unchanged block is not written, which keeps the revision. The exception is an unbound
    // installation without a draft: the block is stored even when equal, because
    // AdoptPharmacyDraft carries the logo over only if a draft names its URL.
    if (block != fresh.block() || (!partner.bound && !partner.configuration.pharmacy_draft)) {
      if (partner.bound) {
        KV_ASSIGN_OR_RETURN(std::string replaced, ReplacePharmacy(partner.document, block));
        auto document =
            repository::settings::NewDocumentAt(partner.document, partner.document_version);
        auto saved = document ? document->With(replaced) : document;
        // The text is the whole settings document, partner credentials included, and is wiped
        // before the error check so that a failure does not skip it.
        ossl::Wipe(replaced);
        if (!saved) return errs::Fail(saved.error());
        KV_TRY(SettingsRepositoryOver(tx).Save(c, partner.bound->tenant, *saved));
      } else {
        Configuration drafted = partner.configuration;
        drafted.pharmacy_draft = block;
        // Written against the version read in this transaction, so a record changed since then is
        // a conflict and not overwritten.
        KV_TRY(SaveConfiguration(c, tx, partner.version, drafted));
      }
    }
    if (logo) KV_TRY(SaveChangedPharmacyLogo(c, tx, fresh.Scope(), *logo));
    // Only a sync passes a time. EnsureLogo fetches a logo without one, so the recorded time keeps
    // standing for the pharmacy data as a whole.
    if (synced) {
      KV_TRY(SavePharmacySync(c, tx, fresh.Scope(), *synced, partner.settings.interim.url,
                              partner.settings.interim.email));
    }
    // Read again after the writes, so the returned view carries the new versions and the console
    // can go on editing with that revision.
    KV_ASSIGN_OR_RETURN(const PharmacySnapshot after, ReadPharmacySnapshot(c, tx));
    view = after.View();
    return {};
  });
  if (!ran) return errs::Fail(SafePairingError(ran.error()));
  return view;
}

errs::Result<PharmacyLogo> Pharmacy::Logo(const ctx::Context& c) const {
  if (st_ == nullptr) return errs::Fail(Unavailable());
  PharmacyLogo answer;
  auto ran = st_->InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    // Cleared at the start, so a repeated run of the body would not keep values of an earlier one.
    answer = {};
    KV_ASSIGN_OR_RETURN(const PharmacySnapshot snapshot, ReadPharmacySnapshot(c, tx));
    KV_ASSIGN_OR_RETURN(std::optional<repository::settings::Logo> logo,
                        StoredLogo(c, tx, snapshot.Scope()));
    if (!logo) return {};
    const std::string& url = snapshot.block().logo_url;
    // A stored logo counts as present only while the block still names the URL it came from.
    // Otherwise it is returned too, but with present false, so callers must look at the flag
    // first.
    answer.present = !url.empty() && url == logo->source_url;
    answer.logo = std::move(*logo);
    return {};
  });
  if (!ran) return errs::Fail(SafePairingError(ran.error()));
  return answer;
}

errs::Result<void> Pharmacy::EnsureLogo(const ctx::Context& c, const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(ReleaseFunc release, Acquire(gate_.get(), c));
  const GateHold hold(std::move(release));
  KV_ASSIGN_OR_RETURN(const PharmacySnapshot shown, Snapshot(c));
  // Before the first binding the caller has to name the staging scope, although the logo itself is
  // stored under the platform scope.
  if (tenant != shown.DataScope()) return errs::Fail(apperr::New("authz.forbidden"));
  const std::string& url = shown.block().logo_url;
  // A demonstration and a block without a logo URL have nothing to fetch, which counts as success.
  if (shown.partner.configuration.demo || url.empty()) return {};
  auto stored = SettingsRepositoryOver(*st_).Logo(c, shown.Scope());
  if (!stored) return errs::Fail(SafePairingError(stored.error()));
  // Enough if the logo came from this URL and has a body; an empty body is fetched again. The age
  // of the logo plays no part.
  if (*stored && (*stored)->source_url == url && !(*stored)->body.empty()) return {};
  if (!fetch_) return errs::Fail(Unavailable());
  auto fetched = fetch_(c, url);
  if (!fetched) return errs::Fail(SafePairingError(fetched.error()));
  fetched->source_url = url;
  // The shown block is passed back unchanged, so for a bound pharmacy only the logo is written.
  // The revision check still applies if the block was edited during the fetch.
  KV_TRY(Commit(c, *fetched, std::nullopt, shown, shown.block()));
  return {};
}

// Takes no gate itself, unlike Sync and EnsureLogo, so the caller has to hold it for the whole
// call.
errs::Result<void> Pharmacy::RefreshHeld(const ctx::Context& c, const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const PharmacySnapshot shown, Snapshot(c));
  if (tenant != shown.DataScope()) return errs::Fail(apperr::New("authz.forbidden"));
  // Returns success here, where SyncWith would answer authz.forbidden: a refresh of a
  // demonstration has nothing to do and is no failure.
  if (shown.partner.configuration.demo) return {};
  KV_TRY(SyncWith(c, shown));
  return {};
}

errs::Result<PharmacySourceStatus> Pharmacy::SourceStatus(const ctx::Context& c,
                                                          const tenant::ID& tenant) const {
  if (st_ == nullptr) return errs::Fail(Unavailable());
  PharmacySourceStatus status;
  auto ran = st_->InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    status = {};
    // Only the partner part is filled, which is all that DataScope and Scope need; block and logo
    // are not read for this answer.
    PharmacySnapshot snapshot;
    KV_ASSIGN_OR_RETURN(snapshot.partner, ReadPartnerSnapshot(c, tx));
    if (tenant != snapshot.DataScope()) return errs::Fail(apperr::New("authz.forbidden"));
    status.demo = snapshot.partner.configuration.demo;
    KV_ASSIGN_OR_RETURN(const store::Collection settings,
                        ManagementCollection(kSettingsCollection));
    auto record = tx.Documents().Get(c, snapshot.Scope(), settings, kSyncID);
    if (!record) {
      // Never synced is a normal state: the status goes back without a time but with the demo flag
      // already set.
      if (errs::Is(record.error(), store::kErrNotFound)) return {};
      return errs::Fail(record.error());
    }
    jsonx::DecodeOptions options = jsonx::DecodeOptions::Strict();
    options.match = jsonx::MemberMatch::kExact;
    options.max_bytes = kMaxRecordBytes;
    StoredPharmacySync sync;
    if (!jsonx::Decode(record->payload, sync, options)) return errs::Fail(Unavailable());
    const domain::settings::Interim& interim = snapshot.partner.settings.interim;
    // The time is reported only if it belongs to the host and e-mail now in effect. After a change
    // of either, an old record reads as if nothing had been fetched yet.
    if (sync.source == PharmacySourceKey(interim.url, interim.email)) {
      status.fetched_at = sync.fetched_at;
    }
    return {};
  });
  if (!ran) return errs::Fail(SafePairingError(ran.error()));
  return status;
}

}  // namespace kalvento::servermanagement
