#pragma once

// The master data of the pharmacy the server serves, its logo and the time
// the data were last fetched from the partner platform. Before the first
// binding they live in the management record's draft and the platform
// scope; afterwards in the bound pharmacy's settings document and scope.
// Every write re-checks, inside its own transaction, the revision the
// caller was shown, and the console's writers hold the data gate.
//
// The partner platform is reached only through the probe and the logo
// fetcher the application hands in; nothing here fetches on its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/settings/agents.h"
#include "internal/domain/settings/settings.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/repository/settings/records.h"
#include "internal/services/server/servermanagement/partner_settings.h"
#include "internal/services/server/servermanagement/state.h"
#include "internal/store/store.h"

namespace kalvento::servermanagement {

class DataGate;

// Asks the partner platform for the pharmacy's data, for the tenant the
// data belong to and with the dashboard sign-in.
using PharmacyProbe = std::function<errs::Result<domain::settings::Discovered>(
    const ctx::Context& c, const tenant::ID& tenant, const domain::settings::Interim& interim)>;
// Fetches the logo at the URL: content type, body and the time of fetching.
using PharmacyLogoFetch = std::function<errs::Result<repository::settings::Logo>(
    const ctx::Context& c, std::string_view url)>;

// The pharmacy block the console shows, with the revision an edit carries
// back: "<management revision>:<logo version>".
struct PharmacyView {
  std::string revision{};
  domain::settings::Pharmacy pharmacy{};

  static const jsonx::Fields<PharmacyView>& JsonFields();
  friend bool operator==(const PharmacyView&, const PharmacyView&) = default;
};

struct PharmacySyncView {
  PharmacyView view{};
  // The members taken from the partner platform; never null.
  std::vector<std::string> applied_fields{};

  static const jsonx::Fields<PharmacySyncView>& JsonFields();
};

// The console's edit: all nine members replace the stored ones, empty ones
// included; logo URL and brand colour are not edited here.
struct PharmacyEdit {
  std::string name{};
  std::string official_name{};
  std::string street{};
  std::string zip{};
  std::string city{};
  std::string license_number{};
  std::string phone{};
  std::string email{};
  std::string logo_text{};

  static const jsonx::Fields<PharmacyEdit>& JsonFields();
};

struct PharmacySourceStatus {
  // Zero when the data were never fetched with the current dashboard.
  clock::Instant fetched_at{};
  bool demo = false;

  static const jsonx::Fields<PharmacySourceStatus>& JsonFields();
};

struct PharmacyLogo {
  repository::settings::Logo logo{};
  // Only while the pharmacy's logo URL is the logo's source.
  bool present = false;
};

// The sync record "pharmacy-sync" of a scope.
struct StoredPharmacySync {
  clock::Instant fetched_at{};
  std::string source{};

  static const jsonx::Fields<StoredPharmacySync>& JsonFields();
};

// The partner snapshot with the pharmacy block in effect (before the first
// binding: the draft, or what the partner platform reported at set-up) and
// the version of the scope's logo (0 without one).
struct PharmacySnapshot {
  PartnerSnapshot partner{};
  std::int64_t logo_version = 0;

  const domain::settings::Pharmacy& block() const { return partner.settings.pharmacy; }
  // The tenant partner data belong to: the bound one, or the staging scope.
  tenant::ID DataScope() const;
  // Where the logo and the sync record are kept: the bound tenant, or the
  // platform scope.
  tenant::ID Scope() const;
  PharmacyView View() const;
};

// The pharmacy block in effect: bound, the document's; before the first
// binding the draft, or what the partner platform reported at set-up.
errs::Result<domain::settings::Pharmacy> PharmacyInEffect(const PartnerSnapshot& partner);

errs::Result<PharmacySnapshot> ReadPharmacySnapshot(const ctx::Context& c, store::Store& tx);

// The lower-case hexadecimal SHA-256 of the dashboard URL (trimmed, trailing
// "/" dropped), a zero byte and the e-mail (trimmed). The password takes no
// part: another password is the same source.
std::string PharmacySourceKey(std::string_view url, std::string_view email);

// The patch's members laid over the block, normalised as the settings
// document normalises its pharmacy.
errs::Result<domain::settings::Pharmacy> MergePharmacy(std::string_view patch,
                                                       const domain::settings::Pharmacy& current);

// Writes the logo unless the scope already holds the same source URL,
// content type and bytes.
errs::Result<void> SaveChangedPharmacyLogo(const ctx::Context& c, store::Store& tx,
                                           const tenant::ID& scope,
                                           const repository::settings::Logo& logo);
errs::Result<void> SavePharmacySync(const ctx::Context& c, store::Store& tx,
                                    const tenant::ID& scope, clock::Instant at,
                                    std::string_view url, std::string_view email);

// At the first binding, inside its transaction and after the tenant's
// settings document took the draft's block: moves the platform logo (only
// when it was fetched from the draft's logo URL; otherwise it goes) and the
// sync record to the tenant, and removes the draft from the management
// record.
errs::Result<void> AdoptPharmacyDraft(const ctx::Context& c, store::Store& tx,
                                      const tenant::ID& tenant, const Configuration& configuration);
errs::Result<void> AdoptPharmacySync(const ctx::Context& c, store::Store& tx,
                                     const tenant::ID& tenant);

class Pharmacy {
 public:
  // The system clock until WithClock. The store must outlive the pharmacy;
  // without one every read and write answers internal.unavailable.
  Pharmacy(store::Store* st, std::shared_ptr<DataGate> gate, PharmacyProbe probe,
           PharmacyLogoFetch fetch);

  // Replaces the clock when one is given.
  Pharmacy& WithClock(clock::NowFunc clock);

  errs::Result<PharmacyView> Read(const ctx::Context& c) const;
  // Under the data gate as a writer; resource.conflict for another revision.
  errs::Result<PharmacyView> Update(const ctx::Context& c, std::string_view revision,
                                    const PharmacyEdit& edit);
  // Takes what the partner platform reports into empty members and a changed
  // logo URL, and fetches the logo; under the data gate as a writer.
  errs::Result<PharmacySyncView> Sync(const ctx::Context& c, std::string_view revision);
  errs::Result<PharmacyLogo> Logo(const ctx::Context& c) const;
  // The logo cycle's pass: fetches the logo when it is missing or came from
  // another URL. Only for the tenant partner data belong to.
  errs::Result<void> EnsureLogo(const ctx::Context& c, const tenant::ID& tenant);
  // The refresh pass's stage, whose caller already holds the data gate.
  errs::Result<void> RefreshHeld(const ctx::Context& c, const tenant::ID& tenant);
  errs::Result<PharmacySourceStatus> SourceStatus(const ctx::Context& c,
                                                  const tenant::ID& tenant) const;

 private:
  errs::Result<PharmacySnapshot> Snapshot(const ctx::Context& c) const;
  errs::Result<PharmacySyncView> SyncWith(const ctx::Context& c, const PharmacySnapshot& shown);
  errs::Result<PharmacyView> Commit(const ctx::Context& c,
                                    const std::optional<repository::settings::Logo>& logo,
                                    std::optional<clock::Instant> synced,
                                    const PharmacySnapshot& shown,
                                    const domain::settings::Pharmacy& block);

  store::Store* const st_;
  std::shared_ptr<DataGate> gate_;
  PharmacyProbe probe_;
  PharmacyLogoFetch fetch_;
  clock::NowFunc clock_;
};

std::unique_ptr<Pharmacy> NewPharmacy(store::Store* st, std::shared_ptr<DataGate> gate,
                                      PharmacyProbe probe, PharmacyLogoFetch fetch);

}  // namespace kalvento::servermanagement
